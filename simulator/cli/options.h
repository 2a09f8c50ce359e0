// The simulator's command line.
#ifndef FMU_SIMULATOR_OPTIONS_H
#define FMU_SIMULATOR_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/files/input.h"
#include "simulator/run/simulation.h"
#include "simulator/sweep/sweep.h"

enum class InterfaceType { Default, CoSimulation, ModelExchange };

// `fmu-simulator FMU` runs it; `fmu-simulator info FMU` describes it;
// `fmu-simulator check FMU` compares a run with the reference results it carries.
enum class Command { Run, Info, Check };

struct Options {
    Command command = Command::Run;
    bool json = false;  // info --format json
    std::string fmuPath;
    InterfaceType interfaceType = InterfaceType::Default;  // co-simulation when the FMU offers it
    std::vector<std::string> coSimulated;                  // --interface-type NAME=cs: system components
    std::optional<double> startTime;                       // unset: the FMU's default experiment
    std::optional<double> stopTime;
    std::optional<double> outputInterval;
    std::optional<double> relativeTolerance;
    Solver solver = Solver::Cvode;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<StartValue> startValues;
    std::string inputFile;
    std::string outputFile;
    std::optional<OutputFormat> outputFormat;  // unset: by the output file's extension
    bool plainHeader = false;                  // --csv-header plain: the output file's names unquoted
    std::vector<std::string> outputVariables;  // empty: every output of the model
    std::string plotFile;
    std::string crossCheckDir;
    std::string logFile;  // empty: the FMU's log and the call trace go to stderr
    bool loggingOn = false;
    bool logFmiCalls = false;
    bool stopOnNonFinite = false;
    uint64_t maxOutputPoints = 100000000;
    uint64_t maxEvents = 1000000;
    uint64_t maxUnpackedBytes = uint64_t{1} << 30;
    uint64_t maxArchiveEntries = 10000;
    std::vector<Sweep> sweeps;
    std::optional<size_t> jobs;  // unset: one worker per core
    std::string compareFile;
    double compareRelative = 1e-6;
    double compareAbsolute = 1e-9;
    std::string initialStateFile;
    std::string finalStateFile;
    bool jacobi = false;  // --master jacobi: a system's components all step from the previous point
    bool quiet = false;   // no progress line on the terminal
    bool help = false;
    bool version = false;
};

// The format of the output file: --output-format, else .mat for a name ending
// in .mat (in any case), else CSV.
OutputFormat outputFormatOf(const Options& options);

// Whether --output-file names a folder (a name ending in '/', or an existing
// folder): a sweep then writes one file per run there.
bool outputIsFolder(const Options& options);

// Parses the arguments after the program name; throws UsageError.
Options parseArguments(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

#endif
