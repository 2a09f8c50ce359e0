/*
 * Takes one FMU from the command line's options to a finished run: unpacks it, chooses its
 * interface, builds the experiment, simulates, then writes the report, final state, cross-check
 * files, plot and comparison. prepareRun fills a PreparedRun, and runSimulator adds what a single
 * run needs besides: states, reference, recorder and progress line. The experiment points into the
 * same PreparedRun, at its model's variables and its input table, so that object has to stay in
 * place while the experiment is used. Plots and cross-check files are made from a CSV on disk, so
 * they come after the recorder is finished. Systems and sweeps are handed on before any of this
 * starts.
 */
#include "simulator/cli/simulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "simulator/cli/progress.h"
#include "simulator/files/compare.h"
#include "simulator/files/results.h"
#include "simulator/files/state_file.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/time_grid.h"
#include "simulator/sweep/cluster.h"
#include "simulator/system/plan.h"

// realpath resolves only what exists, so callers ask for the path after the file is written; on
// failure the path comes back as it was given.
std::string absolutePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

namespace {

// The file name without its folders and its last extension.
std::string stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last dot counts, and not one in first place: "dir/a.b.fmu" gives "a.b", while
    // ".fmu" stays ".fmu".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// "Int64 array" or "String": what a variable holds, for messages.
std::string holds(const ScalarVariable& variable) {
    return std::string(typeName(variable.type)) + (variable.isArray() ? " array" : "");
}

// Without --output-variable, outputs that do not fit a cell are left out with a warning; a
// variable asked for by name is an error instead. The pointers lead into model.variables, so the
// model must outlive the list and that vector must not change.
std::vector<const ScalarVariable*> recordedVariables(const ModelDescription& model, const Options& options) {
    std::vector<const ScalarVariable*> recorded;
    if (options.outputVariables.empty()) {
        std::string left;
        for (const ScalarVariable& variable : model.variables) {
            if (variable.causality != "output") continue;
            if (cellRefusal(variable).empty())
                recorded.push_back(&variable);
            else
                left += (left.empty() ? "" : ", ") + variable.name + " (" + holds(variable) + ")";
        }
        if (!left.empty())
            std::fprintf(stderr, "warning: outputs a CSV cell cannot hold are not recorded: %s\n", left.c_str());
        return recorded;
    }
    // The order of the options becomes the order of the columns.
    for (const std::string& name : options.outputVariables) {
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr) throw UsageError("--output-variable: the model has no variable named '" + name + "'");
        const std::string refusal = cellRefusal(*variable);
        if (!refusal.empty()) throw UsageError("--output-variable: '" + name + "' is " + refusal);
        recorded.push_back(variable);
    }
    return recorded;
}

// A checkpoint needs both the FMU state calls and their serialized form.
void checkStateSupport(const PreparedRun& run, const std::string& option) {
    // The flags are declared for each interface separately, so run.modelExchange has to be settled
    // first: call this after prepareRun.
    const FmuInterface& interface = run.modelExchange ? run.model.modelExchange : run.model.coSimulation;
    const char* element = run.modelExchange ? "ModelExchange" : "CoSimulation";
    for (const auto& [flag, name] : {std::pair{interface.canGetAndSetFMUstate, "canGetAndSetFMUstate"},
                                     std::pair{interface.canSerializeFMUstate, "canSerializeFMUstate"}})
        if (!flag)
            throw Failure(option + ": the FMU cannot serialize its state: its <" + element + "> does not declare " +
                          name + "=\"true\"");
}

}  // namespace

std::string labelOf(const ScalarVariable& variable) { return withUnit(variable.name, variable.unit); }

// Without a log file file_ stays null, which makes sink() give stderr and leaves the destructor
// nothing to close.
LogFile::LogFile(const Options& options, const std::string& suffix) {
    if (options.logFile.empty()) return;
    const std::string path = options.logFile + suffix;
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOLBF, 0);  // what was logged survives a crash of the FMU
}

