// Parameter sweeps: the values of each swept variable, the runs they make and
// the long-form CSV that holds all runs.
#ifndef FMU_SIMULATOR_SWEEP_H
#define FMU_SIMULATOR_SWEEP_H

#include <string>
#include <vector>

#include "options.h"
#include "results.h"

// The most runs one sweep may make.
constexpr size_t kMaxSweepRuns = 1000000;

// "V1,V2,..." or "START:STOP:COUNT" (COUNT values evenly spaced, both ends
// included exactly); throws UsageError naming what.
std::vector<double> parseSweepValues(const std::string& text, const std::string& what);

// The Cartesian product of the sweeps, the first varying slowest.
class SweepGrid {
public:
    // Throws UsageError for a name swept twice, no sweep or more than kMaxSweepRuns runs.
    explicit SweepGrid(std::vector<Sweep> sweeps);

    size_t runs() const { return runs_; }
    const std::vector<Sweep>& sweeps() const { return sweeps_; }
    std::vector<std::string> names() const;
    // The values of run `run` (from 0), one per sweep.
    std::vector<double> values(size_t run) const;
    // "heatCapacity=2, capacitorInitialTemperature=20" for run `run`.
    std::string label(size_t run) const;

private:
    std::vector<Sweep> sweeps_;
    size_t runs_ = 1;
};

// "run","NAME",...,"time","VARIABLE",...
std::string sweepCsvHeader(const std::vector<std::string>& swept, const std::vector<std::string>& recorded);

// The rows of one run in the long form: its number (from 1), its swept values,
// then each row of the run (time first).
std::string sweepCsvRows(size_t runNumber, const std::vector<double>& values,
                         const std::vector<std::vector<double>>& rows);

#endif
