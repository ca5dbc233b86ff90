// The listing's grammar, line by line: directive lines that begin with a
// keyword (at the left margin, or after white space for the lines of an
// assume block), comment lines that begin with "//", and three blocks in
// braces that may span lines: the pattern order, a track and an
// instrument's sample data. Each line is read into the record of what the
// listing says (listed_module.h), the lines of an exact listing as they
// stand; the module is made from that record afterwards (assemble.h).
#pragma once

#include "listreader/diagnostics.h"
#include "listreader/line_source.h"
#include "listreader/listed_module.h"

// One line of the listing, and the lines after it that its block or name
// spans. Returns false when the listing is not one at all.
bool read_line(listed_module& m, diagnostics& d, line_source& src, const source_line& line);
