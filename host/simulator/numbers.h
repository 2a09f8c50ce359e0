// A double as text, in the forms the simulator's messages, figures and
// tables use.
#ifndef FMU_HOST_SIMULATOR_NUMBERS_H
#define FMU_HOST_SIMULATOR_NUMBERS_H

#include <string>

// Six significant digits ("%.6g"), for messages.
std::string shortNumber(double value);
// Seventeen significant digits ("%.17g"): the value exactly, for scripts and
// messages that name a time to the last bit.
std::string exactNumber(double value);
// The shortest text that reads back as the same value (1 for 1.0, 0.1 for 0.1).
std::string shortestNumber(double value);

#endif
