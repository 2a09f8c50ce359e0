// `fmu-simulator check`: an FMU run as its reference results were made and
// compared with them.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "simulator/cli/simulator.h"
#include "simulator/files/archive.h"
#include "simulator/files/compare.h"
#include "simulator/files/references.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/fmu_instance.h"

namespace {

// The value the default experiment gives where it is the reference's, to the
// last bit: the reference's times are the shortest texts of the run's own.
double asDefault(double value, const std::optional<double>& given, double scale) {
    if (given && std::fabs(*given - value) <= 1e-9 * scale) return *given;
    return value;
}

// Output at the reference's own times: from its first time to its last, at
// the step between its first two distinct times; a reference of one time
// keeps the default experiment.
void referenceGrid(const InputTable& reference, const ModelDescription& model, Options& options) {
    if (reference.rows() == 0) return;
    const double start = reference.time(0);
    const double stop = reference.time(reference.rows() - 1);
    if (!(stop > start)) return;
    double step = 0;
    for (size_t row = 1; row < reference.rows() && step == 0; ++row)
        step = reference.time(row) - reference.time(row - 1);
    const double scale = std::max({std::fabs(start), std::fabs(stop), stop - start});
    options.startTime = asDefault(start, model.defaultStartTime, scale);
    options.stopTime = asDefault(stop, model.defaultStopTime, scale);
    options.outputInterval = asDefault(step, model.defaultStepSize, scale);
}

// One reference: the run and its comparison on out. True when every variable holds.
bool checkOne(const Options& options, const ReferenceFile& file, const InputTable& reference, FILE* out,
              const LogFile& logFile) {
    PreparedRun run;
    prepareRun(options, run);
    const ModelDescription& model = run.model;
    Experiment& experiment = run.experiment;
    for (const ScalarVariable* variable : referenceVariables(model, reference, file.name))
        if (std::find(experiment.recorded.begin(), experiment.recorded.end(), variable) == experiment.recorded.end())
            experiment.recorded.push_back(variable);
    std::vector<std::string> names;
    for (const ScalarVariable* variable : experiment.recorded) names.push_back(variable->name);
    ResultRecorder results(names, "", {.warnings = stderr}, columnTypes(experiment.recorded));
    results.keepRows();
    std::fprintf(out, "%s: %s from %s to %s s, output interval %s s, against %s\n", model.modelName.c_str(),
                 kindOf(run.modelExchange, options.solver).c_str(), shortNumber(experiment.grid.start()).c_str(),
                 shortNumber(experiment.grid.stop()).c_str(), shortNumber(experiment.grid.interval()).c_str(),
                 file.name.c_str());
    std::fflush(out);
    RunEnd end;
    {
        const std::unique_ptr<FmuInstance> fmu =
            openFmu(run.libraryPath, run.libraryName, model, options.loggingOn, options.logFmiCalls, logFile.sink());
        end = simulate(*fmu, model, experiment, results);
    }
    results.finish();
    if (end.early) std::fprintf(stderr, "note: %s\n", end.reason.c_str());
    const Tolerance tolerance{options.compareRelative, options.compareAbsolute};
    const std::vector<Deviation> deviations = compareResults(results.keptResults(), reference, tolerance, file.name);
    std::fputs(formatComparison(deviations, tolerance, file.name).c_str(), out);
    return std::all_of(deviations.begin(), deviations.end(), [](const Deviation& d) { return d.within(); });
}

}  // namespace

int runCheck(const Options& options, FILE* out) {
    const LogFile logFile(options);
    // Everything the check needs is read before anything is unpacked or run:
    // a reference that cannot be compared ends it at once.
    const UnpackLimits limits{options.maxUnpackedBytes, options.maxArchiveEntries};
    const std::vector<ReferenceFile> files =
        referenceFiles(readArchiveEntries(options.fmuPath, kReferenceFolder, limits));
    const std::map<std::string, std::string> description =
        readArchiveEntries(options.fmuPath, "modelDescription.xml", limits);
    const auto text = description.find("modelDescription.xml");
    if (text == description.end()) throw Failure(options.fmuPath + " has no modelDescription.xml");
    const ModelDescription model = parseModelDescription(text->second, "modelDescription.xml");
    // A column that names no variable is kept as text, so that its name, not a cell, is what is wrong.
    const InputTable::TextColumns modelText = textColumnsOf(model);
    const InputTable::TextColumns textColumns = [&](const std::string& name) {
        return model.find(name) == nullptr || modelText(name);
    };
    std::vector<InputTable> references;
    for (const ReferenceFile& file : files) {
        references.push_back(parseReference(file.content, file.name, textColumns));
        referenceVariables(model, references.back(), file.name);
    }
    bool held = true;
    for (size_t i = 0; i < files.size(); ++i) {
        // Its default experiment, no input, co-simulation where the FMU offers it.
        Options run;
        run.fmuPath = options.fmuPath;
        run.loggingOn = options.loggingOn;
        run.logFmiCalls = options.logFmiCalls;
        run.quiet = options.quiet;
        run.maxUnpackedBytes = options.maxUnpackedBytes;
        run.maxArchiveEntries = options.maxArchiveEntries;
        run.compareRelative = options.compareRelative;
        run.compareAbsolute = options.compareAbsolute;
        referenceGrid(references[i], model, run);
        held = checkOne(run, files[i], references[i], out, logFile) && held;
    }
    return held ? 0 : 1;
}
