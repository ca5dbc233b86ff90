// Composing listing text in memory and handing it to standard output in
// large writes, instead of one formatted print per value.
#pragma once

#include <cstdio>
#include <string>

#include "notation/number_text.h"

// Writes the text to standard output and empties it. Errors are left in the
// stream's indicator, which the run tests once at its end.
inline void flush_text(std::string& out)
{
    if (!out.empty())
        std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}
