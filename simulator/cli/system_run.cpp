// `fmu-simulator SYSTEM.ssp`: a system of FMUs from the options to the files
// it writes, with the same options as one FMU where they make sense. Names
// are relative to the root system: its own connectors by their names, an
// element's variables as `element.name`, nested ones as `sub.element.name`.
#include <algorithm>
#include <cmath>
#include <limits>

#include "simulator/cli/progress.h"
#include "simulator/cli/simulator.h"
#include "simulator/files/compare.h"
#include "simulator/files/plot.h"
#include "simulator/master/integrated.h"
#include "simulator/master/master.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/sweep/cluster.h"
#include "simulator/system/system_info.h"

namespace {

// The endpoint a name gives: a root connector, else a component's variable.
std::optional<ssp::Endpoint> findSignal(const ssp::Plan& plan, const std::string& name) {
    ssp::Endpoint endpoint;
    if (const ssp::RootConnector* connector = plan.rootConnector(name)) {
        endpoint.root = true;
        endpoint.connector = static_cast<size_t>(connector - plan.rootConnectors.data());
        return endpoint;
    }
    const std::vector<std::pair<size_t, size_t>> found = plan.variablesNamed(name);
    if (found.empty()) return std::nullopt;
    endpoint.component = found.front().first;
    endpoint.variable = found.front().second;
    return endpoint;
}

// Every --start-value resolved: a value for each variable the name gives
// (several where names pun), or for a root parameter or input connector.
std::vector<ssp::SystemStart> systemStarts(const ssp::Plan& plan, const std::vector<StartValue>& values) {
    std::vector<ssp::SystemStart> starts;
    for (const StartValue& start : values) {
        const std::string what = "--start-value " + start.name;
        if (const ssp::RootConnector* connector = plan.rootConnector(start.name)) {
            if (connector->kind != ssp::Kind::Parameter && connector->kind != ssp::Kind::Input &&
                connector->kind != ssp::Kind::StructuralParameter)
                throw UsageError("--start-value: '" + start.name + "' is an " + std::string(kindName(connector->kind)) +
                                 " connector of the system, which takes no value");
            ssp::SystemStart s;
            s.target.root = true;
            s.target.connector = static_cast<size_t>(connector - plan.rootConnectors.data());
            parseValues(connector->type, connector->name, start.value, 1, what, s.values);
            starts.push_back(std::move(s));
            continue;
        }
        const std::vector<std::pair<size_t, size_t>> found = plan.variablesNamed(start.name);
        if (found.empty())
            throw UsageError("--start-value: the system has no variable or connector named '" + start.name + "'");
        for (const auto& [component, position] : found) {
            const ssp::PlanComponent& c = plan.components[component];
            const ScalarVariable& variable = c.model.variables[position];
            const std::string initial = effectiveInitial(variable, c.fmiVersion);
            const bool input = variable.causality == "input";
            if (variable.variability == "constant" || variable.causality == "independent" ||
                (!input && initial != "exact" && initial != "approx"))
                throw UsageError("--start-value: '" + start.name + "' cannot be set (causality " + variable.causality +
                                 ", variability " + variable.variability +
                                 (initial.empty() ? "" : ", initial " + initial) + ")");
            ssp::SystemStart s;
            s.target.component = component;
            s.target.variable = position;
            s.phase = variable.causality == "structuralParameter" ? ssp::Phase::Configuration
                      : input                                     ? ssp::Phase::DuringInitialization
                                                                  : ssp::Phase::BeforeInitialization;
            parseValues(variable, start.value, variable.size, what, s.values);
            starts.push_back(std::move(s));
        }
    }
    return starts;
}

// The recorded signals: those named, else the root system's outputs, else
// every component's outputs.
std::vector<ssp::Endpoint> recordedSignals(const ssp::Plan& plan, const Options& options) {
    std::vector<ssp::Endpoint> recorded;
    if (!options.outputVariables.empty()) {
        for (const std::string& name : options.outputVariables) {
            const std::optional<ssp::Endpoint> endpoint = findSignal(plan, name);
            if (!endpoint)
                throw UsageError("--output-variable: the system has no variable or connector named '" + name + "'");
            const std::string refusal = cellRefusal(ssp::endpointVariable(plan, *endpoint));
            if (!refusal.empty()) throw UsageError("--output-variable: '" + name + "' is " + refusal);
            recorded.push_back(*endpoint);
        }
        return recorded;
    }
    for (size_t i = 0; i < plan.rootConnectors.size(); ++i) {
        if (plan.rootConnectors[i].kind != ssp::Kind::Output) continue;
        ssp::Endpoint endpoint;
        endpoint.root = true;
        endpoint.connector = i;
        recorded.push_back(endpoint);
    }
    if (recorded.empty()) {
        for (size_t c = 0; c < plan.components.size(); ++c)
            for (size_t v = 0; v < plan.components[c].model.variables.size(); ++v) {
                if (plan.components[c].model.variables[v].causality != "output") continue;
                ssp::Endpoint endpoint;
                endpoint.component = c;
                endpoint.variable = v;
                recorded.push_back(endpoint);
            }
    }
    std::string left;
    std::vector<ssp::Endpoint> kept;
    for (const ssp::Endpoint& endpoint : recorded) {
        const ScalarVariable variable = ssp::endpointVariable(plan, endpoint);
        if (cellRefusal(variable).empty())
            kept.push_back(endpoint);
        else
            left += (left.empty() ? "" : ", ") + variable.name;
    }
    if (!left.empty())
        std::fprintf(stderr, "warning: outputs a CSV cell cannot hold are not recorded: %s\n", left.c_str());
    return kept;
}

bool sameEndpoint(const ssp::Endpoint& a, const ssp::Endpoint& b) {
    return a.root == b.root &&
           (a.root ? a.connector == b.connector : a.component == b.component && a.variable == b.variable);
}

}  // namespace

