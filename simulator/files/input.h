// Input signals from a CSV file: a header of names, then rows whose first
// column is the time. Times never decrease; a time given twice is a step.
#ifndef FMU_SIMULATOR_INPUT_H
#define FMU_SIMULATOR_INPUT_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

// How an input signal goes from one row to the next: a line, or the value of
// the row before until the next.
enum class Interpolation { Linear, Step };

// Splits one line of a CSV file at the commas outside double quotes; a quoted
// field loses its quotes and "" inside it stands for one quote, an unquoted
// one its surrounding blanks. Throws Failure with where for a broken quote.
std::vector<std::string> splitCsvFields(const std::string& line, const std::string& where);

class InputTable {
public:
    // Which value counts at a time where the signal steps.
    enum class Side { Before, After };

    // What a cell may hold besides a finite number: nothing more in an input
    // file; in results (another importer's too) also nan, inf and -inf, and
    // True/False/true/false, read as 1 and 0. The time is finite in both.
    enum class Cells { Inputs, Results };

    // Says which columns, by name, are kept as the text of their cells
    // instead of read as numbers: those of variables a double cannot hold.
    using TextColumns = std::function<bool(const std::string& name)>;

    // Throws Failure with "source:line: what is wrong".
    static InputTable parse(const std::string& text, const std::string& source, Cells cells = Cells::Inputs,
                            const TextColumns& textColumns = {});
    static InputTable read(const std::string& path, Cells cells = Cells::Inputs, const TextColumns& textColumns = {});

    // Names of the signal columns (the time column excluded) and the time column's.
    const std::vector<std::string>& names() const { return names_; }
    const std::string& timeName() const { return timeName_; }
    size_t rows() const { return times_.size(); }
    double time(size_t row) const { return times_[row]; }
    double value(size_t row, size_t column) const { return values_[row][column]; }
    // A text column's cell as the file holds it (without its quotes); its value() is 0.
    bool isText(size_t column) const { return textIndex_[column] != kNoText; }
    const std::string& text(size_t row, size_t column) const { return texts_[textIndex_[column]][row]; }
    // The line of the file that holds the row, for messages.
    size_t line(size_t row) const { return lines_[row]; }

    // Where a signal stands at time t: on row `first` (second == first), or
    // between rows first and second at `weight` (0 to 1) by linear
    // interpolation. valueAt is value(first) + (value(second) - value(first)) * weight.
    struct Segment {
        size_t first, second;
        double weight;
    };
    //
    // cursor, when given, is where the caller's last look-up ended (0 at
    // first), kept from call to call: the row is found by walking from it, a
    // step or none for times that advance, instead of by a search of the table.
    Segment segmentAt(double t, Interpolation interpolation, Side side = Side::After, size_t* cursor = nullptr) const;
    // Signal `column` at time t. Before the first row the first value holds,
    // after the last row the last one. At a step, Side::After gives the value
    // after it and Side::Before the value the signal approached.
    double valueAt(size_t column, double t, Interpolation interpolation, Side side = Side::After,
                   size_t* cursor = nullptr) const;

    // The first row time after t, if any: the points where a signal may bend or step.
    std::optional<double> nextBreakpoint(double t, size_t* cursor = nullptr) const;

private:
    // The first row after t (rows() when none is), walked to from *cursor
    // and kept there, or searched for without one.
    size_t rowAfter(double t, size_t* cursor) const;

    static constexpr size_t kNoText = static_cast<size_t>(-1);
    std::string timeName_;
    std::vector<size_t> textIndex_;                // per column: its place in texts_, or kNoText
    std::vector<std::vector<std::string>> texts_;  // per text column, per row
    std::vector<size_t> lines_;
    std::vector<std::string> names_;
    std::vector<double> times_;
    std::vector<std::vector<double>> values_;
};

#endif
