// brindle-info's command line and run: each module read in a child process
// of its own, its facts written as the parent receives them.
#pragma once

int info_main(int argc, char** argv);