LogFile::~LogFile() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string kindOf(bool modelExchange, Solver solver) {
    return modelExchange ? (solver == Solver::Euler ? "Model Exchange with Euler" : "Model Exchange with CVODE")
                         : "co-simulation";
}

// Each value falls back from the option to the model's default experiment to a built-in one. With
// neither given and start = 2, the run stops at 3 and the interval is 1/500 = 0.002 s.
TimeGrid runGrid(const Options& options, const ModelDescription& model, bool modelExchange, double start) {
    const double stop = options.stopTime.value_or(model.defaultStopTime.value_or(start + 1.0));
    // Written as a negation so that a NaN is refused as well as a stop time at or before the
    // start.
    if (!(stop > start))
        throw UsageError("the stop time " + shortNumber(stop) + " is not after the start time " + shortNumber(start));
    const double interval = options.outputInterval.value_or(model.defaultStepSize.value_or((stop - start) / 500.0));
    TimeGrid grid(start, stop, interval, options.maxOutputPoints);
    // Concerns co-simulation alone, where the master's step is the output interval. From 0 to 1 s
    // by 0.3 s the last step would be 0.1 s; with whole steps only, the run ends at 0.9 s.
    if (!modelExchange && !model.coSimulation.canHandleVariableCommunicationStepSize && grid.lastStepShort()) {
        grid = grid.wholeStepsOnly();
        std::fprintf(stderr,
                     "warning: the output interval does not divide the run and the FMU cannot shorten a "
                     "communication step: the run ends at t = %s s instead of %s s\n",
                     shortNumber(grid.stop()).c_str(), shortNumber(stop).c_str());
    }
    return grid;
}

// Expects a fresh PreparedRun: some members are only set when they differ from their initial
// value. The order matters, since the interface decides the library and the grid, and the model
// must be complete before variables are pointed at. Do not copy or move run afterwards, as
// experiment.inputs would still point into the old object.
void prepareRun(const Options& options, PreparedRun& run, std::optional<double> start) {
    run.unpacked = std::make_unique<TempDir>("fmu-simulator-");
    run.unpacked->removeOnSignals();
    unpackArchive(options.fmuPath, run.unpacked->path(), {options.maxUnpackedBytes, options.maxArchiveEntries});
    run.model = readModelDescription(run.unpacked->path() + "/modelDescription.xml");
    // Needs the model writable, so it comes before the start values, recorded variables and input
    // bindings are derived from it.
    applyStructuralParameters(run.model, options.startValues);
    const ModelDescription& model = run.model;

    // What the simulator does not run is refused before anything is loaded.
    if (!model.modelExchange.present && !model.coSimulation.present)
        throw Failure("the FMU offers only scheduled execution, which the simulator does not run");
    if (model.clocks > 0)
        throw Failure("the FMU has " + std::to_string(model.clocks) + (model.clocks == 1 ? " clock" : " clocks") +
                      ", which the simulator does not run");
    // By default co-simulation wins when the FMU offers both interfaces, and Model Exchange is
    // taken only when it is the sole one. The CoSimulation case leaves modelExchange at its
    // initial false.
    switch (options.interfaceType) {
        case InterfaceType::Default:
            run.modelExchange = !model.coSimulation.present;
            break;
        case InterfaceType::CoSimulation:
            if (!model.coSimulation.present) throw Failure("the FMU does not support co-simulation");
            break;
        case InterfaceType::ModelExchange:
            if (!model.modelExchange.present) throw Failure("the FMU does not support Model Exchange");
            run.modelExchange = true;
            break;
    }
    const FmuInterface& interface = run.modelExchange ? model.modelExchange : model.coSimulation;
    // FMI 3.0 names the platform's folder by its tuple.
    const std::string platform = model.majorVersion >= 3 ? "x86_64-linux" : "linux64";
    // Relative to the unpacked folder, for messages; libraryPath is the one to open.
    run.libraryName = "binaries/" + platform + "/" + interface.modelIdentifier + ".so";
    run.libraryPath = run.unpacked->path() + "/" + run.libraryName;
    struct stat info;
    // Only the existence of the file matters here; info is not read. Checking now gives a message
    // that names the platform rather than a loader's error.
    if (::stat(run.libraryPath.c_str(), &info) != 0)
        throw Failure("the FMU has no binary for " + platform + ": " + run.libraryName);

    Experiment& experiment = run.experiment;
    experiment.modelExchange = run.modelExchange;
    // The start time is the caller's if given, then the option's, then the model's default, then
    // 0.
    experiment.grid = runGrid(options, model, run.modelExchange,
                              start.value_or(options.startTime.value_or(model.defaultStartTime.value_or(0.0))));
    experiment.relativeTolerance = options.relativeTolerance.value_or(model.defaultTolerance.value_or(1e-6));
    experiment.solver = options.solver;
    experiment.interpolation = options.interpolation;
    experiment.startValues = resolveStartValues(model, options.startValues);
    experiment.recorded = recordedVariables(model, options);
    experiment.maxEvents = options.maxEvents;
    experiment.unpackedDir = absolutePath(run.unpacked->path());
    if (!options.inputFile.empty()) {
        // The table is kept in run because the experiment holds just a pointer to it. The model is
        // passed along to tell which columns are text.
        run.inputs = InputTable::read(options.inputFile, InputTable::Cells::Inputs, textColumnsOf(model));
        experiment.inputs = &*run.inputs;
        experiment.inputSource = options.inputFile;
        experiment.inputBindings = bindInputs(model, *run.inputs, options.inputFile);
    }
}

