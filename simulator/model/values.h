// Values of every FMI type as the simulator holds them, reads them from text
// (start values, sweeps, input and reference files) and writes them: each
// type exactly, never through a type that cannot hold all its values.
#ifndef FMU_SIMULATOR_VALUES_H
#define FMU_SIMULATOR_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/model/model_description.h"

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
    size_t count(VariableType type) const {
        switch (type) {
            case VariableType::Float32:
            case VariableType::Float64:
                return floats.size();
            case VariableType::Boolean:
            case VariableType::Clock:
                return booleans.size();
            case VariableType::String:
                return strings.size();
            case VariableType::Binary:
                return binaries.size();
            default:
                return isSignedInteger(type) ? integers.size() : unsignedIntegers.size();
        }
    }
    void clear();
    // Appends value `index` of `from`, of the type.
    void append(VariableType type, const Values& from, size_t index);
    // Overwrites value `at` with value `index` of `from`, of the type.
    void assign(VariableType type, size_t at, const Values& from, size_t index);
};

// Parses the text of `count` values of the variable's type into out
// (appended): numbers as FMI writes them, Booleans true/false/1/0, a Binary
// in hex, a String as it is; several values separated by blanks (no String
// then). Throws UsageError "WHAT: 'TEXT' is not ...".
void parseValues(const ScalarVariable& variable, const std::string& text, size_t count, const std::string& what,
                 Values& out);
// The same for values of `type` of the variable named `name`.
void parseValues(VariableType type, const std::string& name, const std::string& text, size_t count,
                 const std::string& what, Values& out);

// Value `index` of `values` as a results file holds it: the shortest text
// that reads back as the same value (a Float32 as a float), integers in
// full, Booleans 1 and 0, a Binary in lower-case hex, a String as it is.
void appendValueText(std::string& out, VariableType type, const Values& values, size_t index);

// The value as a double, for plots, summaries and comparisons: exact but for
// 64-bit integers beyond 2^53; 0 for a String or Binary.
double valueAsDouble(VariableType type, const Values& values, size_t index);

// How a CSV cell holds a variable's values, every type exactly.
enum class CellKind {
    // One value that a double holds exactly, written as the double's shortest
    // text as FMI 2.0 results are: a scalar Float64, an integer of at most 32
    // bits (100000 as 1e+05), a Boolean as 1 or 0.
    Number,
    // A scalar Float32, held in a double exactly and written as the float's
    // shortest text (0.1, not 0.10000000149011612).
    Float32,
    // Everything else, written from the values themselves, never through a
    // double: a 64-bit integer in its digits, a String in double quotes ("" for
    // a quote inside), a Binary in lower-case hex, an array as one quoted
    // cell of its values separated by spaces ("1 2 3").
    Text
};
CellKind cellKind(VariableType type, bool array);
CellKind cellKind(const ScalarVariable& variable);

// Why one CSV cell cannot hold the variable's values, or "" when it can:
// "a String array, which one CSV cell cannot hold" (nor a Binary array, whose
// empty values would vanish between the spaces, nor a Clock).
std::string cellRefusal(const ScalarVariable& variable);

// Appends the CSV cell of `count` values of `values` from index `first`, of
// the type, as CellKind says; `array` makes it a quoted list. Throws Failure
// for a String that holds a line break, which no CSV line can carry.
void appendCell(std::string& out, VariableType type, bool array, const Values& values, size_t first, size_t count);

// Whether value `i` of a and value `j` of b, of the type, are the same (NaN
// meeting NaN).
bool sameValue(VariableType type, const Values& a, size_t i, const Values& b, size_t j);

#endif
