// `fmu-simulator SYSTEM.ssp`: a system of FMUs from the options to the files
// it writes, with the same options as one FMU where they make sense. Names
// are relative to the root system: its own connectors by their names, an
// element's variables as `element.name`, nested ones as `sub.element.name`.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "simulator/cli/progress.h"
#include "simulator/cli/simulator.h"
#include "simulator/cli/sweep_runs.h"
#include "simulator/files/compare.h"
#include "simulator/files/plot.h"
#include "simulator/files/state_file.h"
#include "simulator/master/integrated.h"
#include "simulator/master/master.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/sweep/cluster.h"
#include "simulator/system/system_info.h"

namespace {

// The endpoint a name gives: a root connector, else a component's variable.
std::optional<ssp::Endpoint> findSignal(const ssp::Plan& plan, const std::string& name) {
    // The system's own connectors are looked up first, so one hides a component variable of the
    // same name. Nothing found gives an empty result, and callers turn that into an error naming
    // their own option or file.
    ssp::Endpoint endpoint;
    if (const ssp::RootConnector* connector = plan.rootConnector(name)) {
        endpoint.root = true;
        // The connector is kept as its index, found by pointer subtraction, which holds only while
        // the pointer given by rootConnector points into plan.rootConnectors itself.
        endpoint.connector = static_cast<size_t>(connector - plan.rootConnectors.data());
        return endpoint;
    }
    const std::vector<std::pair<size_t, size_t>> found = plan.variablesNamed(name);
    if (found.empty()) return std::nullopt;
    // Of several variables sharing the name only the first is taken, as one name gives one
    // recorded column. systemStarts, in contrast, sets them all.
    endpoint.component = found.front().first;
    endpoint.variable = found.front().second;
    return endpoint;
}

// Every --start-value resolved: a value for each variable the name gives
// (several where names pun), or for a root parameter or input connector.
std::vector<ssp::SystemStart> systemStarts(const ssp::Plan& plan, const std::vector<StartValue>& values) {
    // Serves three callers: prepareSystem for the options' values, SystemSweep::prepare to check
    // swept values, and the sweep runner to set one run's values. One --start-value can add
    // several entries, and the first value that cannot be set throws, so no partial list comes
    // back.
    std::vector<ssp::SystemStart> starts;
    for (const StartValue& start : values) {
        const std::string what = "--start-value " + start.name;
        if (const ssp::RootConnector* connector = plan.rootConnector(start.name)) {
            // Only parameters, structural parameters and inputs of the root system take a value
            // from outside. An output connector, for one, is refused by name here rather than
            // during the run.
            if (connector->kind != ssp::Kind::Parameter && connector->kind != ssp::Kind::Input &&
                connector->kind != ssp::Kind::StructuralParameter)
                throw UsageError("--start-value: '" + start.name + "' is an " + std::string(kindName(connector->kind)) +
                                 " connector of the system, which takes no value");
            ssp::SystemStart s;
            s.target.root = true;
            s.target.connector = static_cast<size_t>(connector - plan.rootConnectors.data());
            // A root connector takes a single value, hence the count of 1; a component's variable
            // further down passes its own size instead.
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
            // The effective initial is used because a model description may leave the attribute
            // out, and the default then depends on causality, variability and the FMI version.
            const std::string initial = effectiveInitial(variable, c.fmiVersion);
            // An input may be set whatever its initial says. A fixed parameter with initial
            // "exact" passes the test below, an output with initial "calculated" is refused, and a
            // constant is refused even with "exact".
            const bool input = variable.causality == "input";
            if (variable.variability == "constant" || variable.causality == "independent" ||
                (!input && initial != "exact" && initial != "approx"))
                throw UsageError("--start-value: '" + start.name + "' cannot be set (causality " + variable.causality +
                                 ", variability " + variable.variability +
                                 (initial.empty() ? "" : ", initial " + initial) + ")");
            ssp::SystemStart s;
            s.target.component = component;
            s.target.variable = position;
            // The phase follows the FMI rules on when a variable may be set: structural parameters
            // in configuration mode, inputs while initializing, and the remaining exact or approx
            // values before initialization begins.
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
    // The order built here becomes the column order of the results. Named signals keep the order
    // of the options; otherwise connectors come in the plan's order, or outputs component by
    // component.
    std::vector<ssp::Endpoint> recorded;
    if (!options.outputVariables.empty()) {
        for (const std::string& name : options.outputVariables) {
            const std::optional<ssp::Endpoint> endpoint = findSignal(plan, name);
            if (!endpoint)
                throw UsageError("--output-variable: the system has no variable or connector named '" + name + "'");
            // A signal asked for by name that a cell cannot hold is an error, while one picked by
            // default is dropped with a warning further down.
            const std::string refusal = cellRefusal(ssp::endpointVariable(plan, *endpoint));
            if (!refusal.empty()) throw UsageError("--output-variable: '" + name + "' is " + refusal);
            recorded.push_back(*endpoint);
        }
        return recorded;
    }
    // Connectors of the root system are preferred because they are what the system itself presents
    // as its results.
    for (size_t i = 0; i < plan.rootConnectors.size(); ++i) {
        if (plan.rootConnectors[i].kind != ssp::Kind::Output) continue;
        ssp::Endpoint endpoint;
        endpoint.root = true;
        endpoint.connector = i;
        recorded.push_back(endpoint);
    }
    // The fallback depends on whether the root system has outputs at all, before any are dropped
    // for their type. A system whose only output is one a cell cannot hold therefore records
    // nothing, not its components' outputs.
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
        // cellRefusal gives an empty text for a variable that fits a cell, otherwise the reason it
        // does not; here only the emptiness counts, and the names are gathered into one warning.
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

// Which fields count depends on root: two connectors are compared by connector index alone, two
// variables by component and variable. The unused fields are ignored, so leftover values there
// make no difference.
bool sameEndpoint(const ssp::Endpoint& a, const ssp::Endpoint& b) {
    return a.root == b.root &&
           (a.root ? a.connector == b.connector : a.component == b.component && a.variable == b.variable);
}

// A system read and its experiment built from the options: what a single
// run and the runs of a sweep share.
struct PreparedSystem {
    // After prepareSystem the experiment holds a pointer to the inputs member of this same object.
    // Keep the object in place and alive for as long as its runs last; a copy would still point at
    // the first one's table.
    ssp::Plan plan;
    ssp::SystemExperiment experiment;
    // Owns the table that experiment.inputs points to; stays empty without an input file.
    std::optional<InputTable> inputs;
    // --interface-type me: the components that offer Model Exchange integrated together.
    bool integrated = false;
    // Its schedule is filled by prepareSystem only when integrated is true. Its system, solver and
    // event limit are set just before each run, from the finished experiment.
    ssp::IntegratedExperiment integratedExperiment;
};

// Reads the system and builds the experiment, its grid starting at the time
// of the checkpoint when given. Throws Failure or UsageError.
void prepareSystem(const Options& options, PreparedSystem& system, const SystemState* checkpoint = nullptr) {
    // The two limits bound how much the archive may unpack to and how many entries it may hold.
    system.plan = ssp::readPlan(options.fmuPath, {options.maxUnpackedBytes, options.maxArchiveEntries});
    const ssp::Plan& plan = system.plan;
    for (const std::string& warning : plan.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());

    ssp::SystemExperiment& experiment = system.experiment;
    // Made for Model Exchange as well, but its refusals count only in co-simulation; an integrated
    // run is judged by its own schedule below.
    experiment.schedule =
        ssp::makeSchedule(plan, options.jacobi ? ssp::MasterAlgorithm::Jacobi : ssp::MasterAlgorithm::GaussSeidel);
    const bool integrated = system.integrated = options.interfaceType == InterfaceType::ModelExchange;
    ssp::IntegratedExperiment& integratedExperiment = system.integratedExperiment;
    if (integrated) {
        // coSimulated names the components that stay in co-simulation although the system is
        // integrated.
        integratedExperiment.schedule = ssp::makeIntegratedSchedule(plan, options.coSimulated);
        // Only the first refusal is reported, as one is enough to stop.
        if (!integratedExperiment.schedule.refusals.empty())
            throw Failure(integratedExperiment.schedule.refusals.front());
        for (const std::string& warning : integratedExperiment.schedule.warnings)
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
    } else if (!experiment.schedule.refusals.empty()) {
        throw Failure(experiment.schedule.refusals.front());
    }

    // Unless told where to start, a run from a checkpoint goes on from the time it holds.
    const double start =
        options.startTime.value_or(checkpoint != nullptr ? checkpoint->time : plan.experiment.startTime.value_or(0.0));
    // The stop time falls back from the option to the system's annotation to one second after the
    // start. With a checkpoint at t = 4 and neither given, the run goes from 4 to 5.
    const double stop = options.stopTime.value_or(plan.experiment.stopTime.value_or(start + 1.0));
    // This case comes first so that the message can point at the state file, where the start time
    // may have come from, instead of a start time the user never gave. Writing the test as a
    // negated comparison also refuses NaN.
    if (checkpoint != nullptr && !options.startTime && !(stop > start))
        throw UsageError("the state in " + options.initialStateFile + " holds t = " + shortNumber(start) +
                         " s, which is not before the stop time " + shortNumber(stop) + " s; give a later --stop-time");
    if (!(stop > start))
        throw UsageError("the stop time " + shortNumber(stop) + " is not after the start time " + shortNumber(start));
    // The communication step: the option, else the annotations, else the
    // smallest of the FMUs' default steps, else a 500th of the run.
    std::optional<double> step = options.outputInterval;
    // Still empty after this line means that neither the option nor the annotations gave a step,
    // and only then may the loop below take one from the components.
    if (!step) step = plan.experiment.stepSize;
    bool everyStepVaries = true;
    for (const ssp::PlanComponent& component : plan.components) {
        // Integrated components take no communication steps, so they have no say in whether a step
        // may be shortened. The test of integrated comes first because the schedule's vector is
        // empty in co-simulation and must not be indexed then.
        const bool stepped =
            !integrated ||
            !integratedExperiment.schedule.integrated[static_cast<size_t>(&component - plan.components.data())];
        everyStepVaries =
            everyStepVaries && (!stepped || component.model.coSimulation.canHandleVariableCommunicationStepSize);
        // Infinity stands in while no step is known, so the first positive default wins and later
        // ones can only lower it: defaults of 0.1 and 0.02 give 0.02. Zero or negative defaults
        // are passed over.
        if (!options.outputInterval && !plan.experiment.stepSize && component.model.defaultStepSize &&
            *component.model.defaultStepSize > 0)
            step = std::min(step.value_or(std::numeric_limits<double>::infinity()), *component.model.defaultStepSize);
    }
    // With no step from anywhere, a run from 0 to 10 s gets 10 / 500 = 0.02 s.
    TimeGrid grid(start, stop, step.value_or((stop - start) / 500.0), options.maxOutputPoints);
    // One component with a fixed step size is enough to rule out a shorter last step. A run from 0
    // to 1 s with a step of 0.3 s then ends at 0.9 s.
    if (!everyStepVaries && grid.lastStepShort()) {
        grid = grid.wholeStepsOnly();
        std::fprintf(stderr,
                     "warning: the output interval does not divide the run and a component cannot shorten a "
                     "communication step: the run ends at t = %s s instead of %s s\n",
                     shortNumber(grid.stop()).c_str(), shortNumber(stop).c_str());
    }
    // Stored only now, so that the experiment, the printed lines and the plot's axis share the end
    // time as it may have been cut above.
    experiment.grid = grid;
    // As for one FMU: the option, else the smallest of the integrated FMUs' default tolerances, else 1e-6.
    std::optional<double> relative = options.relativeTolerance;
    // The loop runs only for an integrated system without the option, which also keeps the
    // schedule's vector from being indexed while empty. Defaults of 1e-4 and 1e-5 among integrated
    // components give 1e-5; a default of zero or below is ignored.
    for (size_t c = 0; integrated && !options.relativeTolerance && c < plan.components.size(); ++c) {
        const std::optional<double>& given = plan.components[c].model.defaultTolerance;
        if (integratedExperiment.schedule.integrated[c] && given && *given > 0)
            relative = std::min(relative.value_or(*given), *given);
    }
    experiment.relativeTolerance = relative.value_or(1e-6);
    experiment.interpolation = options.interpolation;
    experiment.startValues = systemStarts(plan, options.startValues);
    // Must follow the reading of the plan, as the endpoints are indexes into its connectors and
    // components.
    experiment.recorded = recordedSignals(plan, options);
    experiment.loggingOn = options.loggingOn;
    experiment.traceCalls = options.logFmiCalls;

    if (!options.inputFile.empty()) {
        system.inputs = InputTable::read(options.inputFile, InputTable::Cells::Inputs);
        // Each column must name an input connector of the root system. An element's own variable
        // is not accepted here, unlike with --start-value.
        for (size_t column = 0; column < system.inputs->names().size(); ++column) {
            const std::string& name = system.inputs->names()[column];
            const ssp::RootConnector* connector = plan.rootConnector(name);
            if (connector == nullptr || connector->kind != ssp::Kind::Input)
                throw Failure(options.inputFile + ": column '" + name + "' is not an input connector of the system");
            // Text, binary data and clocks are refused before the run, as the table cannot feed
            // them.
            if (connector->type == VariableType::String || connector->type == VariableType::Binary ||
                connector->type == VariableType::Clock)
                throw Failure(options.inputFile + ": column '" + name + "' feeds a " + typeName(connector->type) +
                              " connector, which an input file cannot");
            // Pairs the table's column with the index of the root connector it feeds.
            experiment.inputColumns.emplace_back(column, static_cast<size_t>(connector - plan.rootConnectors.data()));
        }
        // A pointer into the caller's PreparedSystem, not to a table of the experiment's own.
        experiment.inputs = &*system.inputs;
        experiment.inputSource = options.inputFile;
    }
}

// A checkpoint needs every component to save and restore its state.
// Each component in the interface it runs in: integrated ones (`integrated`
// per component, empty in co-simulation) in Model Exchange.
void checkStateSupport(const ssp::Plan& plan, const std::vector<bool>& integrated, const std::string& option) {
    // Stops at the first component that cannot, with the option in front of its reason so that the
    // user knows which request failed. The size check lets an empty vector mean that no component
    // is integrated.
    for (size_t c = 0; c < plan.components.size(); ++c) {
        const std::string refusal = ssp::stateRefusal(plan.components[c], c < integrated.size() && integrated[c]);
        if (!refusal.empty()) throw Failure(option + ": " + refusal);
    }
}

// A worker's part of a system's sweep: every component's library loaded
// once, each run on fresh instances.
class SystemSweepRunner : public SweepRunner {
public:
    // Keeps references to the system and the variables, which SystemSweep owns, so the subject
    // must outlive its runners. Which loader is used has to match the branch in simulateTask,
    // since the loaded components are passed on to that simulation.
    SystemSweepRunner(const PreparedSystem& system, const std::vector<ScalarVariable>& variables, const SweepGrid& grid,
                      const Options& options, FILE* logSink, const RunFiles* files, std::vector<std::string> names,
                      std::vector<std::string> units)
        : SweepRunner(grid, options, files, std::move(names), std::move(units)),
          system_(system),
          variables_(variables),
          logSink_(logSink),
          fmus_(system.integrated ? ssp::loadIntegratedComponents(system.plan, system.integratedExperiment.schedule,
                                                                  options.loggingOn, options.logFmiCalls, logSink)
                                  : ssp::loadComponents(system.plan, options.loggingOn, options.logFmiCalls, logSink)) {
    }

private:
    RunEnd simulateTask(size_t task, const RecorderFor& recorderFor) override {
        // A copy for each run: the swept values are appended to its start values, and in the
        // shared experiment they would pile up from task to task.
        ssp::SystemExperiment experiment = system_.experiment;
        experiment.logSink = logSink_;
        experiment.watch = watch_;
        // One value for each sweep, in the order of the grid's sweeps, so index i joins a value to
        // its name.
        const std::vector<std::string> values = grid_.values(task);
        for (size_t i = 0; i < values.size(); ++i)
            asSweep([&] {
                // Goes through the same resolution as --start-value, so a swept name shared by
                // several variables sets them all. The values are added after those of the
                // options.
                for (ssp::SystemStart& start : systemStarts(system_.plan, {{grid_.sweeps()[i].name, values[i]}}))
                    experiment.startValues.push_back(std::move(start));
            });
        std::vector<std::string> names;
        std::vector<ColumnType> types;
        for (const ScalarVariable& variable : variables_) {
            names.push_back(variable.name);
            types.push_back({variable.type, variable.isArray()});
        }
        // The recorder comes from the base class, which decides whether the rows go into the
        // answer or into a file; this method only supplies the columns, in the order of
        // variables_.
        ResultRecorder& recorder = recorderFor(std::move(names), std::move(types));
        // Passing fmus_ lets every run of this worker use the libraries already loaded, instead of
        // loading them again for each task.
        if (!system_.integrated) return ssp::simulateSystem(system_.plan, experiment, recorder, &fmus_);
        ssp::IntegratedExperiment integrated = system_.integratedExperiment;
        // The experiment is complete by now, with its swept values, log and watch, so it can be
        // moved into the integrated one.
        integrated.system = std::move(experiment);
        integrated.solver = options_.solver;
        integrated.maxEvents = options_.maxEvents;
        return ssp::simulateIntegratedSystem(system_.plan, integrated, recorder, &fmus_);
    }

    const PreparedSystem& system_;
    const std::vector<ScalarVariable>& variables_;
    FILE* logSink_;
    // Loaded in the constructor, in the interface the system runs in, and reused by each task.
    std::vector<std::unique_ptr<FmuInstance>> fmus_;
};

// A sweep of a system: read once, its swept names those --start-value takes.
class SystemSweep : public SweepSubject {
public:
    explicit SystemSweep(const Options& options) : options_(options), scratch_("fmu-simulator-") {
        // The folder is also removed when a signal ends the process, when the destructor would not
        // run.
        scratch_.removeOnSignals();
    }

    void prepare(std::vector<Sweep>& sweeps) override {
        prepareSystem(options_, system_);
        const ssp::Plan& plan = system_.plan;
        // Two loops on purpose: recorded_ holds pointers into variables_, which would dangle if
        // the vector still grew and moved its elements.
        for (const ssp::Endpoint& endpoint : system_.experiment.recorded)
            variables_.push_back(ssp::endpointVariable(plan, endpoint));
        for (const ScalarVariable& variable : variables_) recorded_.push_back(&variable);
        for (Sweep& sweep : sweeps) {
            const std::optional<ssp::Endpoint> endpoint = findSignal(plan, sweep.name);
            if (!endpoint)
                throw UsageError("--sweep: the system has no variable or connector named '" + sweep.name + "'");
            // Kept by name so that swept can hand out a reference later; entries of a map stay in
            // place as others are added.
            swept_[sweep.name] = ssp::endpointVariable(plan, *endpoint);
            asSweep([&] { resolveSweep(sweep, swept_[sweep.name]); });
            // The resolved values are thrown away, as this call is only a check. Each runner
            // resolves its values again for its own task.
            for (const std::string& value : sweep.values) asSweep([&] { systemStarts(plan, {{sweep.name, value}}); });
        }
    }
    std::string kind() const override {
        return system_.plan.systemName + (system_.integrated ? ": Model Exchange" : ": co-simulation");
    }
    // Follows directly on the text of kind. An integrated system reads, for example, " of 3
    // components (2 integrated, CVODE, relative tolerance 1e-06) from 0 to 10 s, output interval
    // 0.1 s".
    std::string span() const override {
        const TimeGrid& grid = system_.experiment.grid;
        std::string span = " of " + std::to_string(system_.plan.components.size()) + " components (";
        if (system_.integrated) {
            size_t integrated = 0;
            for (bool on : system_.integratedExperiment.schedule.integrated) integrated += on ? 1 : 0;
            span += std::to_string(integrated);
            span += " integrated, ";
            span += options_.solver == Solver::Euler ? "Euler" : "CVODE";
            span += ", relative tolerance ";
            span += shortNumber(system_.experiment.relativeTolerance);
        } else {
            span += ssp::algorithmName(system_.experiment.schedule.algorithm);
        }
        span += ") from ";
        span += shortNumber(grid.start());
        span += " to ";
        span += shortNumber(grid.stop());
        span += system_.integrated ? " s, output interval " : " s, communication step ";
        span += shortNumber(grid.interval());
        span += " s";
        return span;
    }
    const std::vector<const ScalarVariable*>& recorded() const override { return recorded_; }
    // Throws for a name that prepare has not resolved, so prepare has to run first.
    const ScalarVariable& swept(const std::string& name) const override { return swept_.at(name); }
    // The runner refers to system_ and variables_ of this object, which must not change or go away
    // while runners work. Names and units follow the order of variables_, as do the columns in
    // simulateTask.
    std::unique_ptr<SweepRunner> runner(const SweepGrid& grid, FILE* logSink, const RunFiles* files) override {
        std::vector<std::string> names;
        std::vector<std::string> units;
        for (const ScalarVariable& variable : variables_) {
            names.push_back(variable.name);
            units.push_back(variable.unit);
        }
        return std::make_unique<SystemSweepRunner>(system_, variables_, grid, options_, logSink, files,
                                                   std::move(names), std::move(units));
    }
    std::string scratch() const override { return scratch_.path(); }
    // Has no panel of its own, only the time axis, which uses the grid's stop time and so shows a
    // run that was cut to whole steps at its real length.
    Figure figure() const override {
        Figure figure;
        figure.xLabel = "time [s]";
        figure.xMin = system_.experiment.grid.start();
        figure.xMax = system_.experiment.grid.stop();
        return figure;
    }

private:
    const Options& options_;
    TempDir scratch_;
    PreparedSystem system_;
    std::vector<ScalarVariable> variables_;
    // Points into variables_, which must not be changed after prepare.
    std::vector<const ScalarVariable*> recorded_;
    std::map<std::string, ScalarVariable> swept_;
};

}  // namespace

void runSystemInfo(const Options& options, FILE* out) {
    // Nothing is loaded or run: the plan is read and its schedules are put into text. A schedule's
    // refusals are not thrown here, so a system that cannot run can still be described.
    const ssp::Plan plan = ssp::readPlan(options.fmuPath, {options.maxUnpackedBytes, options.maxArchiveEntries});
    const ssp::Schedule schedule =
        ssp::makeSchedule(plan, options.jacobi ? ssp::MasterAlgorithm::Jacobi : ssp::MasterAlgorithm::GaussSeidel);
    std::string evaluation = ssp::formatSchedule(plan, schedule);
    // How --interface-type me would run it, where a component offers Model Exchange.
    bool modelExchange = false;
    // One component that offers Model Exchange is enough to show the integrated schedule too.
    for (const ssp::PlanComponent& component : plan.components)
        modelExchange = modelExchange || component.model.modelExchange.present;
    // The empty list means that no component is held to co-simulation, so --interface-type NAME=cs
    // has no effect on this text.
    if (modelExchange) evaluation += ssp::formatIntegratedSchedule(plan, ssp::makeIntegratedSchedule(plan, {}));
    std::fputs(ssp::formatSystemInfo(plan, evaluation).c_str(), out);
}

// Returns 0 on success and 1 when a comparison finds a deviation outside the tolerance; whatever
// else goes wrong is thrown. A sweep leaves early through runSweepOf, so all that follows that
// branch concerns a single run.
int runSystem(const Options& options, FILE* out) {
    if (!options.crossCheckDir.empty()) throw UsageError("--cross-check does not run a system");
    const bool integrated = options.interfaceType == InterfaceType::ModelExchange;
    if (!options.coSimulated.empty() && !integrated)
        throw UsageError("--interface-type " + options.coSimulated.front() +
                         "=cs needs --interface-type me: without it every component runs as co-simulation");
    if (!options.sweeps.empty()) {
        SystemSweep subject(options);
        runSweepOf(options, out, subject);
        return 0;
    }
    if (!options.plotFile.empty()) plotTerminal(options.plotFile);
    const LogFile logFile(options);
    std::optional<SystemState> initialState;
    // Decoded before the system is prepared, because the time it holds may become the start of the
    // grid.
    if (!options.initialStateFile.empty())
        initialState = decodeSystemState(readStateFile(options.initialStateFile), options.initialStateFile);
    PreparedSystem system;
    prepareSystem(options, system, initialState ? &*initialState : nullptr);
    const ssp::Plan& plan = system.plan;
    ssp::SystemExperiment& experiment = system.experiment;
    const TimeGrid& grid = experiment.grid;
    // The log file object has to live until the simulation is over, as the experiment holds only
    // its sink.
    experiment.logSink = logFile.sink();
    // Empty in co-simulation, which checkStateSupport takes as no component being integrated.
    const std::vector<bool>& runsIntegrated = system.integratedExperiment.schedule.integrated;
    // Both checks come before the run, so a component without state support is reported at once
    // and not after a long simulation.
    if (!options.initialStateFile.empty()) checkStateSupport(plan, runsIntegrated, "--initial-state-file");
    if (!options.finalStateFile.empty()) checkStateSupport(plan, runsIntegrated, "--final-state-file");
    SystemState finalState;
    if (initialState) {
        experiment.initialState = &*initialState;
        experiment.initialStateSource = options.initialStateFile;
    }
    // The simulation fills the local finalState through this pointer. A null pointer means that no
    // state was asked for, and the same test decides below whether one is written.
    if (!options.finalStateFile.empty()) experiment.finalState = &finalState;

    std::optional<InputTable> reference;
    if (!options.compareFile.empty()) {
        reference = readReference(options.compareFile);
        // Every variable of the reference is compared, recorded or not.
        for (const std::string& name : reference->names()) {
            const std::optional<ssp::Endpoint> endpoint = findSignal(plan, name);
            if (!endpoint)
                throw Failure(options.compareFile + ": the system has no variable or connector named '" + name + "'");
            // A variable already recorded is not added twice. The others go at the end, so they
            // also appear as further columns in the output file, and this must be done before the
            // columns are built below.
            bool have = false;
            for (const ssp::Endpoint& recorded : experiment.recorded) have = have || sameEndpoint(recorded, *endpoint);
            if (!have) experiment.recorded.push_back(*endpoint);
        }
    }

    // These three and experiment.recorded run in parallel: index i is the same signal in each. The
    // time comes before them in the results, so signal i is column i + 1 counted from zero.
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
    // With a .mat output and a plot, the CSV path becomes results.csv in the scratch folder. With
    // a CSV output the plot reads that file itself, and with neither an output file nor a plot the
    // path stays empty.
    std::string csvPath = mat ? "" : options.outputFile;
    if (csvPath.empty() && !options.plotFile.empty()) csvPath = scratch.path() + "/results.csv";
    ResultRecorder results(names, mat ? options.outputFile : csvPath,
                           {.stopOnNonFinite = options.stopOnNonFinite,
                            .warnings = stderr,
                            .header = options.plainHeader ? HeaderStyle::Plain : HeaderStyle::Quoted,
                            .format = mat ? OutputFormat::Mat : OutputFormat::Csv},
                           types, csvPath);
    // Has to be asked for before the run, since the comparison at the end needs all rows and not
    // just the last one.
    if (reference) results.keepRows();

    RunEnd end;
    {
        // The block ends the status line and the progress before the results are reported.
        // experiment.watch points at the progress, so the experiment must not be run again after
        // it.
        StatusLine status(stderr, !options.quiet, launchFromEnvironment().launched);
        RunProgress progress(status, grid.start(), grid.stop());
        if (status.active()) experiment.watch = &progress;
        try {
            if (integrated) {
                // Copied here, as late as possible: a change made to experiment after this line
                // would not reach the integrated run.
                system.integratedExperiment.system = experiment;
                system.integratedExperiment.solver = options.solver;
                system.integratedExperiment.maxEvents = options.maxEvents;
                end = ssp::simulateIntegratedSystem(plan, system.integratedExperiment, results);
            } else {
                end = ssp::simulateSystem(plan, experiment, results);
            }
            // The line is cleared on both ways out, so that later messages do not run into its
            // remains.
            status.clear();
        } catch (const Failure&) {
            status.clear();
            // Finishing the file keeps the rows computed before the failure. If that fails too,
            // the second error is swallowed so that the first, which tells why the run stopped, is
            // the one thrown on.
            try {
                results.finish();
            } catch (const Failure&) {
            }
            throw;
        }
    }
    // The file must be complete before the plot below reads it.
    results.finish();
    // Needs both the option and a non-finite value. This kind of early end is reported as a
    // failure at the very end, so it gets no note here.
    const bool stoppedOnNonFinite = options.stopOnNonFinite && results.sawNonFinite();
    if (end.early && !stoppedOnNonFinite) std::fprintf(stderr, "note: %s\n", end.reason.c_str());

    if (integrated) {
        size_t integratedCount = 0;
        for (bool on : system.integratedExperiment.schedule.integrated) integratedCount += on ? 1 : 0;
        std::fprintf(out,
                     "%s: Model Exchange of %zu components (%zu integrated, %s, relative tolerance %s) from %s to %s "
                     "s, output interval %s s\n",
                     plan.systemName.c_str(), plan.components.size(), integratedCount,
                     options.solver == Solver::Euler ? "Euler" : "CVODE",
                     shortNumber(experiment.relativeTolerance).c_str(), shortNumber(grid.start()).c_str(),
                     shortNumber(grid.stop()).c_str(), shortNumber(grid.interval()).c_str());
    } else {
        std::fprintf(out, "%s: co-simulation of %zu components (%s) from %s to %s s, communication step %s s\n",
                     plan.systemName.c_str(), plan.components.size(), ssp::algorithmName(experiment.schedule.algorithm),
                     shortNumber(grid.start()).c_str(), shortNumber(grid.stop()).c_str(),
                     shortNumber(grid.interval()).c_str());
    }
    if (initialState)
        std::fprintf(out, "continued from the state in %s\n", absolutePath(options.initialStateFile).c_str());
    if (!options.outputFile.empty()) std::fprintf(out, "results: %s\n", absolutePath(options.outputFile).c_str());
    if (experiment.finalState != nullptr) {
        // A state without components means that none was taken, because the run ended inside a
        // step. That is a warning, not a failure, as the results themselves stand.
        if (finalState.components.empty()) {
            std::fprintf(stderr, "warning: no state written to %s: a component ended the run within a step\n",
                         options.finalStateFile.c_str());
        } else {
            // The line that reports the state is printed only after the file has been written.
            const std::vector<char> bytes = encodeSystemState(finalState);
            writeStateFile(options.finalStateFile, bytes);
            std::fprintf(out, "state at t = %s s: %s (%zu bytes)\n", shortestNumber(finalState.time).c_str(),
                         absolutePath(options.finalStateFile).c_str(), bytes.size());
        }
    }
    if (!options.plotFile.empty()) {
        Figure figure;
        figure.title = plan.systemName + (integrated ? ": Model Exchange" : ": co-simulation");
        figure.xLabel = "time [s]";
        figure.xMin = grid.start();
        figure.xMax = grid.stop();
        PlotPanel panel;
        // Columns of the CSV counted from zero, where 0 is the time; hence signal i goes in as i +
        // 1.
        std::vector<size_t> drawn;
        for (size_t i = 0; i < variables.size(); ++i) {
            if (cellKind(variables[i]) == CellKind::Text) continue;
            drawn.push_back(i + 1);
        }
        if (drawn.empty()) throw Failure("nothing to plot: no scalar number was recorded");
        std::string dataPath = csvPath;
        // Text columns are left out through a copy. With a number, a text and a number recorded,
        // drawn is {1, 3} and the copy holds the time and the two numbers side by side.
        if (drawn.size() != variables.size()) {
            dataPath = scratch.path() + "/plotted.csv";
            copyCsvColumns(csvPath, dataPath, drawn);
        }
        for (size_t j = 0; j < drawn.size(); ++j) {
            // Back from the CSV column to the index in variables.
            const ScalarVariable& variable = variables[drawn[j] - 1];
            // Integers, booleans and discrete floats hold their value between changes, so they are
            // drawn as steps and not with sloping lines.
            const bool steps = !isFloat(variable.type) || variable.variability != "continuous";
            // Columns count from one here: 1 is the time and j + 2 the curve. This fits both
            // files, since the copy closes the gaps and without a copy drawn[j] is j + 1 anyway.
            panel.curves.push_back({dataPath, 1, j + 2, {}, labelOf(variable), steps});
        }
        panel.yLabel = drawn.size() == 1 ? labelOf(variables[drawn[0] - 1]) : "outputs";
        figure.panels.push_back(panel);
        drawFigure(figure, options.plotFile, scratch.path());
        std::fprintf(out, "plot: %s\n", absolutePath(options.plotFile).c_str());
    }
    // lastRow and lastValueText need at least one row, so a run without any prints no summary.
    if (results.rows() > 0) {
        std::string summary = "final: t = " + shortNumber(results.lastRow()[0]) + " s";
        for (size_t i = 0; i < names.size(); ++i) {
            summary += ", " + names[i] + " = " + results.lastValueText(i);
            if (!variables[i].unit.empty()) summary += " " + variables[i].unit;
        }
        // The order matters, as the cases can overlap: a stop at a non-finite value comes before
        // an early end, and that before non-finite values the run went on with.
        if (stoppedOnNonFinite)
            summary += " (stopped at the first non-finite value)";
        else if (end.early)
            summary += " (a component ended the simulation early)";
        else if (results.sawNonFinite())
            summary += " (non-finite values from t = " + shortNumber(results.nonFiniteTime()) + " s)";
        std::fprintf(out, "%s\n", summary.c_str());
    }
    // Thrown only now, so the results, the state, the plot and the summary are out before the run
    // counts as failed. No comparison is made in this case.
    if (stoppedOnNonFinite) throw Failure(end.reason);
    if (!reference) return 0;
    const Tolerance tolerance{options.compareRelative, options.compareAbsolute};
    // Uses the rows kept in memory since keepRows, so it works without an output file.
    const std::vector<Deviation> deviations =
        compareResults(results.keptResults(), *reference, tolerance, options.compareFile);
    std::fputs(formatComparison(deviations, tolerance, options.compareFile).c_str(), out);
    // The full comparison has been printed by now; the first deviation outside the tolerance
    // settles the exit status.
    for (const Deviation& deviation : deviations)
        if (!deviation.within()) return 1;
    return 0;
}
