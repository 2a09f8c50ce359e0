// Values of every FMI type as the simulator holds them, reads them from text
// (start values, sweeps, input and reference files) and writes them: each
// type exactly, never through a type that cannot hold all its values.
#ifndef FMU_SIMULATOR_VALUES_H
#define FMU_SIMULATOR_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "model_description.h"

// The values of several value references of one type, in their order (an
// array's elements row-major), as the getters and setters of either version
// take and give them; each type uses the one vector that holds it exactly.
struct Values {
    std::vector<double> floats;              // Float32 (exact in a double) and Float64
    std::vector<int64_t> integers;           // Int8 to Int64
    std::vector<uint64_t> unsignedIntegers;  // UInt8 to UInt64
    std::vector<uint8_t> booleans;           // 0 or 1
    std::vector<std::string> strings;
    std::vector<std::string> binaries;  // the bytes
    // How many values of the type it holds.
    size_t count(VariableType type) const;
    void clear();
    // Appends value `index` of `from`, of the type.
    void append(VariableType type, const Values& from, size_t index);
};

// Parses the text of `count` values of the variable's type into out
// (appended): numbers as FMI writes them, Booleans true/false/1/0, a Binary
// in hex, a String as it is; several values separated by blanks (no String
// then). Throws UsageError "WHAT: 'TEXT' is not ...".
void parseValues(const ScalarVariable& variable, const std::string& text, size_t count, const std::string& what,
                 Values& out);

// Value `index` of `values` as a results file holds it: the shortest text
// that reads back as the same value (a Float32 as a float), integers in
// full, Booleans 1 and 0, a Binary in lower-case hex, a String as it is.
void appendValueText(std::string& out, VariableType type, const Values& values, size_t index);

// The value as a double, for plots, summaries and comparisons: exact but for
// 64-bit integers beyond 2^53; 0 for a String or Binary.
double valueAsDouble(VariableType type, const Values& values, size_t index);

// Whether a results column of numbers holds every value of the variable
// exactly: a scalar float, an integer of at most 32 bits or a Boolean.
bool recordable(const ScalarVariable& variable);

#endif
