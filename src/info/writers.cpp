/*
 * Turns one module's facts into text, either a JSON object or a short summary, by appending to a
 * single string that is passed down by reference. The JSON side rests on json_object, which opens
 * its brace when built and closes it when destroyed, so the scope of each writer decides where its
 * object ends. Nested arrays and objects go into the same string right after their key, and must
 * be finished before the outer writer adds another key. Both forms share the number and digest
 * helpers.
 */
#include "info/writers.h"

#include <charconv>

namespace {

void append_number(std::string& out, std::uint64_t n)
{
    // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so
    // to_chars cannot run out of room and its error code needs no check. It writes no terminating
    // zero; r.ptr marks the end.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, n);
    out.append(text, r.ptr);
}

void append_number(std::string& out, long long n)
{
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, n);
    out.append(text, r.ptr);
}

// Without this overload and the next, an int or a 32-bit count would convert equally well to both
// 64-bit forms, and the call would be ambiguous.
void append_number(std::string& out, int n) { append_number(out, static_cast<long long>(n)); }
void append_number(std::string& out, std::uint32_t n) { append_number(out, std::uint64_t{n}); }

// The writer of one JSON object: keys in the order they are added.
class json_object {
public:
    // Keeps a reference, so the string must outlive the writer. The brace is written at once,
    // which is why a nested writer is built only after its key is in place.
    explicit json_object(std::string& out) : out_(out) { out_.push_back('{'); }
    ~json_object() { out_.push_back('}'); }
    // A copy would append a second closing brace when destroyed.
    json_object(const json_object&) = delete;
    json_object& operator=(const json_object&) = delete;

    // Writes the comma, if one is due, and the quoted name, then returns the string so that the
    // caller can append the value directly. Exactly one value must follow each call. The name is
    // copied without escaping, so it must hold no quote, backslash or control character.
    std::string& key(std::string_view name)
    {
        if (!first_)
            out_.push_back(',');
        first_ = false;
        out_.push_back('"');
        out_.append(name);
        out_.append("\":");
        return out_;
    }
    // Picks an append_number overload by the type of n. For built-in types only overloads declared
    // above this template are found, so a new one belongs up there.
    template <typename N> void number(std::string_view name, N n) { append_number(key(name), n); }
    void text(std::string_view name, std::string_view bytes) { key(name).append(json_string(bytes)); }
    void null(std::string_view name) { key(name).append("null"); }
    void boolean(std::string_view name, bool b) { key(name).append(b ? "true" : "false"); }
    // An absent value still gets its key, with null, so the set of keys does not depend on the
    // data.
    template <typename T> void optional_number(std::string_view name, const std::optional<T>& n)
    {
        if (n)
            number(name, *n);
        else
            null(name);
    }
    void optional_digest(std::string_view name, const std::optional<digest>& d)
    {
        if (d)
            text(name, digest_text(*d));
        else
            null(name);
    }

private:
    std::string& out_;
    bool first_ = true;
};

void append_instrument(std::string& out, const instrument_facts& f)
{
    json_object o(out);
    o.number("index", f.index);
    o.text("name", f.name);
    o.number("length", f.length);
    o.number("finetune", f.finetune);
    o.number("volume", f.volume);
    o.number("loop_start", f.loop_start);
    o.number("loop_length", f.loop_length);
    o.number("stored_loop_start", f.stored_loop_start);
    o.number("stored_loop_length", f.stored_loop_length);
    o.optional_digest("sha256", f.sha256);
}

void append_sequence(std::string& out, const sequence_time& s)
{
    json_object o(out);
    o.number("start_position", s.start_position);
    o.number("duration_ms", s.duration_ms);
    // Position 0 is a real loop target, so only a negative value becomes null.
    if (s.loops_to >= 0)
        o.number("loops_to", s.loops_to);
    else
        o.null("loops_to");
    o.boolean("endless_loop", s.endless_loop);
    // This is the same string as out, under another name. Each r is destroyed at the end of its
    // pass, which closes its brace before the next comma: one row at position 3, row 16 gives
    // [{"position":3,"row":16}].
    std::string& rows = o.key("f00_rows");
    rows.push_back('[');
    for (std::size_t k = 0; k < s.f00_rows.size(); ++k) {
        if (k != 0)
            rows.push_back(',');
        json_object r(rows);
        r.number("position", s.f00_rows[k].position);
        r.number("row", s.f00_rows[k].row);
    }
    rows.push_back(']');
}

// The callback must append exactly one JSON value for its item; commas and brackets are added
// here. An empty list gives [].
template <typename T, typename F> void append_list(std::string& out, const std::vector<T>& items, F each)
{
    out.push_back('[');
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k != 0)
            out.push_back(',');
        each(out, items[k]);
    }
    out.push_back(']');
}

// Milliseconds as seconds with three decimals.
void append_seconds(std::string& out, std::uint64_t ms)
{
    append_number(out, ms / 1000);
    out.push_back('.');
    // The three digits are written one by one to keep leading zeros: 83045 ms leaves a rest of 45,
    // giving 0, 4 and 5, so "83.045 s", where append_number would give "83.45".
    const auto rest = static_cast<unsigned>(ms % 1000);
    out.push_back(static_cast<char>('0' + rest / 100));
    out.push_back(static_cast<char>('0' + rest / 10 % 10));
    out.push_back(static_cast<char>('0' + rest % 10));
    out.append(" s");
}

// Unlike the JSON, which writes null, an absent digest leaves no line at all.
void append_digest_line(std::string& out, const std::optional<digest>& d)
{
    if (d) {
        out.append("  sha256 ");
        out.append(digest_text(*d));
        out.push_back('\n');
    }
}

} // namespace

