#include "samplefiles/svx.h"

#include <cstring>
#include <utility>

#include "misc/binio.h"
#include "misc/byte_order.h"
#include "misc/fatal.h"
#include "misc/text_format.h"
#include "reader/repairs.h"
#include "samplefiles/sample_codecs.h"
#include "samplefiles/wav.h"
#include "wholefile/whole_file.h"

namespace {

// What every message about a file that is not such an 8SVX file says first,
// after its name.
constexpr char not_svx[] = "is not an 8SVX file as brindle writes it:";

// The voice header: oneShotHiSamples, repeatHiSamples and samplesPerHiCycle
// (4 bytes each), samplesPerSec (2), ctOctave and sCompression (1 each) and
// the volume (4, a Fixed: 16 bits of whole and 16 of fraction).
constexpr std::uint32_t vhdr_bytes = 20;
static_assert(3 * 4 + 2 + 1 + 1 + 4 == vhdr_bytes, "the VHDR fields fill its 20 bytes");

// The Fixed volume that stands for the module's full volume 64.
constexpr std::uint32_t unity_volume = 0x10000;
static_assert(64u * (unity_volume / 64u) == unity_volume, "a module volume step is a whole Fixed step");

// The rates of the program fit samplesPerSec's 16 bits.
static_assert(wave_rate <= 0xFFFF && plain_wave_rate <= 0xFFFF, "the rates fit samplesPerSec");

constexpr std::uint32_t even(std::uint32_t x) { return x + (x & 1u); }

void write_id(std::FILE* out, const char (&id)[5]) { write_block(id, 1, 4, out); }

void write_byte(std::FILE* out, std::uint8_t value) { write_block(&value, 1, 1, out); }

} // namespace

std::FILE* svx_open(const sample_info& record, std::uint32_t rate)
{
    std::FILE* out = open_sample_output(record.filename, open_message::sample_file);

    // The loop the module plays, as ProTracker-family programs read the
    // voice header: the body up to the loop's start plays once, the loop
    // repeats. Without one, the whole body plays once.
    const std::uint32_t body = whole_sample_bytes(record);
    const played_loop loop = played_repeat(record);
    const std::uint32_t one_shot = loop.words == 0 ? body : 2u * loop.offset;
    const std::uint32_t repeat = 2u * loop.words;

    // The name as stored (at most 22 bytes). IFF pads a chunk of odd size
    // with a zero byte that its size does not count, but libsndfile looks
    // for the next chunk right after the counted bytes; so a name of odd
    // length carries the zero inside the chunk, as a terminator that every
    // reader of the text drops.
    const auto name_bytes = even(static_cast<std::uint32_t>(record.name.size()));
    write_id(out, "FORM");
    write_long_be(out, 4 + (8 + vhdr_bytes) + (8 + name_bytes) + (8 + body));
    write_id(out, "8SVX");

    write_id(out, "VHDR");
    write_long_be(out, vhdr_bytes);
    write_long_be(out, one_shot);
    write_long_be(out, repeat);
    write_long_be(out, 0);  // samplesPerHiCycle: not known
    write_word_be(out, static_cast<std::uint16_t>(rate));
    write_byte(out, 1);  // ctOctave: one octave
    write_byte(out, 0);  // sCompression: none
    write_long_be(out, std::uint32_t{record.volume} * (unity_volume / 64u));

    write_id(out, "NAME");
    write_long_be(out, name_bytes);
    write_block(record.name.data(), 1, static_cast<std::uint32_t>(record.name.size()), out);
    if (record.name.size() & 1u)
        write_byte(out, 0);

    // The body is the whole sample, 2 x length bytes: never odd, never
    // padded.
    write_id(out, "BODY");
    write_long_be(out, body);
    return out;
}

void write_svx_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count)
{
    write_block(bytes, 1, count, out);
}

