// The simulator as a whole: from the command line's options to the files it writes.
#ifndef FMU_HOST_SIMULATOR_SIMULATOR_H
#define FMU_HOST_SIMULATOR_SIMULATOR_H

#include <cstdio>

#include "options.h"

// Unpacks and simulates the FMU, writes the requested files and prints a short
// report on out. Throws Failure (or UsageError) with the one line to show.
void runSimulator(const Options& options, FILE* out);

#endif
