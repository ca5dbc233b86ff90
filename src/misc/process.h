// What every program of the project does first, before it opens a file.
#pragma once

// Gives each closed standard descriptor /dev/null, read-only, so that no
// file the program opens takes its place, and makes the signals that would
// end the run remove the unfinished file first (fatal.h).
void prepare_process();
