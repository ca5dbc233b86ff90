// Reads one module with the reader that brindle uses, and gathers its facts.
#pragma once

#include "info/facts.h"

// The facts of the module at `path`. The layout comes from the module's tag
// unless mod.channels (and mod.instruments) were set first, as -c and -i do.
// Like brindle, it ends the process through fatal when it refuses the file,
// with brindle's message; brindle-info runs it in a child process.
module_facts gather_facts(const char* path);
// The same from a fresh start of the reader, in a process that has read
// nothing yet: with `channels` 0 the layout is detected, else it is
// `channels` and `instruments`, as -c and -i give them; `other_tags`, as -t
// gives it, lets detection take the tags other trackers write.
module_facts gather_facts_with_layout(const char* path, int channels, int instruments, bool other_tags = false);

// The status with which the reader ends the process when it refuses a file
// (through fatal).
inline constexpr int reader_refusal_status = 1;

// The facts of a module whose reading in a child process gave none: its
// refusal, when the child ended as the reader does when it refuses a file
// (status 1, its message the last line of `messages`, the child's standard
// error), else the reading itself broke, which `broken` then tells ("the
// reading ended by signal N", "the reading failed"); and, of a regular file
// that can be read, its size and fingerprint.
module_facts unread_module_facts(const std::string& path, int wait_status, const std::string& messages,
                                 std::string& broken);
