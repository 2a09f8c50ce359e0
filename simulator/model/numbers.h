// A double as text, in the forms the simulator's files, messages, figures and
// tables use.
#ifndef FMU_SIMULATOR_NUMBERS_H
#define FMU_SIMULATOR_NUMBERS_H

#include <cstddef>
#include <string>

// Room for any double writeNumber or writeNumber16g writes ("-2.2250738585072014e-308").
constexpr size_t kNumberTextSize = 32;

// The shortest text that reads back as the same double, byte for byte what
// std::to_chars writes: 0.1, 0.30000000000000004, 1e+300, 5e-324, -0; inf,
// -inf and nan for the non-finite. What every file the simulator writes holds.
// Writes at out, which has room for kNumberTextSize characters, and returns the
// end; no allocation. The digits come from Dragonbox, in about two thirds of
// std::to_chars's instructions; the layout is std::to_chars's.
char* writeNumber(char* out, double value);
// The same for a float, read back as a float: 0.1, not 0.10000000149011612.
char* writeFloat32(char* out, float value);
// "%.16g", which does not always read back as the same double: the results
// files' form of earlier versions, kept as the baseline the benchmarks measure
// writeNumber against.
char* writeNumber16g(char* out, double value);
// writeNumber appended to text.
void appendNumber(std::string& text, double value);

// Six significant digits ("%.6g"), for messages.
std::string shortNumber(double value);
// Seventeen significant digits ("%.17g"): the value exactly, for scripts and
// messages that name a time to the last bit.
std::string exactNumber(double value);
// writeNumber as a string (1 for 1.0, 0.1 for 0.1).
std::string shortestNumber(double value);

// A finite number spelled completely by text; throws UsageError naming what.
double parseNumber(const std::string& text, const std::string& what);

#endif