namespace {

// The axis text for several variables: their common unit, if they share one.
std::string panelLabel(const std::vector<const ScalarVariable*>& variables, const std::string& many) {
    // A single variable is labelled by its own name. Several in K give "outputs [K]", whereas K
    // mixed with Pa gives plain "outputs", as no one unit would be true for the axis.
    if (variables.size() == 1) return labelOf(*variables[0]);
    for (const ScalarVariable* variable : variables)
        if (variable->unit != variables[0]->unit) return many;
    return withUnit(many, variables.empty() ? "" : variables[0]->unit);
}

}  // namespace

// Name and unit fall back separately: an independent variable without a unit keeps its name and
// gets "s".
std::string timeLabel(const ModelDescription& model) {
    const ScalarVariable* time = model.independent();
    return withUnit(time != nullptr ? time->name : "time", time != nullptr && !time->unit.empty() ? time->unit : "s");
}

// Writes the drawn columns to inputs.csv in the unpacked folder and returns curves that refer to
// that file by path, so the folder must last until the figure is drawn.
std::optional<PlotPanel> inputPanel(const PreparedRun& run) {
    const Experiment& experiment = run.experiment;
    if (experiment.inputs == nullptr || experiment.inputBindings.empty()) return std::nullopt;
    const std::string inputsPath = run.unpacked->path() + "/inputs.csv";
    // Only the columns of numbers are drawn, from a file of them alone.
    std::vector<size_t> drawn;
    for (const InputBinding& binding : experiment.inputBindings)
        if (cellKind(*binding.variable) != CellKind::Text) drawn.push_back(binding.column);
    const Results numbers = tableAsResults(*experiment.inputs, &drawn);
    writeCsv(inputsPath, numbers);
    PlotPanel panel;
    std::vector<const ScalarVariable*> variables;
    for (const InputBinding& binding : experiment.inputBindings) {
        if (cellKind(*binding.variable) == CellKind::Text) continue;
        // Dropping text columns shifts the others, so the column is looked up by name. The loop
        // has no end test: it relies on each drawn column's name being among numbers.names. With a
        // text column a before b, b is found at 0 and plotted from column 2, as the plot counts
        // from 1 and time comes first.
        size_t plotted = 0;
        while (numbers.names[plotted] != experiment.inputs->names()[binding.column]) ++plotted;
        variables.push_back(binding.variable);
        // A discrete input, and any under step interpolation, holds its value until the next row.
        const bool steps = !isFloat(binding.variable->type) || binding.variable->variability != "continuous" ||
                           experiment.interpolation == Interpolation::Step;
        panel.curves.push_back({inputsPath, 1, plotted + 2, {}, labelOf(*binding.variable), steps});
    }
    // Reached with bindings to text variables alone: a panel without curves is not returned.
    if (variables.empty()) return std::nullopt;
    panel.yLabel = panelLabel(variables, "inputs");
    return panel;
}

