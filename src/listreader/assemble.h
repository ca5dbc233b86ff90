// From what the listing says to the module: the checks of the listing as a
// whole, then the module image, choosing for each value that the listing
// leaves out the bytes that list as nothing, with the sample data from the
// listing itself or from the sample files it names, and the stored lines of
// an exact listing where they agree (stored_lines.h).
#pragma once

#include "listreader/diagnostics.h"
#include "listreader/listed_module.h"
#include "listreader/listing_reader.h"

// What the lines read so far tell alone, also when reading stopped at the
// error limit: a 257th pattern without the lengths that allow one.
void check_lines_read(const listed_module& m, diagnostics& d);

// The lines that every listing has, the tag against the layout, the restart
// against the song; the errors and warnings name `last_line` for a line
// that is missing.
void check_header(const listed_module& m, diagnostics& d, int last_line);

// The module of a listing without errors so far; with `conversion`, the
// sample files that their codec refuses are converted.
void assemble(listed_module& m, diagnostics& d, int last_line, assembled_module& out,
              const sample_conversion* conversion);
