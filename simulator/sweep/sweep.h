// Parameter sweeps: the values of each swept variable, the runs they make and
// the long-form CSV that holds all runs.
#ifndef FMU_SIMULATOR_SWEEP_H
#define FMU_SIMULATOR_SWEEP_H

#include <string>
#include <vector>

#include "simulator/files/results.h"
#include "simulator/model/model_description.h"

// One --sweep NAME VALUES: each value as text, exactly as it is set (the
// variable's type, known only once the FMU is read, reads it).
struct Sweep {
    std::string name;
    std::vector<std::string> values;  // as given, or the numbers START:STOP:COUNT makes
    std::string range;                // START:STOP:COUNT as given; empty for a list
    // Once the variable is known (resolveSweep): each value as a CSV cell
    // holds it, and as a label shows it.
    std::vector<std::string> cells;
    std::vector<std::string> labels;
};

// The most runs one sweep may make.
constexpr size_t kMaxSweepRuns = 1000000;

// "V1,V2,..." or "START:STOP:COUNT" (COUNT values evenly spaced, both ends
// included exactly); throws UsageError naming what.
std::vector<double> parseSweepValues(const std::string& text, const std::string& what);

// The values of --sweep as text: a list's items as they are (each a value
// of the variable's type, "1 2 3" for an array), a range's numbers in their
// shortest text. Throws UsageError naming what.
std::vector<std::string> sweepValueTexts(const std::string& text, const std::string& what);

// Reads the sweep's values as the variable's type: a range of integers
// exactly (START + (STOP - START) * i / (COUNT - 1) in integers, where that
// is whole), each value checked and its cell and label made. Throws
// UsageError "--sweep NAME: ..." for a value the variable cannot take.
void resolveSweep(Sweep& sweep, const ScalarVariable& variable);

// The Cartesian product of the sweeps, the first varying slowest.
class SweepGrid {
public:
    // Throws UsageError for a name swept twice, no sweep or more than kMaxSweepRuns runs.
    explicit SweepGrid(std::vector<Sweep> sweeps);

    size_t runs() const { return runs_; }
    const std::vector<Sweep>& sweeps() const { return sweeps_; }
    std::vector<std::string> names() const;
    // The values of run `run` (from 0), one per sweep, as given.
    std::vector<std::string> values(size_t run) const;
    // Their CSV cells, each preceded by a comma (the sweeps' cells, or else the values).
    std::string cells(size_t run) const;
    // "heatCapacity=2, capacitorInitialTemperature=20" for run `run`.
    std::string label(size_t run) const;

private:
    std::vector<Sweep> sweeps_;
    size_t runs_ = 1;
};

// "run","NAME",...,"time","VARIABLE",..., or the same plain.
std::string sweepCsvHeader(const std::vector<std::string>& swept, const std::vector<std::string>& recorded,
                           HeaderStyle style = HeaderStyle::Quoted);

// The rows of one run in the long form: its number (from 1), its swept
// values' cells (each after a comma), then each row of the run (time first,
// its cells as the results file writes them).
std::string sweepCsvRows(size_t runNumber, const std::string& sweptCells, const Results& rows);

// The file of run `run` (from 1) of a sweep of `runs` runs in its folder:
// "run-00001.csv", in five digits at least, more where the runs need them.
std::string runFileName(size_t run, size_t runs, const std::string& extension);

// The index of a sweep written one file per run: "run","NAME",...,"file","status".
std::string sweepIndexHeader(const std::vector<std::string>& swept, HeaderStyle style = HeaderStyle::Quoted);
// Its row for one run: the number, the swept values' cells (each after a
// comma), the file's name and "ok" or "failed: REASON".
std::string sweepIndexRow(size_t runNumber, const std::string& sweptCells, const std::string& file,
                          const std::string& status);

#endif