// The result includes its surrounding quotes, so it can be appended as a complete value.
std::string json_string(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c >= 0x7F) {
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

// Each byte gives two digits, high nibble first, with zeros kept: 0x0A becomes "0a".
std::string digest_text(const digest& d)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : d) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    }
    return out;
}

std::string facts_json(const module_facts& facts)
{
    std::string out;
    {
        // The inner block ends this writer before the line end is added; otherwise the closing
        // brace would come after it.
        json_object o(out);
        o.text("path", facts.path);
        o.optional_number("size", facts.size);
        o.optional_digest("sha256", facts.sha256);
        if (facts.refusal)
            o.text("refusal", *facts.refusal);
        else
            o.null("refusal");
        // A refused module has no layout: every key below is null.
        const auto field = [&](std::string_view name, auto write) {
            // On a refusal the callback is not run, so the default values in facts are not passed
            // off as findings. Otherwise the callback must write the key itself, once.
            if (facts.refusal)
                o.null(name);
            else
                write(name);
        };
        field("sha256_without_names", [&](std::string_view k) { o.optional_digest(k, facts.sha256_without_names); });
        field("tag", [&](std::string_view k) {
            if (facts.tag)
                o.text(k, *facts.tag);
            else
                o.null(k);
        });
        field("channels", [&](std::string_view k) { o.number(k, facts.channels); });
        field("instrument_count", [&](std::string_view k) { o.number(k, facts.instrument_count); });
        field("instruments_with_data", [&](std::string_view k) { o.number(k, facts.instruments_with_data); });
        field("song_length", [&](std::string_view k) { o.number(k, facts.song_length); });
        field("restart", [&](std::string_view k) { o.optional_number(k, facts.restart); });
        field("played_patterns", [&](std::string_view k) { o.number(k, facts.played_patterns); });
        field("stored_patterns", [&](std::string_view k) { o.number(k, facts.stored_patterns); });
        field("bytes_after_samples", [&](std::string_view k) { o.number(k, facts.bytes_after_samples); });
        // o.key(k) is evaluated before append_list starts, so the key stands ahead of the opening
        // bracket.
        field("instruments", [&](std::string_view k) { append_list(o.key(k), facts.instruments, append_instrument); });
        field("effects", [&](std::string_view k) {
            // Here the effect names are the keys, in the order of the list; with no effects the
            // value is {}.
            json_object e(o.key(k));
            for (const effect_count& c : facts.effects)
                e.number(c.name, c.count);
        });
        field("period_min", [&](std::string_view k) { o.optional_number(k, facts.period_min); });
        field("period_max", [&](std::string_view k) { o.optional_number(k, facts.period_max); });
        field("notes_outside_octaves", [&](std::string_view k) { o.number(k, facts.notes_outside_octaves); });
        field("repairs", [&](std::string_view k) {
            append_list(o.key(k), facts.repairs, [](std::string& text, const repair_facts& r) {
                json_object ro(text);
                ro.text("kind", r.kind);
                // A negative instrument marks a repair that belongs to no single instrument.
                if (r.instrument >= 0)
                    ro.number("instrument", r.instrument);
                else
                    ro.null("instrument");
            });
        });
        field("sequences", [&](std::string_view k) { append_list(o.key(k), facts.sequences, append_sequence); });
        field("vblank_duration_ms", [&](std::string_view k) { o.optional_number(k, facts.vblank_duration_ms); });
    }
    out.push_back('\n');
    return out;
}

std::string facts_summary(const module_facts& facts)
{
    std::string out = facts.path;
    out.append(":\n");
    // The layout counts mean nothing for a refused module, so the summary stops after the reason
    // and, when known, the digest.
    if (facts.refusal) {
        out.append("  refused: ");
        out.append(*facts.refusal);
        out.push_back('\n');
        append_digest_line(out, facts.sha256);
        return out;
    }
    out.append("  ");
    out.append(facts.tag ? *facts.tag : std::string("no tag"));
    out.append(", ");
    append_number(out, facts.channels);
    out.append(" channels, ");
    append_number(out, facts.instruments_with_data);
    out.append(" of ");
    append_number(out, facts.instrument_count);
    out.append(" instruments with data, ");
    append_number(out, facts.song_length);
    out.append(" positions, ");
    append_number(out, facts.played_patterns);
    out.append(" of ");
    append_number(out, facts.stored_patterns);
    out.append(" patterns played, ");
    // An unknown size shows as 0 here, while the JSON gives null.
    append_number(out, facts.size.value_or(0));
    out.append(" bytes\n");
    for (const sequence_time& s : facts.sequences) {
        out.append("  from position ");
        append_number(out, s.start_position);
        out.append(": ");
        append_seconds(out, s.duration_ms);
        if (s.loops_to >= 0) {
            out.append(", loops to position ");
            append_number(out, s.loops_to);
        } else {
            out.append(", ends");
        }
        out.push_back('\n');
    }
    if (facts.vblank_duration_ms) {
        out.append("  under VBlank timing: ");
        append_seconds(out, *facts.vblank_duration_ms);
        out.push_back('\n');
    }
    // The line end comes from the last repair in the loop, so the heading must not be written for
    // an empty list.
    if (!facts.repairs.empty()) {
        out.append("  repairs:");
        for (const repair_facts& r : facts.repairs) {
            out.push_back(' ');
            out.append(r.kind);
            if (r.instrument >= 0) {
                out.append(" (instrument ");
                append_number(out, r.instrument);
                out.push_back(')');
            }
            // The last item is recognised by its address, so r has to stay a reference; two equal
            // repairs are still told apart. Kinds a (instrument 3) and b (none) give "  repairs: a
            // (instrument 3), b".
            out.push_back(&r == &facts.repairs.back() ? '\n' : ',');
        }
    }
    append_digest_line(out, facts.sha256);
    return out;
}
