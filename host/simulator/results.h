// Recorded results and the files they are written to, in the layout of FMI
// cross-check submissions: a CSV with a quoted header and %.16g values, and an
// options file with the experiment's settings.
#ifndef SIMPLETHERMAL_HOST_SIMULATOR_RESULTS_H
#define SIMPLETHERMAL_HOST_SIMULATOR_RESULTS_H

#include <string>
#include <vector>

#include "input.h"

struct Results {
    std::vector<std::string> names;         // the recorded variables, time not included
    std::vector<std::vector<double>> rows;  // time first, then one value per name
};

// A name as a CSV header field, in double quotes with "" for a quote inside.
std::string csvQuoted(const std::string& name);
// A value as the CSV files hold it: %.16g.
std::string csvNumber(double value);

// "time","name",... then one line per row.
std::string formatCsv(const Results& results);
void writeCsv(const std::string& path, const Results& results);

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
