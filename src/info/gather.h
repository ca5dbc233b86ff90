// Reads one module with the reader that brindle uses, and gathers its facts.
#pragma once

#include "info/facts.h"

// The facts of the module at `path`. The layout comes from the module's tag
// unless mod.channels (and mod.instruments) were set first, as -c and -i do.
// Like brindle, it ends the process through fatal when it refuses the file,
// with brindle's message; brindle-info runs it in a child process.
module_facts gather_facts(const char* path);
