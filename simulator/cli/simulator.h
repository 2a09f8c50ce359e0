// The simulator as a whole: from the command line's options to the files it writes.
#ifndef FMU_SIMULATOR_SIMULATOR_H
#define FMU_SIMULATOR_SIMULATOR_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "simulator/cli/options.h"
#include "simulator/files/archive.h"
#include "simulator/files/input.h"
#include "simulator/files/plot.h"
#include "simulator/files/results.h"
#include "simulator/model/model_description.h"
#include "simulator/run/simulation.h"

// An FMU unpacked and its experiment built from the options: what a single
// run and the runs of a sweep share.
struct PreparedRun {
    std::unique_ptr<TempDir> unpacked;
    ModelDescription model;
    bool modelExchange = false;
    std::string libraryName;  // binaries/linux64/ID.so
    std::string libraryPath;
    std::optional<InputTable> inputs;
    Experiment experiment;  // its grid from the options, the default experiment or the given start
};

// The log file of --log-file, closed when the run ends; without one the log goes to stderr.
class LogFile {
public:
    // suffix: appended to the file's name, as each MPI rank but the first
    // has its own file ("run.log.rank3"). Throws Failure.
    explicit LogFile(const Options& options, const std::string& suffix = "");
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    FILE* sink() const { return file_ != nullptr ? file_ : stderr; }

private:
    FILE* file_ = nullptr;
};

// The path as the report shows it: absolute once the file exists.
std::string absolutePath(const std::string& path);

// "co-simulation", "Model Exchange with CVODE" or "Model Exchange with Euler".
std::string kindOf(bool modelExchange, Solver solver);

// Unpacks the FMU, picks the interface and builds the experiment, its grid
// starting at `start` when given. Throws Failure or UsageError.
void prepareRun(const Options& options, PreparedRun& run, std::optional<double> start = std::nullopt);

// The grid of a run from start: the options' stop time and interval, else the
// default experiment's; shortened to whole steps for an FMU that cannot vary
// its communication step, with a warning.
TimeGrid runGrid(const Options& options, const ModelDescription& model, bool modelExchange, double start);

// Unpacks and simulates the FMU, writes the requested files and prints a short
// report on out. Throws Failure (or UsageError) with the one line to show.
// Returns the exit code: 1 when a comparison finds a value outside the tolerance.
int runSimulator(const Options& options, FILE* out);

// A system of FMUs (an .ssp or .ssd file) run as co-simulation of its
// components; the same report and exit codes as runSimulator.
int runSystem(const Options& options, FILE* out);

// `fmu-simulator info SYSTEM.ssp`: the system as read, its evaluation order and its loops.
void runSystemInfo(const Options& options, FILE* out);

// `fmu-simulator info`: the FMU described on out, as text or JSON.
void runInfo(const Options& options, FILE* out);

// `fmu-simulator check`: the FMU run as the reference results it carries
// were made, each compared as --compare compares. Returns the exit code: 1
// when a value lies outside the tolerance. Throws UsageError for an FMU
// without reference results, Failure for one whose references cannot be
// compared or whose run fails.
int runCheck(const Options& options, FILE* out);

// A run per combination of the swept values on worker processes: the long-form
// CSV, a line per run on out and the picture of all runs.
void runSweep(const Options& options, FILE* out);

// "heatCapacity" and its unit as an axis or legend text: "heatCapacity [J/K]".
std::string labelOf(const ScalarVariable& variable);

// "time [s]", from the independent variable.
std::string timeLabel(const ModelDescription& model);

// The panel of the input file's signals, drawn above the results; none without inputs.
std::optional<PlotPanel> inputPanel(const PreparedRun& run);

// The picture of a single run: the inputs in a panel above the outputs when
// an input file is given. csvPath holds the recorded results.
// Only the columns of scalar numbers are drawn.
Figure runFigure(const PreparedRun& run, const std::string& csvPath, const std::string& title);

// The recorded variables a plot leaves out, as "s (String), v (Float64 array)"; "" when it draws them all.
std::string notPlotted(const std::vector<const ScalarVariable*>& recorded);

// The types of the recorded variables' columns.
std::vector<ColumnType> columnTypes(const std::vector<const ScalarVariable*>& recorded);

// The model's parameters and constants of numbers that are not among the
// recorded: what a .mat file records besides them, in data_1, as Modelica
// tools write all of them.
std::vector<const ScalarVariable*> unrecordedParameters(const ModelDescription& model,
                                                        const std::vector<const ScalarVariable*>& recorded);

#endif
