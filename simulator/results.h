// Recorded results and the files they are written to, in the layout of FMI
// cross-check submissions: a CSV with a quoted header and values that read
// back as the doubles that were computed, and an options file with the
// experiment's settings.
#ifndef FMU_SIMULATOR_RESULTS_H
#define FMU_SIMULATOR_RESULTS_H

#include <cstdio>
#include <string>
#include <vector>

#include "input.h"

struct Results {
    std::vector<std::string> names;         // the recorded variables, time not included
    std::vector<std::vector<double>> rows;  // time first, then one value per name
};

// The header line of a CSV file: first, then names, each in double quotes
// with "" for a quote inside.
std::string csvHeader(const std::string& first, const std::vector<std::string>& names);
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
};

// The rows of a run as they are recorded: streamed to a CSV file (when there
// is one) instead of kept, so memory does not grow with the run. Keeps the
// last row and reports the first value that is NaN or infinite.
class ResultRecorder {
public:
    // csvPath may be empty: then only the last row is kept.
    ResultRecorder(std::vector<std::string> names, const std::string& csvPath, const RecorderSettings& settings);
    ~ResultRecorder();
    ResultRecorder(const ResultRecorder&) = delete;
    ResultRecorder& operator=(const ResultRecorder&) = delete;

    // row: the time, then one value per name. False when the run should stop.
    bool record(const std::vector<double>& row);
    // Keeps every row from now on as well, for those who need them all (a
    // comparison, the runs of a sweep).
    void keepRows() { keep_ = true; }
    const std::vector<std::vector<double>>& keptRows() const { return kept_; }
    // Writes out what is buffered and closes the file; throws Failure naming it.
    void finish();

    const std::vector<std::string>& names() const { return names_; }
    const std::vector<double>& lastRow() const { return last_; }
    size_t rows() const { return rows_; }
    bool sawNonFinite() const { return !nonFiniteName_.empty(); }
    // "y became NaN at t = 0.1 s"
    std::string nonFiniteText() const;
    double nonFiniteTime() const { return nonFiniteTime_; }

private:
    void writeRow(const std::vector<double>& row);
    void flushRows();

    std::vector<std::string> names_;
    std::string path_;
    FILE* file_ = nullptr;
    RecorderSettings settings_;
    // Formatted rows waiting to be written in one call: no allocation, no
    // stdio call per row.
    std::vector<char> pending_;
    size_t pendingSize_ = 0;
    std::vector<double> last_;
    size_t rows_ = 0;
    std::string nonFiniteName_;
    double nonFiniteTime_ = 0;
    double nonFiniteValue_ = 0;
    bool keep_ = false;
    std::vector<std::vector<double>> kept_;
};

// Copies a file byte for byte; throws Failure naming the file that fails.
void copyFile(const std::string& from, const std::string& to);

// The input table in the same layout, under its own column names.
Results tableAsResults(const InputTable& table);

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