void runSystemInfo(const Options& options, FILE* out) {
    const ssp::Plan plan = ssp::readPlan(options.fmuPath, {options.maxUnpackedBytes, options.maxArchiveEntries});
    const ssp::Schedule schedule = ssp::makeSchedule(plan, ssp::MasterAlgorithm::GaussSeidel);
    std::string evaluation = ssp::formatSchedule(plan, schedule);
    // How --interface-type me would run it, where a component offers Model Exchange.
    bool modelExchange = false;
    for (const ssp::PlanComponent& component : plan.components)
        modelExchange = modelExchange || component.model.modelExchange.present;
    if (modelExchange) evaluation += ssp::formatIntegratedSchedule(plan, ssp::makeIntegratedSchedule(plan, {}));
    std::fputs(ssp::formatSystemInfo(plan, evaluation).c_str(), out);
}

int runSystem(const Options& options, FILE* out) {
    for (const auto& [given, name] : {std::pair{!options.sweeps.empty(), "--sweep"},
                                      std::pair{!options.initialStateFile.empty(), "--initial-state-file"},
                                      std::pair{!options.finalStateFile.empty(), "--final-state-file"},
                                      std::pair{!options.crossCheckDir.empty(), "--cross-check"}})
        if (given) throw UsageError(std::string(name) + " does not run a system yet");
    const bool integrated = options.interfaceType == InterfaceType::ModelExchange;
    if (!options.coSimulated.empty() && !integrated)
        throw UsageError("--interface-type " + options.coSimulated.front() +
                         "=cs needs --interface-type me: without it every component runs as co-simulation");
    if (!options.plotFile.empty()) plotTerminal(options.plotFile);
    const LogFile logFile(options);
    const ssp::Plan plan = ssp::readPlan(options.fmuPath, {options.maxUnpackedBytes, options.maxArchiveEntries});
    for (const std::string& warning : plan.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());

    ssp::SystemExperiment experiment;
    experiment.schedule =
        ssp::makeSchedule(plan, options.jacobi ? ssp::MasterAlgorithm::Jacobi : ssp::MasterAlgorithm::GaussSeidel);
    ssp::IntegratedExperiment integratedExperiment;
    if (integrated) {
        integratedExperiment.schedule = ssp::makeIntegratedSchedule(plan, options.coSimulated);
        if (!integratedExperiment.schedule.refusals.empty())
            throw Failure(integratedExperiment.schedule.refusals.front());
        for (const std::string& warning : integratedExperiment.schedule.warnings)
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
    } else if (!experiment.schedule.refusals.empty()) {
        throw Failure(experiment.schedule.refusals.front());
    }
    size_t integratedCount = 0;
    for (bool on : integratedExperiment.schedule.integrated) integratedCount += on ? 1 : 0;

    // The communication step: the option, else the annotations, else the
    // smallest of the FMUs' default steps, else a 500th of the run.
    const double start = options.startTime.value_or(plan.experiment.startTime.value_or(0.0));
    const double stop = options.stopTime.value_or(plan.experiment.stopTime.value_or(start + 1.0));
    if (!(stop > start))
        throw UsageError("the stop time " + shortNumber(stop) + " is not after the start time " + shortNumber(start));
    std::optional<double> step = options.outputInterval;
    if (!step) step = plan.experiment.stepSize;
    bool everyStepVaries = true;
    for (const ssp::PlanComponent& component : plan.components) {
        const bool stepped =
            !integrated ||
            !integratedExperiment.schedule.integrated[static_cast<size_t>(&component - plan.components.data())];
        everyStepVaries =
            everyStepVaries && (!stepped || component.model.coSimulation.canHandleVariableCommunicationStepSize);
        if (!options.outputInterval && !plan.experiment.stepSize && component.model.defaultStepSize &&
            *component.model.defaultStepSize > 0)
            step = std::min(step.value_or(std::numeric_limits<double>::infinity()), *component.model.defaultStepSize);
    }
    TimeGrid grid(start, stop, step.value_or((stop - start) / 500.0), options.maxOutputPoints);
    if (!everyStepVaries && grid.lastStepShort()) {
        grid = grid.wholeStepsOnly();
        std::fprintf(stderr,
                     "warning: the output interval does not divide the run and a component cannot shorten a "
                     "communication step: the run ends at t = %s s instead of %s s\n",
                     shortNumber(grid.stop()).c_str(), shortNumber(stop).c_str());
    }
    experiment.grid = grid;
    // As for one FMU: the option, else the smallest of the integrated FMUs' default tolerances, else 1e-6.
    std::optional<double> relative = options.relativeTolerance;
    for (size_t c = 0; integrated && !options.relativeTolerance && c < plan.components.size(); ++c) {
        const std::optional<double>& given = plan.components[c].model.defaultTolerance;
        if (integratedExperiment.schedule.integrated[c] && given && *given > 0)
            relative = std::min(relative.value_or(*given), *given);
    }
    experiment.relativeTolerance = relative.value_or(1e-6);
    experiment.interpolation = options.interpolation;
    experiment.startValues = systemStarts(plan, options.startValues);
    experiment.recorded = recordedSignals(plan, options);
    experiment.loggingOn = options.loggingOn;
    experiment.traceCalls = options.logFmiCalls;
    experiment.logSink = logFile.sink();

    std::optional<InputTable> inputs;
    if (!options.inputFile.empty()) {
        inputs = InputTable::read(options.inputFile, InputTable::Cells::Inputs);
        for (size_t column = 0; column < inputs->names().size(); ++column) {
            const std::string& name = inputs->names()[column];
            const ssp::RootConnector* connector = plan.rootConnector(name);
            if (connector == nullptr || connector->kind != ssp::Kind::Input)
                throw Failure(options.inputFile + ": column '" + name + "' is not an input connector of the system");
            if (connector->type == VariableType::String || connector->type == VariableType::Binary ||
                connector->type == VariableType::Clock)
                throw Failure(options.inputFile + ": column '" + name + "' feeds a " + typeName(connector->type) +
                              " connector, which an input file cannot");
            experiment.inputColumns.emplace_back(column, static_cast<size_t>(connector - plan.rootConnectors.data()));
        }
        experiment.inputs = &*inputs;
        experiment.inputSource = options.inputFile;
    }

    std::optional<InputTable> reference;
    if (!options.compareFile.empty()) {
        reference = readReference(options.compareFile);
        // Every variable of the reference is compared, recorded or not.
        for (const std::string& name : reference->names()) {
            const std::optional<ssp::Endpoint> endpoint = findSignal(plan, name);
            if (!endpoint)
                throw Failure(options.compareFile + ": the system has no variable or connector named '" + name + "'");
            bool have = false;
            for (const ssp::Endpoint& recorded : experiment.recorded) have = have || sameEndpoint(recorded, *endpoint);
            if (!have) experiment.recorded.push_back(*endpoint);
        }
    }

    std::vector<std::string> names;
    std::vector<ColumnType> types;
    std::vector<ScalarVariable> variables;
    for (const ssp::Endpoint& endpoint : experiment.recorded) {
        variables.push_back(ssp::endpointVariable(plan, endpoint));
        names.push_back(variables.back().name);
        types.push_back({variables.back().type, variables.back().isArray()});
    }
    TempDir scratch("fmu-simulator-");
    scratch.removeOnSignals();
    // The rows go into the output file; a plot beside a .mat file reads a CSV of ours.
    const bool mat = outputFormatOf(options) == OutputFormat::Mat;
    std::string csvPath = mat ? "" : options.outputFile;
    if (csvPath.empty() && !options.plotFile.empty()) csvPath = scratch.path() + "/results.csv";
    ResultRecorder results(names, mat ? options.outputFile : csvPath,
                           {.stopOnNonFinite = options.stopOnNonFinite,
                            .warnings = stderr,
                            .header = options.plainHeader ? HeaderStyle::Plain : HeaderStyle::Quoted,
                            .format = mat ? OutputFormat::Mat : OutputFormat::Csv},
                           types, csvPath);
    if (reference) results.keepRows();

    RunEnd end;
    {
        StatusLine status(stderr, !options.quiet, launchFromEnvironment().launched);
        RunProgress progress(status, grid.start(), grid.stop());
        if (status.active()) experiment.watch = &progress;
        try {
            if (integrated) {
                integratedExperiment.system = experiment;
                integratedExperiment.solver = options.solver;
                integratedExperiment.maxEvents = options.maxEvents;
                end = ssp::simulateIntegratedSystem(plan, integratedExperiment, results);
            } else {
                end = ssp::simulateSystem(plan, experiment, results);
            }
            status.clear();
        } catch (const Failure&) {
            status.clear();
            try {
                results.finish();
            } catch (const Failure&) {
            }
            throw;
        }
    }
    results.finish();
    const bool stoppedOnNonFinite = options.stopOnNonFinite && results.sawNonFinite();
    if (end.early && !stoppedOnNonFinite) std::fprintf(stderr, "note: %s\n", end.reason.c_str());

    if (integrated)
        std::fprintf(out,
                     "%s: Model Exchange of %zu components (%zu integrated, %s, relative tolerance %s) from %s to %s "
                     "s, output interval %s s\n",
                     plan.systemName.c_str(), plan.components.size(), integratedCount,
                     options.solver == Solver::Euler ? "Euler" : "CVODE",
                     shortNumber(experiment.relativeTolerance).c_str(), shortNumber(grid.start()).c_str(),
                     shortNumber(grid.stop()).c_str(), shortNumber(grid.interval()).c_str());
    else
        std::fprintf(out, "%s: co-simulation of %zu components (%s) from %s to %s s, communication step %s s\n",
                     plan.systemName.c_str(), plan.components.size(), ssp::algorithmName(experiment.schedule.algorithm),
                     shortNumber(grid.start()).c_str(), shortNumber(grid.stop()).c_str(),
                     shortNumber(grid.interval()).c_str());
    if (!options.outputFile.empty()) std::fprintf(out, "results: %s\n", absolutePath(options.outputFile).c_str());
    if (!options.plotFile.empty()) {
        Figure figure;
        figure.title = plan.systemName + (integrated ? ": Model Exchange" : ": co-simulation");
        figure.xLabel = "time [s]";
        figure.xMin = grid.start();
        figure.xMax = grid.stop();
        PlotPanel panel;
        std::vector<size_t> drawn;
        for (size_t i = 0; i < variables.size(); ++i) {
            if (cellKind(variables[i]) == CellKind::Text) continue;
            drawn.push_back(i + 1);
        }
        if (drawn.empty()) throw Failure("nothing to plot: no scalar number was recorded");
        std::string dataPath = csvPath;
        if (drawn.size() != variables.size()) {
            dataPath = scratch.path() + "/plotted.csv";
            copyCsvColumns(csvPath, dataPath, drawn);
        }
        for (size_t j = 0; j < drawn.size(); ++j) {
            const ScalarVariable& variable = variables[drawn[j] - 1];
            const bool steps = !isFloat(variable.type) || variable.variability != "continuous";
            panel.curves.push_back({dataPath, 1, j + 2, {}, labelOf(variable), steps});
        }
        panel.yLabel = drawn.size() == 1 ? labelOf(variables[drawn[0] - 1]) : "outputs";
        figure.panels.push_back(panel);
        drawFigure(figure, options.plotFile, scratch.path());
        std::fprintf(out, "plot: %s\n", absolutePath(options.plotFile).c_str());
    }
    if (results.rows() > 0) {
        std::string summary = "final: t = " + shortNumber(results.lastRow()[0]) + " s";
        for (size_t i = 0; i < names.size(); ++i) {
            summary += ", " + names[i] + " = " + results.lastValueText(i);
            if (!variables[i].unit.empty()) summary += " " + variables[i].unit;
        }
        if (stoppedOnNonFinite)
            summary += " (stopped at the first non-finite value)";
        else if (end.early)
            summary += " (a component ended the simulation early)";
        else if (results.sawNonFinite())
            summary += " (non-finite values from t = " + shortNumber(results.nonFiniteTime()) + " s)";
        std::fprintf(out, "%s\n", summary.c_str());
    }
    if (stoppedOnNonFinite) throw Failure(end.reason);
    if (!reference) return 0;
    const Tolerance tolerance{options.compareRelative, options.compareAbsolute};
    const std::vector<Deviation> deviations =
        compareResults(results.keptResults(), *reference, tolerance, options.compareFile);
    std::fputs(formatComparison(deviations, tolerance, options.compareFile).c_str(), out);
    for (const Deviation& deviation : deviations)
        if (!deviation.within()) return 1;
    return 0;
}