Figure runFigure(const PreparedRun& run, const std::string& csvPath, const std::string& title) {
    const Experiment& experiment = run.experiment;
    Figure figure;
    figure.title = title;
    figure.xLabel = timeLabel(run.model);
    figure.xMin = experiment.grid.start();
    figure.xMax = experiment.grid.stop();
    // Panels are kept in drawing order, so the inputs go in before the outputs.
    if (std::optional<PlotPanel> inputs = inputPanel(run)) figure.panels.push_back(*inputs);
    // Only scalar numbers are drawn; where the results hold other cells, from
    // a copy of the columns of numbers alone.
    std::vector<size_t> drawn;
    std::vector<const ScalarVariable*> variables;
    for (size_t i = 0; i < experiment.recorded.size(); ++i) {
        if (cellKind(*experiment.recorded[i]) == CellKind::Text) continue;
        // Here columns count from 0 with time as column 0, so recorded variable i is column i + 1.
        drawn.push_back(i + 1);
        variables.push_back(experiment.recorded[i]);
    }
    std::string dataPath = csvPath;
    // After the copy, the columns stand in the same order as variables, which keeps i + 2 right
    // below. With x, a text s and y recorded, drawn is {1, 3}, the copy holds time, x, y, and y
    // with i = 1 is read from column 3. Without a copy the two orders agree already.
    if (drawn.size() != experiment.recorded.size()) {
        dataPath = run.unpacked->path() + "/plotted.csv";
        copyCsvColumns(csvPath, dataPath, drawn);
    }
    PlotPanel outputs;
    for (size_t i = 0; i < variables.size(); ++i) {
        const ScalarVariable& variable = *variables[i];
        // A discrete value holds between rows; a continuous one's jump at an
        // event is the line between its two rows at the event's time.
        const bool steps = !isFloat(variable.type) || variable.variability != "continuous";
        outputs.curves.push_back({dataPath, 1, i + 2, {}, labelOf(variable), steps});
    }
    outputs.yLabel = panelLabel(variables, "outputs");
    // Alone, the outputs need no extra weight; below an inputs panel they are given 2.
    outputs.weight = figure.panels.empty() ? 1 : 2;
    figure.panels.push_back(outputs);
    return figure;
}

// One entry per recorded variable in the same order, because the recorder pairs types with names
// by position.
std::vector<ColumnType> columnTypes(const std::vector<const ScalarVariable*>& recorded) {
    std::vector<ColumnType> types;
    for (const ScalarVariable* variable : recorded) types.push_back({variable->type, variable->isArray(), variable});
    return types;
}

// Membership is tested by address, not by name, so recorded must point into this same model;
// pointers into a copy would match nothing and parameters would be listed twice.
std::vector<const ScalarVariable*> unrecordedParameters(const ModelDescription& model,
                                                        const std::vector<const ScalarVariable*>& recorded) {
    std::vector<const ScalarVariable*> found;
    for (const ScalarVariable& variable : model.variables) {
        const bool kept =
            variable.variability == "constant" || variable.variability == "fixed" || variable.variability == "tunable";
        const bool numbers = variable.type != VariableType::String && variable.type != VariableType::Binary &&
                             variable.type != VariableType::Clock && !variable.clocked;
        if (kept && numbers && std::find(recorded.begin(), recorded.end(), &variable) == recorded.end())
            found.push_back(&variable);
    }
    return found;
}

std::string notPlotted(const std::vector<const ScalarVariable*>& recorded) {
    std::string left;
    for (const ScalarVariable* variable : recorded)
        if (cellKind(*variable) == CellKind::Text)
            left += (left.empty() ? "" : ", ") + variable->name + " (" + holds(*variable) + ")";
    return left;
}

