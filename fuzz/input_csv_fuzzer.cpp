// Arbitrary bytes as an input file: a table whose times never decrease, or a
// Failure naming the file and line. A table written as the simulator writes
// its files reads back to the same doubles, and its signals interpolate
// between the values of neighbouring rows.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "reader_fuzzing.h"
#include "simulator/files/input.h"
#include "simulator/files/results.h"
#include "simulator/model/failure.h"

namespace {

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The signal between rows lies between their values; tables of values or
// times near the end of the range are left out, where differences overflow.
void checkInterpolation(const InputTable& table) {
    for (size_t row = 0; row < table.rows(); ++row) {
        if (!(std::fabs(table.time(row)) < 1e300)) return;
        for (size_t column = 0; column < table.names().size(); ++column)
            if (!(std::fabs(table.value(row, column)) < 1e300)) return;
    }
    for (size_t row = 0; row + 1 < table.rows(); ++row) {
        const double t0 = table.time(row);
        const double t1 = table.time(row + 1);
        if (!(t1 > t0)) continue;
        const double t = t0 + (t1 - t0) / 3;
        for (size_t column = 0; column < table.names().size(); ++column) {
            const double v0 = table.value(row, column);
            const double v1 = table.value(row + 1, column);
            const double slack = 1e-12 * std::max(std::fabs(v0), std::fabs(v1));
            for (const Interpolation interpolation : {Interpolation::Linear, Interpolation::Step}) {
                const double v = table.valueAt(column, t, interpolation);
                check(v >= std::min(v0, v1) - slack && v <= std::max(v0, v1) + slack,
                      "an interpolated value outside its rows' values");
            }
            for (const InputTable::Side side : {InputTable::Side::Before, InputTable::Side::After})
                check(std::isfinite(table.valueAt(column, t1, Interpolation::Linear, side)), "a value at a row time");
        }
    }
    const std::optional<double> next = table.nextBreakpoint(table.time(0));
    check(!next || *next > table.time(0), "a breakpoint that is not after the time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    InputTable table;
    try {
        table = InputTable::parse(text, "in.csv");
    } catch (const Failure& e) {
        check(std::string(e.what()).rfind("in.csv", 0) == 0, "an error that does not name the file");
        return 0;
    }
    check(table.rows() > 0, "a table without rows");
    for (size_t row = 1; row < table.rows(); ++row)
        check(table.time(row) >= table.time(row - 1), "a time before the time of the row above");

    checkInterpolation(table);
    // Written under "time", a table that has a signal of that name has it twice.
    const std::vector<std::string>& names = table.names();
    if (std::find(names.begin(), names.end(), "time") != names.end()) return 0;
    const InputTable again = InputTable::parse(formatCsv(tableAsResults(table)), "again.csv");
    check(again.rows() == table.rows() && again.names() == table.names(), "the table written has other rows");
    for (size_t row = 0; row < table.rows(); ++row) {
        check(same(again.time(row), table.time(row)), "a time that does not read back");
        for (size_t column = 0; column < table.names().size(); ++column)
            check(same(again.value(row, column), table.value(row, column)), "a value that does not read back");
    }
    return 0;
}
