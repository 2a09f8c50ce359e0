/*
 * Turns the command line's options into one simulation run and its files. The archive is unpacked
 * into a temporary folder, the model description decides the interface and fills in what the
 * options leave open, and the checked settings are gathered in an Experiment. The run writes its
 * rows into a single CSV, from which the cross-check copy and the plot are then made, so the
 * recorder must be finished first. The Experiment only points at the model, the variables and the
 * input table, which therefore stay in scope until the end.
 */
#include "simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "archive.h"
#include "failure.h"
#include "file_uri.h"
#include "fmu_instance.h"
#include "model_description.h"
#include "plot.h"
#include "results.h"
#include "simulation.h"
#include "time_grid.h"

namespace {

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // realpath fails for a path that does not exist; the caller then gets the path as it was
    // given.
    return path;
}

// The file name without its folders and its last extension.
std::string stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot in first place is kept, so that a name such as .fmu does not become empty; a.b.fmu
    // becomes a.b.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string shortNumber(double value) {
    char buffer[32];
    // Six significant digits, meant for messages: 1234567 comes out as 1.23457e+06, so the text
    // must not be read back as the value.
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

// Without names on the command line, all outputs except strings are taken, in the model's order.
// Named variables need not be outputs and keep the order of the command line; a name given twice
// gives two columns. The pointers refer to the model, which must outlive the list.
std::vector<const ScalarVariable*> recordedVariables(const ModelDescription& model, const Options& options) {
    std::vector<const ScalarVariable*> recorded;
    if (options.outputVariables.empty()) {
        for (const ScalarVariable& variable : model.variables)
            if (variable.causality == "output" && variable.type != VariableType::String) recorded.push_back(&variable);
        return recorded;
    }
    for (const std::string& name : options.outputVariables) {
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr) throw UsageError("--output-variable: the model has no variable named '" + name + "'");
        if (variable->type == VariableType::String)
            throw UsageError("--output-variable: '" + name + "' is a string, which a CSV of numbers cannot hold");
        recorded.push_back(variable);
    }
    return recorded;
}

}  // namespace