// Reads what it can before the simulation, runs the FMU in an inner block, and reports afterwards.
// The report, files and plot come before the verdicts, so a run stopped at a non-finite value or a
// failed comparison still leaves its output behind.
int runSimulator(const Options& options, FILE* out) {
    // Comes before the check of coSimulated, whose component names make sense for a system and are
    // refused for a single FMU.
    if (ssp::isSystemPath(options.fmuPath)) return runSystem(options, out);
    if (!options.coSimulated.empty())
        throw UsageError("--interface-type " + options.coSimulated.front() + "=cs names a component of a system");
    if (!options.sweeps.empty()) {
        runSweep(options, out);
        return 0;
    }
    if (!options.plotFile.empty()) plotTerminal(options.plotFile);
    const LogFile logFile(options);
    std::vector<char> initialState;
    // Held in this function's scope because the experiment later keeps a pointer to it for the
    // whole run.
    if (!options.initialStateFile.empty()) initialState = readStateFile(options.initialStateFile);
    PreparedRun run;
    prepareRun(options, run);
    const ModelDescription& model = run.model;
    Experiment& experiment = run.experiment;
    // Read once the model tells which of its columns hold text.
    std::optional<InputTable> reference;
    // Done before the recorder exists, since the reference can add variables to be recorded.
    if (!options.compareFile.empty()) reference = readReference(options.compareFile, textColumnsOf(model));
    if (!options.initialStateFile.empty()) checkStateSupport(run, "--initial-state-file");
    if (!options.finalStateFile.empty()) checkStateSupport(run, "--final-state-file");
    if (reference) {
        // Every variable of the reference is compared, recorded or not.
        for (const ScalarVariable* variable : referenceVariables(model, *reference, options.compareFile)) {
            if (std::find(experiment.recorded.begin(), experiment.recorded.end(), variable) ==
                experiment.recorded.end())
                experiment.recorded.push_back(variable);
        }
    }

    // The rows go straight into one CSV: the output file, or one of ours when
    // only the plot or the cross-check files need them (beside a .mat file too).
    const bool mat = outputFormatOf(options) == OutputFormat::Mat;
    // In the CSV format this is the output file itself. For a .mat file it stays empty unless a
    // plot or cross-check files are wanted, and then it names a CSV in the unpacked folder, which
    // goes away with it.
    std::string csvPath = mat ? "" : options.outputFile;
    if (csvPath.empty() && (!options.plotFile.empty() || !options.crossCheckDir.empty()))
        csvPath = run.unpacked->path() + "/results.csv";
    std::vector<std::string> names;
    for (const ScalarVariable* variable : experiment.recorded) names.push_back(variable->name);
    // A .mat file also holds the parameters and constants; the recorded
    // variables shown, plotted and copied as cross-check results stay first.
    const size_t shown = experiment.recorded.size();
    // Appended at the end, so positions 0 to shown - 1 keep their meaning; names and recorded must
    // grow together.
    if (mat) {
        for (const ScalarVariable* variable : unrecordedParameters(model, experiment.recorded)) {
            experiment.recorded.push_back(variable);
            names.push_back(variable->name);
        }
    }
    // The first path is the file in the requested format, the last one the CSV for later steps; in
    // the CSV format they are the same path.
    ResultRecorder results(names, mat ? options.outputFile : csvPath,
                           {.stopOnNonFinite = options.stopOnNonFinite,
                            .warnings = stderr,
                            .header = options.plainHeader ? HeaderStyle::Plain : HeaderStyle::Quoted,
                            .format = mat ? OutputFormat::Mat : OutputFormat::Csv},
                           columnTypes(experiment.recorded), csvPath);
    // Has to be asked for before the run: the comparison at the end takes its rows from memory
    // through keptResults().
    if (reference) results.keepRows();
    std::vector<char> finalState;

    // Declared outside the block because the report needs it after the instance is gone.
    RunEnd end;
    {
        // logFile was created earlier in the function and so is destroyed later: its sink stays
        // open for as long as the instance can log.
        const std::unique_ptr<FmuInstance> instance =
            openFmu(run.libraryPath, run.libraryName, model, options.loggingOn, options.logFmiCalls, logFile.sink());
        FmuInstance& fmu = *instance;
        if (!options.initialStateFile.empty()) {
            // Set before stateTime is called, which is handed the experiment to find the state in.
            experiment.initialState = &initialState;
            experiment.initialStateSource = options.initialStateFile;
            // Unless told where to start, the run goes on from the time the state holds.
            if (!options.startTime) {
                // Replaces the grid made by prepareRun. A state at t = 5 s with --stop-time 10
                // runs from 5 to 10 s; an explicit start time leaves the first grid in force.
                const double start = stateTime(fmu, model, experiment);
                const double stop = options.stopTime.value_or(model.defaultStopTime.value_or(start + 1.0));
                // runGrid would refuse this too, but its message could not name the state file as
                // the source of the start time.
                if (!(stop > start))
                    throw UsageError("the state in " + options.initialStateFile + " holds t = " + shortNumber(start) +
                                     " s, which is not before the stop time " + shortNumber(stop) +
                                     " s; give a later --stop-time");
                experiment.grid = runGrid(options, model, run.modelExchange, start);
            }
        }
        if (!options.finalStateFile.empty()) experiment.finalState = &finalState;
        // A long run shows its simulated time on the terminal; the line goes before the report.
        StatusLine status(stderr, !options.quiet, launchFromEnvironment().launched);
        // Built only now because the state may have changed the grid, whose bounds it takes.
        RunProgress progress(status, experiment.grid.start(), experiment.grid.stop());
        // progress and status live in this block alone, so experiment.watch must not be used after
        // it.
        if (status.active()) experiment.watch = &progress;
        try {
            end = simulate(fmu, model, experiment, results);
            status.clear();
        } catch (const Failure&) {
            // Clears the line before the error travels on and is printed.
            status.clear();
            // What was recorded stays written; the run's error is the one to tell.
            try {
                results.finish();
            } catch (const Failure&) {
            }
            // The inner handler has ended by now, so this passes on the run's own failure and not
            // one from finish().
            throw;
        }
        if (fmu.leakedBlocks() > 0)
            std::fprintf(stderr, "warning: the FMU left %zu blocks allocated after fmi2FreeInstance\n",
                         fmu.leakedBlocks());
    }
    // Completes the files before they are copied, plotted or named in the report.
    results.finish();
    // Takes the parameters added for a .mat file off again, so the summary and the plot see only
    // the variables shown. The recorder keeps its full list of names.
    experiment.recorded.resize(shown);
    names.resize(shown);
    // This case is reported by the Failure near the end, so the note about an early end is held
    // back to avoid telling it twice.
    const bool stoppedOnNonFinite = options.stopOnNonFinite && results.sawNonFinite();
    if (end.early && !stoppedOnNonFinite) std::fprintf(stderr, "note: %s\n", end.reason.c_str());

    std::fprintf(out, "%s: %s from %s to %s s, output interval %s s\n", model.modelName.c_str(),
                 kindOf(run.modelExchange, options.solver).c_str(), shortNumber(experiment.grid.start()).c_str(),
                 shortNumber(experiment.grid.stop()).c_str(), shortNumber(experiment.grid.interval()).c_str());
    if (!options.initialStateFile.empty())
        std::fprintf(out, "continued from the state in %s\n", absolutePath(options.initialStateFile).c_str());

    if (!options.outputFile.empty()) std::fprintf(out, "results: %s\n", absolutePath(options.outputFile).c_str());
    // An empty buffer means the run delivered no state; then no file is written and no line claims
    // one.
    if (!options.finalStateFile.empty() && !finalState.empty()) {
        writeStateFile(options.finalStateFile, finalState);
        std::fprintf(out, "state at t = %s s: %s (%zu bytes)\n", shortestNumber(end.time).c_str(),
                     absolutePath(options.finalStateFile).c_str(), finalState.size());
    }
    if (!options.crossCheckDir.empty()) {
        const std::string prefix = options.crossCheckDir + "/" + stem(options.fmuPath);
        // The sizes differ only when parameters were appended for a .mat file. The CSV then has
        // extra columns behind the shown ones, so just columns 1 to shown are copied; a plain file
        // copy would include the extras.
        if (results.names().size() == shown) {
            copyFile(csvPath, prefix + "_ref.csv");
        } else {
            std::vector<size_t> columns;
            for (size_t column = 1; column <= shown; ++column) columns.push_back(column);
            copyCsvColumns(csvPath, prefix + "_ref.csv", columns);
        }
        writeTextFile(prefix + "_ref.opt", formatOpt({experiment.grid.start(), experiment.grid.stop(),
                                                      experiment.grid.interval(), experiment.relativeTolerance}));
        std::string written = absolutePath(prefix + "_ref.csv") + ", " + absolutePath(prefix + "_ref.opt");
        if (run.inputs) {
            // Writes the whole input table, including columns no variable is bound to and those of
            // text.
            writeCsv(prefix + "_in.csv", tableAsResults(*run.inputs));
            written += ", " + absolutePath(prefix + "_in.csv");
        }
        std::fprintf(out, "cross-check files: %s\n", written.c_str());
    }
    if (!options.plotFile.empty()) {
        if (names.empty()) throw Failure("nothing to plot: no variable was recorded");
        const std::string left = notPlotted(experiment.recorded);
        bool drawable = false;
        // One scalar number is enough to draw; the text variables beside it are then just named in
        // a note.
        for (const ScalarVariable* variable : experiment.recorded)
            drawable = drawable || cellKind(*variable) != CellKind::Text;
        if (!drawable) throw Failure("nothing to plot: the plot draws scalar numbers only, not " + left);
        if (!left.empty()) std::fprintf(stderr, "note: the plot draws scalar numbers only, not %s\n", left.c_str());
        drawFigure(runFigure(run, csvPath, model.modelName + ": " + kindOf(run.modelExchange, options.solver)),
                   options.plotFile, run.unpacked->path());
        std::fprintf(out, "plot: %s\n", absolutePath(options.plotFile).c_str());
    }

    // A run that recorded no row has no last values, so the line is left out.
    if (results.rows() > 0) {
        // Entry 0 is the time, whereas lastValueText counts the variables alone: names[i] goes
        // with lastValueText(i), without an offset.
        const std::vector<double>& last = results.lastRow();
        std::string summary = "final: t = " + shortNumber(last[0]) + " s";
        for (size_t i = 0; i < names.size(); ++i) {
            summary += ", " + names[i] + " = " + results.lastValueText(i);
            if (!experiment.recorded[i]->unit.empty()) summary += " " + experiment.recorded[i]->unit;
        }
        // The cases overlap, so the order decides: stopping at a non-finite value may also count
        // as an early end, and the more exact reason is tested first.
        if (stoppedOnNonFinite)
            summary += " (stopped at the first non-finite value)";
        else if (end.early)
            summary += " (the FMU ended the simulation early)";
        else if (results.sawNonFinite())
            summary += " (non-finite values from t = " + shortNumber(results.nonFiniteTime()) + " s)";
        std::fprintf(out, "%s\n", summary.c_str());
    }
    // Thrown after the report and files are out. It also skips the comparison, which would face an
    // incomplete run.
    if (stoppedOnNonFinite) throw Failure(end.reason);

    if (!reference) return 0;
    const Results ours = results.keptResults();
    const Tolerance tolerance{options.compareRelative, options.compareAbsolute};
    const std::vector<Deviation> deviations = compareResults(ours, *reference, tolerance, options.compareFile);
    std::fputs(formatComparison(deviations, tolerance, options.compareFile).c_str(), out);
    // One value outside the tolerance is enough for exit code 1; the full comparison has been
    // printed by then.
    for (const Deviation& deviation : deviations)
        if (!deviation.within()) return 1;
    return 0;
}
