// Recorded results and the files they are written to, in the layout of FMI
// cross-check submissions: a CSV with a quoted header and values that read
// back as the doubles that were computed, and an options file with the
// experiment's settings.
#ifndef FMU_SIMULATOR_RESULTS_H
#define FMU_SIMULATOR_RESULTS_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulator/files/input.h"
#include "simulator/model/model_description.h"
#include "simulator/model/values.h"

// What a results file holds: CSV text, or MATLAB v4 matrices as Modelica tools write them.
enum class OutputFormat { Csv, Mat };

// What a column holds: its variable's type, and whether it is an array.
struct ColumnType {
    VariableType type = VariableType::Float64;
    bool array = false;
    // The variable itself, where known: what a .mat file tells of it (its
    // description and unit, an array's dimensions, whether it keeps its value).
    const ScalarVariable* variable = nullptr;
    CellKind kind() const { return cellKind(type, array); }
};

struct Results {
    std::vector<std::string> names;  // the recorded variables, time not included
    std::vector<ColumnType> types;   // one per name; none: every column a scalar Float64
    // Time first, then one value per name: a Text column's is 0, or the first
    // non-finite value of a float array.
    std::vector<std::vector<double>> rows;
    // Per row, the cells of the Text columns in their order, as the CSV holds them.
    std::vector<std::vector<std::string>> cells;
};

// How a CSV header writes the names: each in double quotes, as cross-check
// files have them, or plain, in quotes only where csvField needs them.
enum class HeaderStyle { Quoted, Plain };

// The header line of a CSV file: first, then names, each in double quotes
// with "" for a quote inside, or plain.
std::string csvHeader(const std::string& first, const std::vector<std::string>& names,
                      HeaderStyle style = HeaderStyle::Quoted);
// Appends the cells of one row, time first, separated by commas (no line
// end): each Number as the double's shortest text, each Float32 as the
// float's, the Text columns' from cells. kinds may be empty: all Number.
void appendRow(std::string& out, const std::vector<double>& row, const std::vector<std::string>& cells,
               const std::vector<CellKind>& kinds);
// The kinds of the columns, Number for all when types is empty.
std::vector<CellKind> kindsOf(const std::vector<ColumnType>& types, size_t columns);
// A field of a CSV file: the text as it is, or in double quotes where it is
// empty or holds a comma, a quote, a blank or a line break.
std::string csvField(const std::string& text);
// "time","name",... then one line per row.
std::string formatCsv(const Results& results);
void writeCsv(const std::string& path, const Results& results);

// How a recorder treats what it records.
struct RecorderSettings {
    // The first non-finite value is reported on warnings, unless
    // stopOnNonFinite says that the run stops there (the caller then reports
    // it as an error).
    bool stopOnNonFinite = false;
    FILE* warnings = stderr;
    // Rows written value by value with fprintf's %.16g, as earlier versions
    // wrote them: the baseline of the benchmarks, which no command-line option sets.
    bool printfRows = false;
    // How the file's header names the columns.
    HeaderStyle header = HeaderStyle::Quoted;
    // What the recorder's file holds: a CSV, or a .mat file (MatRecorder).
    OutputFormat format = OutputFormat::Csv;
};

class MatRecorder;

// The rows of a run as they are recorded: streamed to a CSV file (when there
// is one) instead of kept, so memory does not grow with the run. Keeps the
// last row and reports the first value that is NaN or infinite.
class ResultRecorder {
public:
    // path may be empty: then only the last row is kept. types: one per
    // name, or none for columns of scalar Float64 values. csvToo: with a
    // .mat file, also a CSV of the rows there unless empty (what a plot and
    // the cross-check files read).
    ResultRecorder(std::vector<std::string> names, const std::string& path, const RecorderSettings& settings,
                   std::vector<ColumnType> types = {}, const std::string& csvToo = "");
    ~ResultRecorder();
    ResultRecorder(const ResultRecorder&) = delete;
    ResultRecorder& operator=(const ResultRecorder&) = delete;

    // row: the time, then one value per name (for a Text column 0, or the
    // first non-finite value of its floats); cells: the cells of the Text
    // columns, in their order. False when the run should stop.
    bool record(const std::vector<double>& row, const std::vector<std::string>& cells = {});
    // Keeps every row from now on as well, for those who need them all (a
    // comparison, the runs of a sweep).
    void keepRows() { keep_ = true; }
    const std::vector<std::vector<double>>& keptRows() const { return kept_; }
    const std::vector<std::vector<std::string>>& keptCells() const { return keptCells_; }
    const std::vector<ColumnType>& types() const { return types_; }
    // The kept rows with the names and types.
    Results keptResults() const;
    // Writes out what is buffered and closes the file (a .mat file completed
    // and given its name); throws Failure naming it.
    void finish();

    const std::vector<std::string>& names() const { return names_; }
    const std::vector<double>& lastRow() const { return last_; }
    const std::vector<std::string>& lastCells() const { return lastCells_; }
    // Value `column` (from 0, time excluded) of the last row as the summary
    // shows it: six digits of a number, the cell of a Text column.
    std::string lastValueText(size_t column) const;
    size_t rows() const { return rows_; }
    bool sawNonFinite() const { return !nonFiniteName_.empty(); }
    // "y became NaN at t = 0.1 s"
    std::string nonFiniteText() const;
    double nonFiniteTime() const { return nonFiniteTime_; }

private:
    void writeRow(const std::vector<double>& row, const std::vector<std::string>& cells);
    void flushRows();

    std::vector<std::string> names_;
    std::vector<ColumnType> types_;
    std::vector<CellKind> kinds_;
    bool numbersOnly_ = true;  // every column a Number: the rows' fast path
    std::string line_;         // a row of other columns, formatted before it is buffered
    std::string path_;
    FILE* file_ = nullptr;
    RecorderSettings settings_;
    // Formatted rows waiting to be written in one call: no allocation, no
    // stdio call per row.
    std::vector<char> pending_;
    size_t pendingSize_ = 0;
    std::vector<double> last_;
    std::vector<std::string> lastCells_;
    size_t rows_ = 0;
    std::string nonFiniteName_;
    double nonFiniteTime_ = 0;
    double nonFiniteValue_ = 0;
    bool keep_ = false;
    std::vector<std::vector<double>> kept_;
    std::vector<std::vector<std::string>> keptCells_;
    std::unique_ptr<MatRecorder> mat_;  // the .mat file, if the recorder writes one
};

// Copies a file byte for byte; throws Failure naming the file that fails.
void copyFile(const std::string& from, const std::string& to);

// The input table in the same layout, under its own column names, its text
// columns as they were read; with columns, only the time and those columns.
Results tableAsResults(const InputTable& table, const std::vector<size_t>* columns = nullptr);

// Copies the first column and the given ones (from 1, after the first) of a
// CSV file, blank lines included, into another: what a plot reads of results
// that hold cells of text, and the recorded columns of results that hold
// more. A cell keeps its value, quoted where csvField quotes it. Throws
// Failure naming the file that fails.
void copyCsvColumns(const std::string& from, const std::string& to, const std::vector<size_t>& columns);

struct ExperimentSettings {
    double startTime;
    double stopTime;
    double stepSize;
    double relativeTolerance;
};

// StartTime, StopTime, StepSize and RelTol, one per line.
std::string formatOpt(const ExperimentSettings& settings);

// Writes text to path or throws Failure naming the file.
void writeTextFile(const std::string& path, const std::string& text);

#endif
