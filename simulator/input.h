// Input signals from a CSV file: a header of names, then rows whose first
// column is the time. Times never decrease; a time given twice is a step.
#ifndef FMU_SIMULATOR_INPUT_H
#define FMU_SIMULATOR_INPUT_H

#include <optional>
#include <string>
#include <vector>

#include "options.h"

class InputTable {
public:
    // Which value counts at a time where the signal steps.
    enum class Side { Before, After };

    // What a cell may hold besides a finite number: nothing more in an input
    // file; in results (another importer's too) also nan, inf and -inf, and
    // True/False/true/false, read as 1 and 0. The time is finite in both.
    enum class Cells { Inputs, Results };

    // Throws Failure with "source:line: what is wrong".
    static InputTable parse(const std::string& text, const std::string& source, Cells cells = Cells::Inputs);
    static InputTable read(const std::string& path, Cells cells = Cells::Inputs);

    // Names of the signal columns (the time column excluded) and the time column's.
    const std::vector<std::string>& names() const { return names_; }
    const std::string& timeName() const { return timeName_; }
    size_t rows() const { return times_.size(); }
    double time(size_t row) const { return times_[row]; }
    double value(size_t row, size_t column) const { return values_[row][column]; }

    // Signal `column` at time t. Before the first row the first value holds,
    // after the last row the last one. At a step, Side::After gives the value
    // after it and Side::Before the value the signal approached.
    double valueAt(size_t column, double t, Interpolation interpolation, Side side = Side::After) const;

    // The first row time after t, if any: the points where a signal may bend or step.
    std::optional<double> nextBreakpoint(double t) const;

private:
    std::string timeName_;
    std::vector<std::string> names_;
    std::vector<double> times_;
    std::vector<std::vector<double>> values_;
};

#endif