namespace {

// The log file of --log-file, closed when the run ends.
struct LogFile {
    // Stays null without --log-file, in which case the FMU instance logs to stderr.
    FILE* file = nullptr;
    ~LogFile() {
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

void runSimulator(const Options& options, FILE* out) {
    if (!options.plotFile.empty()) plotTerminal(options.plotFile);
    // Declared before the FMU instance and so destroyed after it: the instance keeps using this
    // file until its own end.
    LogFile logFile;
    if (!options.logFile.empty()) {
        logFile.file = std::fopen(options.logFile.c_str(), "w");
        if (logFile.file == nullptr) throw Failure("cannot write " + options.logFile + ": " + std::strerror(errno));
        std::setvbuf(logFile.file, nullptr, _IOLBF, 0);  // what was logged survives a crash of the FMU
    }

    // The library, the resources and possibly the results CSV lie in this folder, so it has to
    // last until the plot is drawn.
    TempDir unpacked("fmu-simulator-");
    unpacked.removeOnSignals();
    unpackArchive(options.fmuPath, unpacked.path(), {options.maxUnpackedBytes, options.maxArchiveEntries});
    const ModelDescription model = readModelDescription(unpacked.path() + "/modelDescription.xml");

    bool modelExchange = false;
    switch (options.interfaceType) {
        case InterfaceType::Default:
            // An FMU that offers both interfaces runs as co-simulation unless the options ask for
            // Model Exchange.
            modelExchange = !model.coSimulation.present;
            break;
        case InterfaceType::CoSimulation:
            if (!model.coSimulation.present) throw Failure("the FMU does not support co-simulation");
            break;
        case InterfaceType::ModelExchange:
            if (!model.modelExchange.present) throw Failure("the FMU does not support Model Exchange");
            modelExchange = true;
            break;
    }
    // Each interface names its own library, so the choice has to be made before the path can be
    // built.
    const FmuInterface& interface = modelExchange ? model.modelExchange : model.coSimulation;
    const std::string libraryName = "binaries/linux64/" + interface.modelIdentifier + ".so";
    const std::string libraryPath = unpacked.path() + "/" + libraryName;
    struct stat info;
    // Checked here so that the message can name the path inside the FMU instead of one in the
    // temporary folder.
    if (::stat(libraryPath.c_str(), &info) != 0) throw Failure("the FMU has no binary for linux64: " + libraryName);

    Experiment experiment;
    experiment.modelExchange = modelExchange;
    // An option wins over the model's default, and that over the fixed fallback. With neither, the
    // run goes from 0 to 1 s in 500 intervals of 0.002 s.
    const double startTime = options.startTime.value_or(model.defaultStartTime.value_or(0.0));
    const double stopTime = options.stopTime.value_or(model.defaultStopTime.value_or(startTime + 1.0));
    // Written as a negation so that NaN is refused too. It also catches a start time from the
    // options that lies past the model's default stop time.
    if (!(stopTime > startTime))
        throw UsageError("the stop time " + shortNumber(stopTime) + " is not after the start time " +
                         shortNumber(startTime));
    const double outputInterval =
        options.outputInterval.value_or(model.defaultStepSize.value_or((stopTime - startTime) / 500.0));
    experiment.grid = TimeGrid(startTime, stopTime, outputInterval, options.maxOutputPoints);
    // From 0 to 1 s with an interval of 0.3 s, the last step would be only 0.1 s long. An FMU that
    // cannot vary its step size then runs whole steps only, up to 0.9 s. Model Exchange is exempt,
    // as the integrator chooses its own steps.
    if (!modelExchange && !model.coSimulation.canHandleVariableCommunicationStepSize &&
        experiment.grid.lastStepShort()) {
        experiment.grid = experiment.grid.wholeStepsOnly();
        std::fprintf(stderr,
                     "warning: the output interval does not divide the run and the FMU cannot shorten a "
                     "communication step: the run ends at t = %s s instead of %s s\n",
                     shortNumber(experiment.grid.stop()).c_str(), shortNumber(stopTime).c_str());
    }
    experiment.relativeTolerance = options.relativeTolerance.value_or(model.defaultTolerance.value_or(1e-6));
    experiment.solver = options.solver;
    experiment.interpolation = options.interpolation;
    experiment.startValues = resolveStartValues(model, options.startValues);
    experiment.recorded = recordedVariables(model, options);
    // The URI needs an absolute path, while the temporary folder's path may be relative.
    experiment.resourceLocation = fileUriFromPath(absolutePath(unpacked.path()) + "/resources");

    // Declared outside the if because experiment.inputs points into it during the run, and the
    // cross-check files use it again afterwards.
    std::optional<InputTable> inputs;
    if (!options.inputFile.empty()) {
        inputs = InputTable::read(options.inputFile);
        experiment.inputs = &*inputs;
        experiment.inputBindings = bindInputs(model, *inputs, options.inputFile);
    }

    // The rows go straight into one CSV: the output file, or one of ours when
    // only the plot or the cross-check files need them.
    std::string csvPath = options.outputFile;
    if (csvPath.empty() && (!options.plotFile.empty() || !options.crossCheckDir.empty()))
        csvPath = unpacked.path() + "/results.csv";
    std::vector<std::string> names;
    for (const ScalarVariable* variable : experiment.recorded) names.push_back(variable->name);
    ResultRecorder results(names, csvPath, options.stopOnNonFinite, stderr);

    RunEnd end;
    {
        // The block destroys the instance before the results are finished and reported.
        FmuInstance fmu(libraryPath, libraryName, model, options.loggingOn, options.logFmiCalls,
                        logFile.file != nullptr ? logFile.file : stderr);
        try {
            end = simulate(fmu, model, experiment, results);
        } catch (const Failure&) {
            // What was recorded stays written; the run's error is the one to tell.
            try {
                results.finish();
            } catch (const Failure&) {
            }
            // The inner handler has ended by now, so this passes on the failure of simulate and
            // not one from finish.
            throw;
        }
        // The count means something only after fmi2FreeInstance, which simulate has called by the
        // time it returns normally.
        if (fmu.leakedBlocks() > 0)
            std::fprintf(stderr, "warning: the FMU left %zu blocks allocated after fmi2FreeInstance\n",
                         fmu.leakedBlocks());
    }
    // Completes the CSV before it is copied or plotted below.
    results.finish();
    const bool stoppedOnNonFinite = options.stopOnNonFinite && results.sawNonFinite();
    // A stop at a non-finite value gets no note here, because the same reason is thrown as the
    // error at the end.
    if (end.early && !stoppedOnNonFinite) std::fprintf(stderr, "note: %s\n", end.reason.c_str());

    const std::string kind =
        modelExchange ? (options.solver == Solver::Euler ? "Model Exchange with Euler" : "Model Exchange with CVODE")
                      : "co-simulation";
    // The times come from the grid and not from the options, so a run cut to whole steps reports
    // its real end.
    std::fprintf(out, "%s: %s from %s to %s s, output interval %s s\n", model.modelName.c_str(), kind.c_str(),
                 shortNumber(experiment.grid.start()).c_str(), shortNumber(experiment.grid.stop()).c_str(),
                 shortNumber(experiment.grid.interval()).c_str());

    if (!options.outputFile.empty()) std::fprintf(out, "results: %s\n", absolutePath(csvPath).c_str());
    if (!options.crossCheckDir.empty()) {
        const std::string prefix = options.crossCheckDir + "/" + stem(options.fmuPath);
        copyFile(csvPath, prefix + "_ref.csv");
        writeTextFile(prefix + "_ref.opt", formatOpt({experiment.grid.start(), experiment.grid.stop(),
                                                      experiment.grid.interval(), experiment.relativeTolerance}));
        std::string written = absolutePath(prefix + "_ref.csv") + ", " + absolutePath(prefix + "_ref.opt");
        if (inputs) {
            writeCsv(prefix + "_in.csv", tableAsResults(*inputs));
            written += ", " + absolutePath(prefix + "_in.csv");
        }
        std::fprintf(out, "cross-check files: %s\n", written.c_str());
    }
    if (!options.plotFile.empty()) {
        // The extra column is the time, which precedes the recorded variables.
        plotCsv(csvPath, options.plotFile, names.size() + 1, model.modelName, unpacked.path());
        std::fprintf(out, "plot: %s\n", absolutePath(options.plotFile).c_str());
    }

    if (results.rows() > 0) {
        const std::vector<double>& last = results.lastRow();
        std::string summary = "final: t = " + shortNumber(last[0]) + " s";
        for (size_t i = 0; i < names.size(); ++i) {
            // The row starts with the time, so variable i stands at i + 1.
            summary += ", " + names[i] + " = " + shortNumber(last[i + 1]);
            if (!experiment.recorded[i]->unit.empty()) summary += " " + experiment.recorded[i]->unit;
        }
        // Tested first, since such a stop may count as an early end as well and would then be
        // blamed on the FMU.
        if (stoppedOnNonFinite)
            summary += " (stopped at the first non-finite value)";
        else if (end.early)
            summary += " (the FMU ended the simulation early)";
        else if (results.sawNonFinite())
            summary += " (non-finite values from t = " + shortNumber(results.nonFiniteTime()) + " s)";
        std::fprintf(out, "%s\n", summary.c_str());
    }
    // Thrown last, so that the files, the plot and the summary exist even though the run counts as
    // failed.
    if (stoppedOnNonFinite) throw Failure(end.reason);
}