bool read_svx(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
              svx_reading& out, std::string& error)
{
    std::uint8_t head[12];
    if (std::fread(head, 1, sizeof head, in) != sizeof head || std::memcmp(head, "FORM", 4) != 0 ||
        std::memcmp(head + 8, "8SVX", 4) != 0) {
        error = text_of("sample file %s %s no IFF FORM 8SVX header", name.c_str(), not_svx);
        return false;
    }
    // The chunks lie within the FORM, and the FORM within the file.
    const std::uint64_t form_end = std::uint64_t{load_be32(head + 4)} + 8;
    if (form_end > size) {
        error = text_of("sample file %s %s the FORM runs past the end of the file", name.c_str(), not_svx);
        return false;
    }
    std::uint64_t at = sizeof head;
    bool have_header = false;
    for (;;) {
        std::uint8_t chunk[8];
        if (form_end - at < sizeof chunk || std::fread(chunk, 1, sizeof chunk, in) != sizeof chunk) {
            error = have_header ? text_of("sample file %s %s no BODY chunk", name.c_str(), not_svx)
                                : text_of("sample file %s %s no VHDR chunk", name.c_str(), not_svx);
            return false;
        }
        at += sizeof chunk;
        const std::uint32_t chunk_size = load_be32(chunk + 4);
        if (chunk_size > form_end - at) {
            error = text_of("sample file %s %s a chunk runs past the end of the FORM", name.c_str(), not_svx);
            return false;
        }
        if (std::memcmp(chunk, "VHDR", 4) == 0) {
            std::uint8_t vhdr[vhdr_bytes];
            if (chunk_size < sizeof vhdr || std::fread(vhdr, 1, sizeof vhdr, in) != sizeof vhdr) {
                error = text_of("sample file %s %s its VHDR chunk is too short", name.c_str(), not_svx);
                return false;
            }
            const unsigned octaves = vhdr[14];
            const unsigned compression = vhdr[15];
            if (compression != 0) {
                error = text_of("sample file %s %s its samples are compressed (sCompression %lld)", name.c_str(),
                                not_svx, static_cast<long long>(compression));
                return false;
            }
            if (octaves != 1) {
                error = text_of("sample file %s %s it holds %lld octaves, not one", name.c_str(), not_svx,
                                static_cast<long long>(octaves));
                return false;
            }
            out.one_shot = load_be32(vhdr);
            out.repeat = load_be32(vhdr + 4);
            out.rate = load_be16(vhdr + 12);
            have_header = true;
            at += sizeof vhdr;
            const std::uint64_t rest = chunk_size - sizeof vhdr + (chunk_size & 1u);
            if (rest > form_end - at || std::fseek(in, static_cast<long>(rest), SEEK_CUR) != 0) {
                error = text_of("sample file %s %s its VHDR chunk cannot be skipped", name.c_str(), not_svx);
                return false;
            }
            at += rest;
            continue;
        }
        if (std::memcmp(chunk, "BODY", 4) == 0) {
            if (!have_header) {
                error = text_of("sample file %s %s the BODY chunk comes before the VHDR chunk", name.c_str(),
                                not_svx);
                return false;
            }
            if (chunk_size > most) {
                error = too_many_sample_bytes(name, chunk_size, most);
                return false;
            }
            out.bytes.resize(chunk_size);
            if (std::fread(out.bytes.data(), 1, out.bytes.size(), in) != out.bytes.size()) {
                error = changed_while_read(name);
                return false;
            }
            return true;
        }
        // A pad byte after an odd chunk may be missing at the FORM's end.
        const std::uint64_t pad = (chunk_size & 1u) != 0 && form_end - at > chunk_size ? 1 : 0;
        const std::uint64_t skip = chunk_size + pad;
        if (std::fseek(in, static_cast<long>(skip), SEEK_CUR) != 0) {
            error = text_of("sample file %s %s a chunk cannot be skipped", name.c_str(), not_svx);
            return false;
        }
        at += skip;
    }
}

bool read_svx_samples(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
                      std::vector<std::uint8_t>& bytes, std::string& error)
{
    svx_reading reading;
    if (!read_svx(in, name, size, most, reading, error))
        return false;
    // The body plays at its rate: the bytes are the module's only at one of
    // the rates that the disassembler writes.
    if (reading.rate != wave_rate && reading.rate != plain_wave_rate) {
        error = text_of("sample file %s %s a rate of %lld Hz, not %lld or %lld Hz", name.c_str(), not_svx,
                        static_cast<long long>(reading.rate), static_cast<long long>(wave_rate),
                        static_cast<long long>(plain_wave_rate));
        return false;
    }
    bytes = std::move(reading.bytes);
    return true;
}
