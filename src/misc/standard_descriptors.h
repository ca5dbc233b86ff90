// The standard descriptors of a program that opens files of its own.
#pragma once

// Gives each closed standard descriptor /dev/null, read-only, so that no
// file the program opens later takes its place (and gets the listing, the
// summary or a message written into it). Writing to such a descriptor
// fails, as writing to a closed one would.
void hold_closed_standard_descriptors();
