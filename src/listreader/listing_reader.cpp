// Reading a listing: each line through the grammar into the record of what
// the listing says, then the checks of the whole and the module image.
// Data flows one way: listing_grammar.cpp reads, stored_lines.cpp checks
// the stored bytes of an exact listing, assemble.cpp builds the image.
#include "listreader/listing_reader.h"

#include <cerrno>
#include <cstring>

#include "listreader/assemble.h"
#include "listreader/line_source.h"
#include "listreader/listed_module.h"
#include "listreader/listing_grammar.h"

namespace {

bool read_listed_module(std::FILE* in, diagnostics& d, listed_module& m, assembled_module& out,
                        const sample_conversion* conversion)
{
    line_source src;
    start_lines(src, in);
    source_line line;
    int last_line = 1;
    bool listing = true;
    bool first_line_holds_cr = false;
    while (!too_many_errors(d) && next_line(src, line)) {
        last_line = line.number;
        if (line.number == 1)
            first_line_holds_cr = line.text.find('\r') != std::string_view::npos;
        if (!read_line(m, d, src, line)) {
            listing = false;
            break;
        }
    }
    if (src.read_failed) {
        report_error(d, last_line, "cannot read the listing: %s", std::strerror(errno));
        return false;
    }
    if (src.too_many_lines) {
        report_error(d, last_line, "the listing goes on past line %d", src.most_lines);
        return false;
    }
    // Lines ended by a carriage return alone (old Mac line ends) read as one
    // line: say so rather than what that one line lacks.
    const bool cr_line_ends = last_line == 1 && first_line_holds_cr;
    if (cr_line_ends)
        report_error(d, 1, "the listing's lines end in a carriage return alone; brindle-as reads lines ended by LF or "
                           "CR LF");
    if (!listing || cr_line_ends)
        return false;
    if (too_many_errors(d)) {
        // An error of a line already read may still come before the last
        // one kept.
        if (m.instruments_line > 0)
            check_lines_read(m, d);
        return false;
    }
    if (!m.seen_directive) {
        report_error(d, 1, "not a listing: the file is empty");
        return false;
    }
    if (m.instruments_line == 0)
        report_error(d, last_line, "the listing has no 'instruments N  channels M' line");
    check_header(m, d, last_line);
    if (d.errors != 0)
        return false;
    assemble(m, d, last_line, out, conversion);
    return d.errors == 0;
}

} // namespace

bool read_listing(std::FILE* in, diagnostics& d, assembled_module& out, const sample_conversion* conversion)
{
    listed_module m;
    const bool ok = read_listed_module(in, d, m, out, conversion);
    for (const listed_instrument& s : m.samples) {
        if (s.filename_line != 0)
            out.sample_file_names.push_back(s.filename);
    }
    return ok;
}
