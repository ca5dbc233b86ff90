// Composing listing text in memory and handing it to standard output in
// large writes, instead of one formatted print per value.
#pragma once

#include <cstdio>
#include <string>

#include "notation/keywords.h"
#include "notation/number_text.h"

// "assume sample_number N", "assume pattern N", "assume sample N": the line
// that opens a block.
inline void append_assume_line(std::string& out, const char* what, long long value)
{
    out.append(kw::assume);
    out.push_back(' ');
    out.append(what);
    out.push_back(' ');
    append_number(out, value);
    out.push_back('\n');
}

// Writes the text to standard output and empties it. Errors are left in the
// stream's indicator, which the run tests once at its end.
inline void flush_text(std::string& out)
{
    if (!out.empty())
        std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}
