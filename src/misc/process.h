// What every program of the project does first, before it opens a file.
#pragma once

// Holds each closed standard descriptor (standard_descriptors.h): the input
// would otherwise become standard output, a sample file standard error, and
// the listing or a message would land in it. Then makes the signals that would
// end the run remove the unfinished file first (fatal.h).
void prepare_process();
