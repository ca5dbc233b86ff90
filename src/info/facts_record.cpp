/*
 * Turns a module_facts into one flat string of bytes and back. The fields carry no names or tags,
 * so the writing and the reading function must go through them in the same order, and a change to
 * one needs the same change in the other. The reader consumes its input from the front and
 * remembers the first failure, after which its reads give zeros and empty values. That lets the
 * reading function run straight through and decide once, at the end, whether the record was whole.
 */
#include "info/facts_record.h"

#include <cstdint>
#include <cstring>

namespace {

// Every number as eight bytes, least significant first; a text as its
// length and its bytes; an optional value as a flag byte and, when set, the
// value.
class record_writer {
public:
    // Shifting, rather than copying the memory of n, gives the same bytes on any machine: 0x0102
    // is written as 02 01 and six zeros.
    void number(std::uint64_t n)
    {
        for (int k = 0; k < 8; ++k)
            out_ += static_cast<char>((n >> (8 * k)) & 0xFF);
    }
    // The conversion wraps modulo 2^64, so -1 becomes eight FF bytes, and the reader's
    // signed_number() turns them back into -1.
    void signed_number(std::int64_t n) { number(static_cast<std::uint64_t>(n)); }
    // With the length in front, a text may hold any byte, NUL included, and needs no escapes.
    void text(std::string_view t)
    {
        number(t.size());
        out_.append(t);
    }
    void flag(bool set) { out_ += static_cast<char>(set ? 1 : 0); }
    // The digest's size is fixed, so no length goes before its bytes.
    void fingerprint(const std::optional<digest>& d)
    {
        flag(d.has_value());
        if (d)
            out_.append(reinterpret_cast<const char*>(d->data()), d->size());
    }
    void optional_number(const std::optional<std::uint64_t>& n)
    {
        flag(n.has_value());
        if (n)
            number(*n);
    }
    void optional_signed(const std::optional<int>& n)
    {
        flag(n.has_value());
        if (n)
            signed_number(*n);
    }
    void optional_text(const std::optional<std::string>& t)
    {
        flag(t.has_value());
        if (t)
            text(*t);
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::string result() { return std::move(out_); }

private:
    std::string out_;
};

// Holds views into the caller's bytes and copies none of them up front, so those bytes must
// outlive the reader.
class record_reader {
public:
    explicit record_reader(std::string_view bytes) : in_(bytes) {}
    bool good() const { return good_; }
    bool at_end() const { return in_.empty(); }

