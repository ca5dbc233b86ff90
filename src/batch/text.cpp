// The batch's texts: the escapes of a field, numbers, paths as text, the
// progress line and the summary.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

#include "batch/batch.h"

namespace batch {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Takes lowercase digits only, the form escaped() writes, and gives -1 for anything else, so that
// "\x1B" is refused where "\x1b" is read.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// The result holds no control byte, so a raw tab or newline around it can't be mistaken for part
// of the text. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xE9 is negative and would pass for a control byte
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// The strict inverse of escaped(): a field that escaped() could not have written gives nullopt, so
// a text has exactly one accepted spelling.
std::optional<std::string> unescaped(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        if (byte < 0x20 || byte == 0x7f)
            return std::nullopt;
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the field has none.
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x': {
            // Here i stands on the 'x', and both digits must lie inside the field: for "\x1", i is
            // 1 and the size 3, so it is refused.
            if (i + 2 >= field.size())
                return std::nullopt;
            const int high = hex_value(field[i + 1]);
            const int low = hex_value(field[i + 2]);
            const int value = high * 16 + low;
            // Only what escaped() writes this way: control bytes and DEL.
            if (high < 0 || low < 0 || !(value < 0x20 || value == 0x7f) || value == '\t' || value == '\n' ||
                value == '\r')
                return std::nullopt;
            out += static_cast<char>(value);
            // Passes the two digits; the loop's own step then passes the last of the escape's
            // characters.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string decimal(long long value)
{
    // The longest long long has 19 digits and a sign, so to_chars can't run out of room. It writes
    // no NUL, hence the end taken from result.ptr.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string decimal(unsigned long long value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Backslashes are not doubled here, so the name is not in the form that unescaped() reads.
std::string sample_folder_name(std::string_view module_name)
{
    std::string out;
    out.reserve(module_name.size() + 8);
    for (const char c : module_name) {
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += ".samples";
    return out;
}

// An empty part adds no slash, so joined("", "a") stays the relative "a" instead of becoming "/a".
std::string joined(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    if (name.empty())
        return std::string(folder);
    std::string out(folder);
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

// Works on the text alone and keeps "..", since dropping the folder before it could change the
// meaning where that folder is a symbolic link. "./a//b/" gives "a/b", "//" gives "/" and "" gives
// ".".
std::string tidied(std::string_view path)
{
    std::string out;
    const bool absolute = !path.empty() && path.front() == '/';
    std::size_t at = 0;
    while (at < path.size()) {
        // Without a further slash, find gives npos and min makes it the path's size; at then
        // passes the size and the loop ends.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (!out.empty() || absolute)
            out += '/';
        out += part;
    }
    if (out.empty())
        return absolute ? "/" : ".";
    return out;
}

// Trailing slashes are dropped first: "a/b/" gives "b", and "/" gives an empty text.
std::string last_component(std::string_view path)
{
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "a/b" gives "a", "/b" keeps the root as "/", and "b" gives an empty text, which joined() takes
// as no folder.
std::string folder_part(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos)
        return {};
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string_view result_name(module_result result)
{
    // In the order of module_result.
    constexpr std::string_view names[] = {"listed", "failed", "skipped", "stale", "collision"};
    // An enumerator put in before collision without a name here stops the build instead of
    // shifting the names.
    static_assert(std::size(names) == static_cast<std::size_t>(module_result::collision) + 1);
    return names[static_cast<std::size_t>(result)];
}

std::string summary_line(const batch_counts& counts, const std::string& output)
{
    return decimal(static_cast<unsigned long long>(counts.modules)) + " modules: " +
           decimal(static_cast<unsigned long long>(counts.listed)) + " listed, " +
           decimal(static_cast<unsigned long long>(counts.failed)) + " failed, " +
           decimal(static_cast<unsigned long long>(counts.skipped)) + " skipped; report in " +
           joined(output, report_name) + "\n";
}

namespace {

// "m:ss" or "h:mm:ss".
std::string clock_text(double seconds)
{
    // The cap is 99:59:59; it also keeps a huge estimate within the range of the cast below.
    const double capped = std::min(seconds, 359999.0);
    // Rounded up, so that 0.2 seconds show as 0:01 and not as 0:00.
    const auto whole = static_cast<long long>(std::ceil(capped));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long secs = whole % 60;
    const std::string two = std::string(secs < 10 ? "0" : "") + decimal(secs);
    if (hours == 0)
        return decimal(minutes) + ":" + two;
    return decimal(hours) + ":" + (minutes < 10 ? "0" : "") + decimal(minutes) + ":" + two;
}

} // namespace

std::string progress_line(std::size_t done, std::size_t total, std::size_t failed, std::size_t runs, double seconds)
{
    std::string line = decimal(static_cast<unsigned long long>(done)) + " of " +
                       decimal(static_cast<unsigned long long>(total)) + " modules, " +
                       decimal(static_cast<unsigned long long>(failed)) + " failed";
    // Without runs or elapsed time there is no rate to divide by, and the line ends after the
    // failures.
    if (runs > 0 && seconds > 0) {
        // The unrounded rate serves the time left: 30 runs in 10 seconds are 3 a second, so 60
        // modules to go give 0:20.
        const double rate = static_cast<double>(runs) / seconds;
        line += ", " + decimal(std::llround(rate)) + " modules/s";
        // The subtraction is unsigned and would wrap round if done were beyond total.
        if (done <= total)
            line += ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
    }
    return line;
}

} // namespace batch
