#include "simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "archive.h"
#include "failure.h"
#include "file_uri.h"
#include "fmu_instance.h"
#include "model_description.h"
#include "plot.h"
#include "results.h"
#include "simulation.h"

namespace {

std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

// The file name without its folders and its last extension.
std::string stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string shortNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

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

void runSimulator(const Options& options, FILE* out) {
    if (!options.plotFile.empty()) plotTerminal(options.plotFile);

    TempDir unpacked("fmu-simulator-");
    unpackArchive(options.fmuPath, unpacked.path());
    const ModelDescription model = readModelDescription(unpacked.path() + "/modelDescription.xml");

    bool modelExchange = false;
    switch (options.interfaceType) {
        case InterfaceType::Default:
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
    const FmuInterface& interface = modelExchange ? model.modelExchange : model.coSimulation;
    const std::string libraryName = "binaries/linux64/" + interface.modelIdentifier + ".so";
    const std::string libraryPath = unpacked.path() + "/" + libraryName;
    struct stat info;
    if (::stat(libraryPath.c_str(), &info) != 0) throw Failure("the FMU has no binary for linux64: " + libraryName);

    Experiment experiment;
    experiment.modelExchange = modelExchange;
    experiment.startTime = options.startTime.value_or(model.defaultStartTime.value_or(0.0));
    experiment.stopTime = options.stopTime.value_or(model.defaultStopTime.value_or(experiment.startTime + 1.0));
    if (!(experiment.stopTime > experiment.startTime))
        throw UsageError("the stop time " + shortNumber(experiment.stopTime) + " is not after the start time " +
                         shortNumber(experiment.startTime));
    experiment.outputInterval = options.outputInterval.value_or(
        model.defaultStepSize.value_or((experiment.stopTime - experiment.startTime) / 500.0));
    if (!(experiment.outputInterval > 0)) throw UsageError("the output interval must be positive");
    experiment.relativeTolerance = options.relativeTolerance.value_or(model.defaultTolerance.value_or(1e-6));
    experiment.solver = options.solver;
    experiment.interpolation = options.interpolation;
    experiment.startValues = resolveStartValues(model, options.startValues);
    experiment.recorded = recordedVariables(model, options);
    experiment.resourceLocation = fileUriFromPath(absolutePath(unpacked.path()) + "/resources");

    std::optional<InputTable> inputs;
    if (!options.inputFile.empty()) {
        inputs = InputTable::read(options.inputFile);
        experiment.inputs = &*inputs;
        experiment.inputBindings = bindInputs(model, *inputs, options.inputFile);
    }

    FmuInstance fmu(libraryPath, libraryName, model, options.loggingOn, options.logFmiCalls);
    const Results results = simulate(fmu, model, experiment);
    if (fmu.leakedBlocks() > 0)
        std::fprintf(stderr, "warning: the FMU left %zu blocks allocated after fmi2FreeInstance\n", fmu.leakedBlocks());

    const std::string kind =
        modelExchange ? (options.solver == Solver::Euler ? "Model Exchange with Euler" : "Model Exchange with CVODE")
                      : "co-simulation";
    std::fprintf(out, "%s: %s from %s to %s s, output interval %s s\n", model.modelName.c_str(), kind.c_str(),
                 shortNumber(experiment.startTime).c_str(), shortNumber(experiment.stopTime).c_str(),
                 shortNumber(experiment.outputInterval).c_str());

    std::string csvPath = options.outputFile;
    if (!csvPath.empty()) {
        writeCsv(csvPath, results);
        std::fprintf(out, "results: %s\n", absolutePath(csvPath).c_str());
    }
    if (!options.crossCheckDir.empty()) {
        const std::string prefix = options.crossCheckDir + "/" + stem(options.fmuPath);
        writeCsv(prefix + "_ref.csv", results);
        writeTextFile(prefix + "_ref.opt", formatOpt({experiment.startTime, experiment.stopTime,
                                                      experiment.outputInterval, experiment.relativeTolerance}));
        std::string written = absolutePath(prefix + "_ref.csv") + ", " + absolutePath(prefix + "_ref.opt");
        if (inputs) {
            writeCsv(prefix + "_in.csv", tableAsResults(*inputs));
            written += ", " + absolutePath(prefix + "_in.csv");
        }
        std::fprintf(out, "cross-check files: %s\n", written.c_str());
    }
    if (!options.plotFile.empty()) {
        if (csvPath.empty()) {
            csvPath = unpacked.path() + "/results.csv";
            writeCsv(csvPath, results);
        }
        plotCsv(csvPath, options.plotFile, results.names.size() + 1, model.modelName, unpacked.path());
        std::fprintf(out, "plot: %s\n", absolutePath(options.plotFile).c_str());
    }

    if (results.rows.empty()) return;
    const std::vector<double>& last = results.rows.back();
    std::string summary = "final: t = " + shortNumber(last[0]) + " s";
    for (size_t i = 0; i < results.names.size(); ++i) {
        summary += ", " + results.names[i] + " = " + shortNumber(last[i + 1]);
        if (!experiment.recorded[i]->unit.empty()) summary += " " + experiment.recorded[i]->unit;
    }
    if (last[0] < experiment.stopTime) summary += " (the FMU ended the simulation early)";
    std::fprintf(out, "%s\n", summary.c_str());
}