    std::uint64_t number()
    {
        if (!take(8))
            return 0;
        std::uint64_t n = 0;
        // Through unsigned char first: a negative char would otherwise spread its sign over the
        // higher bytes of n.
        for (std::size_t k = 0; k < 8; ++k)
            n |= static_cast<std::uint64_t>(static_cast<unsigned char>(taken_[k])) << (8 * k);
        return n;
    }
    std::int64_t signed_number() { return static_cast<std::int64_t>(number()); }
    // A number that must fit an int (a count, an index, a position).
    int small(std::int64_t low, std::int64_t high)
    {
        const std::int64_t n = signed_number();
        // Checked before the cast, so that a number too large for an int fails the record instead
        // of being cut to its low bits.
        if (n < low || n > high) {
            good_ = false;
            return 0;
        }
        return static_cast<int>(n);
    }
    std::uint32_t bytes32()
    {
        const std::uint64_t n = number();
        if (n > UINT32_MAX) {
            good_ = false;
            return 0;
        }
        return static_cast<std::uint32_t>(n);
    }
    std::string text()
    {
        const std::uint64_t size = number();
        // The length is held against the bytes left before the string is made, so a false length
        // fails without a large allocation.
        if (!take(static_cast<std::size_t>(size)))
            return {};
        return std::string(taken_);
    }
    bool flag()
    {
        if (!take(1))
            return false;
        // A byte other than 0 or 1 fails the record, which also catches a reader that has lost its
        // place.
        if (taken_[0] != 0 && taken_[0] != 1)
            good_ = false;
        return taken_[0] == 1;
    }
    // No value comes back both for an unset flag and for a record cut short; good() tells the two
    // apart.
    std::optional<digest> fingerprint()
    {
        if (!flag() || !take(32))
            return std::nullopt;
        digest d{};
        std::memcpy(d.data(), taken_.data(), d.size());
        return d;
    }
    std::optional<std::uint64_t> optional_number()
    {
        if (!flag())
            return std::nullopt;
        return number();
    }
    std::optional<int> optional_small(std::int64_t low, std::int64_t high)
    {
        if (!flag())
            return std::nullopt;
        return small(low, high);
    }
    std::optional<std::string> optional_text()
    {
        if (!flag())
            return std::nullopt;
        return text();
    }
    // A count of items that follow, each at least `least` bytes long.
    std::size_t count(std::size_t least)
    {
        const std::uint64_t n = number();
        // Dividing avoids the overflow that n * least could have. With 160 bytes left and items of
        // at least 16, a count of 11 fails before the caller resizes a vector to it; the 0
        // returned then leaves the caller's loop empty.
        if (n > in_.size() / least) {
            good_ = false;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }

private:
    // The one place where input is consumed. A failure is lasting: later calls fail too, even for
    // sizes that would fit, so nothing is read from a wrong place.
    bool take(std::size_t size)
    {
        if (!good_ || in_.size() < size) {
            good_ = false;
            taken_ = {};
            return false;
        }
        taken_ = in_.substr(0, size);
        in_.remove_prefix(size);
        return true;
    }

    std::string_view in_;
    std::string_view taken_;
    bool good_ = true;
};

// The limits only make sure that a value fits an int; whether a volume or a position makes sense
// is not checked here.
constexpr std::int64_t int_high = INT32_MAX;
constexpr std::int64_t int_low = INT32_MIN;

} // namespace

std::string facts_record(const module_facts& facts)
{
    record_writer w;
    w.text(facts.path);
    w.optional_number(facts.size);
    w.fingerprint(facts.sha256);
    w.optional_text(facts.refusal);
    w.fingerprint(facts.sha256_without_names);
    w.optional_text(facts.tag);
    w.signed_number(facts.channels);
    w.signed_number(facts.instrument_count);
    w.signed_number(facts.instruments_with_data);
    w.signed_number(facts.song_length);
    w.optional_signed(facts.restart);
    w.signed_number(facts.played_patterns);
    w.signed_number(facts.stored_patterns);
    w.number(facts.bytes_after_samples);
    // Each list goes as its count and then its items, so the reader can size the vector before it
    // fills it.
    w.number(facts.instruments.size());
    for (const instrument_facts& i : facts.instruments) {
        w.signed_number(i.index);
        w.text(i.name);
        w.number(i.length);
        w.signed_number(i.finetune);
        w.signed_number(i.volume);
        w.number(i.stored_loop_start);
        w.number(i.stored_loop_length);
        w.number(i.loop_start);
        w.number(i.loop_length);
        w.fingerprint(i.sha256);
    }
    w.number(facts.effects.size());
    for (const effect_count& e : facts.effects) {
        w.text(e.name);
        w.number(e.count);
    }
    w.optional_signed(facts.period_min);
    w.optional_signed(facts.period_max);
    w.number(facts.notes_outside_octaves);
    w.number(facts.repairs.size());
    for (const repair_facts& r : facts.repairs) {
        w.text(r.kind);
        w.signed_number(r.instrument);
    }
    w.number(facts.sequences.size());
    for (const sequence_time& s : facts.sequences) {
        w.signed_number(s.start_position);
        w.number(s.duration_ms);
        w.signed_number(s.loops_to);
        w.flag(s.endless_loop);
        w.number(s.f00_rows.size());
        for (const played_row& row : s.f00_rows) {
            w.signed_number(row.position);
            w.signed_number(row.row);
        }
    }
    w.optional_number(facts.vblank_duration_ms);
    return w.result();
}

// Gives the facts only when the whole input was one well-formed record; partly filled facts are
// dropped.
std::optional<module_facts> read_facts_record(std::string_view bytes)
{
    record_reader r(bytes);
    module_facts facts;
    facts.path = r.text();
    facts.size = r.optional_number();
    facts.sha256 = r.fingerprint();
    facts.refusal = r.optional_text();
    facts.sha256_without_names = r.fingerprint();
    facts.tag = r.optional_text();
    facts.channels = r.small(int_low, int_high);
    facts.instrument_count = r.small(int_low, int_high);
    facts.instruments_with_data = r.small(int_low, int_high);
    facts.song_length = r.small(int_low, int_high);
    facts.restart = r.optional_small(int_low, int_high);
    facts.played_patterns = r.small(int_low, int_high);
    facts.stored_patterns = r.small(int_low, int_high);
    facts.bytes_after_samples = r.number();
    // The smallest instrument is nine numbers (the length of an empty name among them) and the
    // flag of an absent fingerprint, 73 bytes. A field added to the instrument changes this sum.
    facts.instruments.resize(r.count(8 * 9 + 1));
    for (instrument_facts& i : facts.instruments) {
        i.index = r.small(int_low, int_high);
        i.name = r.text();
        i.length = r.bytes32();
        i.finetune = r.small(int_low, int_high);
        i.volume = r.small(int_low, int_high);
        i.stored_loop_start = r.bytes32();
        i.stored_loop_length = r.bytes32();
        i.loop_start = r.bytes32();
        i.loop_length = r.bytes32();
        i.sha256 = r.fingerprint();
    }
    // At least the name's length and the count, eight bytes each.
    facts.effects.resize(r.count(16));
    for (effect_count& e : facts.effects) {
        e.name = r.text();
        e.count = r.number();
    }
    facts.period_min = r.optional_small(int_low, int_high);
    facts.period_max = r.optional_small(int_low, int_high);
    facts.notes_outside_octaves = r.number();
    facts.repairs.resize(r.count(16));
    for (repair_facts& repair : facts.repairs) {
        repair.kind = r.text();
        repair.instrument = r.small(int_low, int_high);
    }
    // Four numbers, the count of f00_rows being the fourth, and the endless_loop flag: 33 bytes
    // for a sequence without rows.
    facts.sequences.resize(r.count(8 * 4 + 1));
    for (sequence_time& s : facts.sequences) {
        s.start_position = r.small(int_low, int_high);
        s.duration_ms = r.number();
        s.loops_to = r.small(int_low, int_high);
        s.endless_loop = r.flag();
        // A row is exactly two numbers, so this count is checked against the bytes left as the
        // outer one was.
        s.f00_rows.resize(r.count(16));
        for (played_row& row : s.f00_rows) {
            row.position = r.small(int_low, int_high);
            row.row = r.small(int_low, int_high);
        }
    }
    facts.vblank_duration_ms = r.optional_number();
    // Bytes left over fail the record as well, since they mean that it was written with other
    // fields than those read here.
    if (!r.good() || !r.at_end())
        return std::nullopt;
    return facts;
}
