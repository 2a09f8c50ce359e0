/*
 * Plans and runs a system of connected FMUs in which the Model Exchange components share one
 * integrator and the others step as co-simulation at the communication points.
 * makeIntegratedSchedule sorts the connections into ordered stages, and IntegratedRun turns these
 * into batched reads and writes around a table of slots, one per variable or root connector in
 * use. Values go from an FMU into its slot, through the connection's conversion, and into the
 * target FMU. A run opens the components, initializes them, optionally restores a checkpoint,
 * iterates the initial event and then alternates integration with event handling. Setting anything
 * outside evaluateAt must clear evaluated_, or stale values are taken for current ones.
 */
#include "simulator/master/integrated.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "simulator/master/kinsol.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/event_counter.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/integrator.h"
#include "simulator/run/value_batch.h"

namespace ssp {

namespace {

// The endpoint must belong to a component: a root endpoint is described by its connector, and its
// component index means nothing here.
const ScalarVariable& variableOf(const Plan& plan, const Endpoint& endpoint) {
    return plan.components[endpoint.component].model.variables[endpoint.variable];
}

// Both conditions count: a discrete float may change only at events, so a connection into one is
// kept out of the evaluations between events.
bool continuousReal(const ScalarVariable& variable) {
    return isFloat(variable.type) && variable.variability == "continuous";
}

// Whether the component's variable at `output` depends directly on the
// variable at `input`: no declaration means that it does, for an output and
// for any other source that varies (a local, as SSP 2.0 connects them);
// parameters and constants do not change with the inputs after initialization.
bool dependsOn(const PlanComponent& component, size_t output, size_t input) {
    // A declared entry decides alone. An entry with an empty list means that the output depends on
    // no input, while an entry without a list means that it depends on each of them.
    for (const VariableDependencies& entry : component.outputDependencies)
        if (entry.variable == output)
            return !entry.on || std::find(entry.on->begin(), entry.on->end(), input) != entry.on->end();
    const std::string& variability = component.model.variables[output].variability;
    return variability == "continuous" || variability == "discrete";
}

// Stages of an evaluation over the given connections, each into an input of
// an integrated component: a graph of variables whose edges are the
// connections (source -> target) and, inside an integrated component, each
// input to the outputs that depend on it. Its strongly connected components
// in topological order; those that are no loop are grouped by their depth,
// so that a stage's writes and reads never depend on each other.
std::vector<EvaluationStage> evaluationStages(const Plan& plan, const std::vector<bool>& integrated,
                                              const std::vector<size_t>& connections) {
    // Nodes get their numbers in order of first use, so index, nodes and connectionOf grow
    // together and one node number serves for all three.
    std::map<std::pair<size_t, size_t>, size_t> index;  // (component, variable) -> node
    std::vector<std::pair<size_t, size_t>> nodes;
    std::vector<int> connectionOf;  // per node: the connection it is the target of, or -1
    // Returns the variable's node and creates it on first sight. A variable that feeds two inputs
    // is thus one node with two outgoing edges, which lets a loop through either of them be found.
    const auto node = [&](size_t component, size_t variable) {
        const auto [at, added] = index.emplace(std::pair{component, variable}, nodes.size());
        if (added) {
            nodes.push_back({component, variable});
            connectionOf.push_back(-1);
        }
        return at->second;
    };
    std::vector<std::pair<size_t, size_t>> edges;
    for (size_t k : connections) {
        const PlanConnection& connection = plan.connections[k];
        const size_t target = node(connection.target.component, connection.target.variable);
        connectionOf[target] = static_cast<int>(k);
        // A source at the root or in a co-simulation component gets no node: its value stands
        // still during an evaluation, so the target depends on nothing that the stages compute.
        if (!connection.source.root && integrated[connection.source.component])
            edges.push_back({node(connection.source.component, connection.source.variable), target});
    }
    // Inside a component: each target input to each source output that depends on it.
    const size_t n = nodes.size();
    // For A.y -> B.u and B.y -> C.u, where B.y depends on B.u, this adds the edge B.u -> B.y.
    // Without it the two connections would look independent, and C.u could be set from a B.y
    // computed with the old B.u.
    for (size_t to = 0; to < n; ++to) {
        if (connectionOf[to] >= 0) continue;  // a target, not a source
        for (size_t from = 0; from < n; ++from)
            if (connectionOf[from] >= 0 && nodes[from].first == nodes[to].first &&
                dependsOn(plan.components[nodes[to].first], nodes[to].second, nodes[from].second))
                edges.push_back({from, to});
    }
    std::vector<std::vector<size_t>> out(n);
    for (const auto& [from, to] : edges) out[from].push_back(to);

    const std::vector<std::vector<size_t>> sccs = orderedComponents(n, out);
    std::vector<size_t> sccOf(n, 0);
    for (size_t s = 0; s < sccs.size(); ++s)
        for (size_t member : sccs[s]) sccOf[member] = s;
    // Depth of each component of the condensation, from its sources.
    std::vector<size_t> depth(sccs.size(), 0);
    // Works in one pass because the components come in topological order: a depth is final before
    // it is handed on. In the chain A.y -> B.u -> B.y -> C.u the depths are 0, 1, 2 and 3, so B.u
    // is written in an earlier stage than C.u.
    for (size_t s = 0; s < sccs.size(); ++s)
        for (size_t member : sccs[s])
            for (size_t to : out[member])
                if (sccOf[to] != s) depth[sccOf[to]] = std::max(depth[sccOf[to]], depth[s] + 1);
    // Connections of equal depth that are no loop merge into one stage, so that their values
    // travel in fewer FMI calls. Loops of equal depth stay apart, as each is solved by itself.
    std::map<size_t, EvaluationStage> plain;       // by depth
    std::multimap<size_t, EvaluationStage> loops;  // by depth
    for (size_t s = 0; s < sccs.size(); ++s) {
        const std::vector<size_t>& scc = sccs[s];
        // A strongly connected component of one node is a loop only when the node has an edge to
        // itself.
        const bool loop = scc.size() > 1 || std::find(out[scc.front()].begin(), out[scc.front()].end(), scc.front()) !=
                                                out[scc.front()].end();
        EvaluationStage stage;
        stage.loop = loop;
        for (size_t member : scc)
            if (connectionOf[member] >= 0) stage.connections.push_back(static_cast<size_t>(connectionOf[member]));
        // A lone source variable writes nothing and makes no stage of its own. Its depth has
        // already pushed its targets further down.
        if (stage.connections.empty()) continue;
        std::sort(stage.connections.begin(), stage.connections.end());
        if (loop) {
            loops.emplace(depth[s], std::move(stage));
        } else {
            EvaluationStage& group = plain[depth[s]];
            group.connections.insert(group.connections.end(), stage.connections.begin(), stage.connections.end());
        }
    }
    std::vector<EvaluationStage> stages;
    size_t maxDepth = 0;
    for (const auto& [d, stage] : plain) maxDepth = std::max(maxDepth, d);
    for (const auto& [d, stage] : loops) maxDepth = std::max(maxDepth, d);
    // Depths that hold only sources leave gaps, which are skipped: the chain with depths 0 to 3
    // gives two stages, from depth 1 and depth 3. At equal depth the plain group comes before the
    // loops.
    for (size_t d = 0; d <= maxDepth && (!plain.empty() || !loops.empty()); ++d) {
        const auto found = plain.find(d);
        if (found != plain.end()) {
            std::sort(found->second.connections.begin(), found->second.connections.end());
            stages.push_back(std::move(found->second));
        }
        const auto [first, last] = loops.equal_range(d);
        for (auto it = first; it != last; ++it) stages.push_back(std::move(it->second));
    }
    return stages;
}

}  // namespace

// Decides per component how it runs, then sorts the connections into integrated components by when
// they are exchanged. A component that cannot run as asked is noted as a refusal instead of
// thrown, so the schedule can still be printed; the run itself throws the first refusal.
IntegratedSchedule makeIntegratedSchedule(const Plan& plan, const std::vector<std::string>& asCoSimulation) {
    IntegratedSchedule schedule;
    // The set drops names given twice, so a repeated option has no further effect.
    std::set<std::string> named(asCoSimulation.begin(), asCoSimulation.end());
    for (const std::string& name : named)
        if (plan.component(name) == nullptr)
            throw UsageError("--interface-type " + name + "=cs: the system has no component named '" + name + "'");
    for (const PlanComponent& component : plan.components) {
        const bool me = component.model.modelExchange.present;
        const bool cs = component.model.coSimulation.present;
        // The command line decides over the SSD's implementation attribute: --interface-type me
        // integrates what offers Model Exchange, but what NAME=cs names.
        const bool askedCs = named.count(component.name) > 0;
        if (component.implementation == Implementation::ScheduledExecution)
            schedule.refusals.push_back(component.name + " (" + component.fmuPath +
                                        ") is to run as scheduled execution, which the simulator does not run");
        else if (askedCs && !cs)
            schedule.refusals.push_back(component.name + " (" + component.fmuPath +
                                        ") is to run as co-simulation, which it does not offer");
        // One entry per component, in plan order, also for a refused one, since the rest of the
        // code indexes integrated by component. Model Exchange wins where a component offers both
        // interfaces, unless the command line named it.
        schedule.integrated.push_back(me && !askedCs);
    }
    // The event list holds each connection into an input of an integrated component. The
    // continuous list is the part of it that is also evaluated between events, and eventOnly is
    // the remainder.
    std::vector<size_t> continuous, event;
    for (size_t k = 0; k < plan.connections.size(); ++k) {
        const PlanConnection& connection = plan.connections[k];
        // Root outputs are filled when a row is sampled, and co-simulation inputs are set just
        // before their component steps, so neither belongs to a stage.
        if (connection.target.root || !schedule.integrated[connection.target.component]) continue;
        const ScalarVariable& target = variableOf(plan, connection.target);
        if (target.causality != "input") continue;  // parameters take their values before initialization
        event.push_back(k);
        const bool fromIntegrated = !connection.source.root && schedule.integrated[connection.source.component];
        const bool fromRootInput =
            connection.source.root && plan.rootConnectors[connection.source.connector].kind == Kind::Input;
        const bool realSource = connection.source.root ? isFloat(plan.rootConnectors[connection.source.connector].type)
                                                       : isFloat(variableOf(plan, connection.source).type);
        // Between events a value can move only if it comes from the integrator's side or from an
        // input signal. A co-simulation output is held, and a root connector of another kind keeps
        // its value, so exchanging these at each evaluation would cost calls and change nothing.
        if (continuousReal(target) && realSource && (fromIntegrated || fromRootInput))
            continuous.push_back(k);
        else
            schedule.eventOnly.push_back(k);
    }
    schedule.continuous = evaluationStages(plan, schedule.integrated, continuous);
    schedule.event = evaluationStages(plan, schedule.integrated, event);
    // The co-simulation components step in the master's feedthrough order.
    const Schedule master = makeSchedule(plan, MasterAlgorithm::GaussSeidel);
    // Taking the master's order and dropping the integrated components keeps the relative order of
    // the rest, so a co-simulation component can use the fresh outputs of those stepped before it.
    for (size_t c : master.order)
        if (!schedule.integrated[c]) schedule.coSimulated.push_back(c);
    // A cycle with at least one integrated component gets no warning here; only one made up
    // entirely of co-simulation components does.
    for (const Cycle& cycle : master.cycles) {
        bool coSimulated = true;
        for (size_t c : cycle.components) coSimulated = coSimulated && !schedule.integrated[c];
        if (coSimulated)
            schedule.warnings.push_back("the cycle " + cycleText(plan, cycle.components) +
                                        " of co-simulation components steps once per point in the order " +
                                        "given, so the connection that closes it carries the previous point's value");
    }
    return schedule;
}

// Renders the schedule as text without loading or running anything. Refusals are listed at the
// end, so a system that cannot run can still be shown.
std::string formatIntegratedSchedule(const Plan& plan, const IntegratedSchedule& schedule) {
    std::string out = "Model Exchange (--interface-type me):\n";
    std::string integrated, cosimulated;
    for (size_t c = 0; c < plan.components.size(); ++c) {
        // The reference picks the list to extend, so each component name lands in exactly one of
        // the two.
        std::string& list = schedule.integrated[c] ? integrated : cosimulated;
        list += (list.empty() ? "" : ", ") + plan.components[c].name;
    }
    out += "  integrated under one integrator: " + (integrated.empty() ? std::string("none") : integrated) + "\n";
    if (!cosimulated.empty()) {
        std::string order;
        for (size_t c : schedule.coSimulated) order += (order.empty() ? "" : ", ") + plan.components[c].name;
        out += "  co-simulation, stepped at the communication points with their outputs held between: " + order + "\n";
    }
    // Lines of one stage share its number: a stage with two connections prints two lines that both
    // begin with "1.", which shows that their order among themselves does not matter.
    const auto stages = [&](const std::vector<EvaluationStage>& list, const std::string& indent) {
        std::string text;
        size_t number = 0;
        for (const EvaluationStage& stage : list) {
            ++number;
            if (stage.loop) {
                text += indent + std::to_string(number) + ". algebraic loop, solved with KINSOL at each evaluation:\n";
                for (size_t k : stage.connections) text += indent + "     " + plan.connections[k].path + "\n";
                continue;
            }
            for (size_t k : stage.connections)
                text += indent + std::to_string(number) + ". " + plan.connections[k].path + "\n";
        }
        return text.empty() ? indent + "no connection\n" : text;
    };
    out += "  each evaluation of the right-hand side, after the states:\n" + stages(schedule.continuous, "    ");
    if (!schedule.eventOnly.empty()) {
        out += "  exchanged in the event iteration only:\n";
        for (size_t k : schedule.eventOnly) out += "    " + plan.connections[k].path + "\n";
    }
    for (const std::string& warning : schedule.warnings) out += "  " + warning + "\n";
    for (const std::string& refusal : schedule.refusals) out += "  not run: " + refusal + "\n";
    return out;
}

std::vector<std::unique_ptr<FmuInstance>> loadIntegratedComponents(const Plan& plan, const IntegratedSchedule& schedule,
                                                                   bool loggingOn, bool traceCalls, FILE* logSink) {
    // The result is in plan order, one instance per component, because the run finds a component's
    // FMU by its index.
    std::vector<std::unique_ptr<FmuInstance>> fmus;
    for (size_t c = 0; c < plan.components.size(); ++c) {
        const PlanComponent& component = plan.components[c];
        // The two interfaces may name different model identifiers and hence different library
        // files, so the schedule's choice must be made before the path is built.
        const FmuInterface& interface =
            schedule.integrated[c] ? component.model.modelExchange : component.model.coSimulation;
        // FMI 3.0 renamed the platform directories: the library of an FMI 2.0 FMU lies in linux64,
        // that of an FMI 3.0 one in x86_64-linux.
        const std::string platform = component.fmiVersion >= 3 ? "x86_64-linux" : "linux64";
        std::string libraryName = "binaries/";
        libraryName += platform;
        libraryName += "/";
        libraryName += interface.modelIdentifier;
        libraryName += ".so";
        try {
            // A UsageError passes on unchanged; another Failure gets the component's name in
            // front, since several components may come from the same FMU.
            fmus.push_back(openFmu(component.unpackedDir + "/" + libraryName, libraryName, component.model, loggingOn,
                                   traceCalls, logSink, component.name));
        } catch (const UsageError&) {
            throw;
        } catch (const Failure& e) {
            throw Failure(component.name + ": " + e.what());
        }
    }
    return fmus;
}

namespace {

// Length of a unit's table of reads, which is indexed by the numeric value of VariableType.
constexpr size_t kTypes = kValueTypes;

// Differing counts settle the answer first, so the loop's index is valid in both operands.
bool sameValues(VariableType type, const Values& a, const Values& b) {
    const size_t n = a.count(type);
    if (n != b.count(type)) return false;
    for (size_t i = 0; i < n; ++i)
        if (!sameValue(type, a, i, b, i)) return false;
    return true;
}

// Whether two rows hold the same values, NaN meeting NaN.
bool sameRow(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    // NaN is unequal to itself, so without the second test a row with one unknown value would
    // differ from its own copy, and the start of the run would be recorded twice.
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// The current value of one variable or root connector, shared by every connection and recorded
// column that uses it. While known is false, the values mean nothing and must not be passed on.
// size counts array elements and stays 1 for a root connector.
struct Slot {
    Endpoint endpoint;
    VariableType type = VariableType::Float64;
    size_t size = 1;
    Values values;
    bool known = false;
};

// Reads of one component and type: the references and the slots they fill.
struct Read {
    // refs and slots run in parallel, one entry per variable, while count is the number of values.
    // A scalar and an array of 3 give 2 references but a count of 4. The buffer is kept between
    // calls to save allocations.
    size_t unit = 0;
    VariableType type = VariableType::Float64;
    std::vector<uint32_t> refs;
    std::vector<size_t> slots;
    size_t count = 0;
    Values buffer;
    bool scalarFloats = true;  // every slot one float: copied without a conversion
};

// Writes of one component and type: the references and the connections that feed them.
struct Write {
    // refs, connections, sources and conversions run in parallel, one entry per connection, and
    // must be extended together. All targets belong to one component and one type, so that one set
    // call carries them.
    size_t unit = 0;
    VariableType type = VariableType::Float64;
    std::vector<uint32_t> refs;
    std::vector<size_t> connections;
    Values values;
    Values last;  // what was set last, to tell a change
    // False until a change has been asked about for the first time; that first write counts as a
    // change, as there is nothing to compare it with.
    bool written = false;
    // Once every source has a value, it keeps one: checked until then.
    bool ready = false;
    // Every connection one float into one float: its source's value and
    // conversion, taken without a look at the plan.
    bool scalarFloats = true;
    std::vector<size_t> sources;  // slots
    // These point into the plan, which must stay where it is for as long as the stage is used.
    std::vector<const Conversion*> conversions;
};

// One step of an evaluation, ready to execute. A plain stage does its reads and then its writes. A
// loop stage has no plain reads: its sources are the unknowns, read again through loopReads after
// the writes.
struct Stage {
    std::vector<Read> reads;  // before the writes
    std::vector<Write> writes;
    bool loop = false;
    // A loop of real values: its sources the unknowns, the last solution kept.
    bool solved = false;
    // Each source slot appears once even if it feeds several connections of the loop. Its elements
    // take consecutive places in x, in this order.
    std::vector<size_t> unknowns;  // slots
    std::vector<Read> loopReads;
    std::unique_ptr<LoopSolver> solver;
    std::vector<double> x;
    // False until the first solve, which takes its initial guess from the FMUs; after that x holds
    // the last solution.
    bool started = false;
    std::string names;
};

// One run of one system. run() may be called once per object, since open() appends to the slots
// and adds up the state offsets. Everything is addressed by index into units_ and slots_, with
// units_ in the order of the plan's components.
class IntegratedRun {
public:
    // Stores references only, so the plan, experiment and recorder must outlive the object. With
    // loaded null the run loads its own FMUs; otherwise it uses the given instances, which must be
    // in plan order.
    IntegratedRun(const Plan& plan, const IntegratedExperiment& experiment, ResultRecorder& results,
                  const std::vector<std::unique_ptr<FmuInstance>>* loaded)
        : plan_(plan),
          experiment_(experiment),
          system_(experiment.system),
          schedule_(experiment.schedule),
          results_(results),
          loaded_(loaded) {}

    // Cleans up after a run that ended with an exception. A unit that was freed in run() is
    // skipped, and so is one that open() never reached. Failures are swallowed because a
    // destructor must not throw, and the exception under way is the one to report.
    ~IntegratedRun() {
        for (Unit& unit : units_) {
            if (!unit.fmu || unit.freed) continue;
            try {
                unit.fmu->freeInstance();
            } catch (const Failure&) {
            }
        }
    }

    // Drives the whole run and returns when and why it ended. Two flags steer it: terminated means
    // that a component asked to stop, going turns false when the recorder wants no more rows.
    // Either one ends the loop.
    RunEnd run() {
        if (!schedule_.refusals.empty()) throw Failure(schedule_.refusals.front());
        open();
        initialize();
        // A state can only be restored into an instance that exists, and the restored values must
        // be in place before the first evaluation, hence after initialize() and before anything is
        // evaluated.
        if (system_.initialState != nullptr) restore(*system_.initialState);
        const TimeGrid& grid = system_.grid;
        double t = grid.start();
        RunEnd end;
        end.time = t;

        // The values before the initial event iteration are a row of their
        // own only where the iteration changes them.
        evaluate(continuous_, t, true);
        sample(t);
        // Copies are needed because sample() reuses row_ and cells_ for the next row.
        const std::vector<double> beforeIteration = row_;
        const std::vector<std::string> cellsBefore = cells_;
        bool terminated = eventIteration(t);
        if (!terminated) enterContinuousTime(true);
        evaluate(continuous_, t, true);
        sample(t);
        // If the initial event switches an output from 0 to 1, two rows are recorded at the start
        // time, first with 0 and then with 1. If nothing changes, the first test is true and the
        // single row below is enough.
        bool going =
            (sameRow(beforeIteration, row_) && cellsBefore == cells_) || results_.record(beforeIteration, cellsBefore);
        going = going && results_.record(row_, cells_);

        OdeSystem ode;
        ode.states = states_;
        ode.indicators = indicators_;
        const bool finiteNeeded = experiment_.solver == Solver::Cvode;
        // Sets time, states and connected inputs first, then lets each component write its
        // derivatives into its own part of dx. A component without states is not asked for
        // derivatives, though its outputs took part in the evaluation.
        ode.derivatives = [&](double time, const double* x, double* dx, bool atSegmentStart) {
            evaluateAt(time, x, atSegmentStart);
            for (Unit& unit : units_) {
                if (!unit.integrated || unit.states == 0) continue;
                on(unit, [&] { unit.fmu->getDerivatives(dx + unit.stateOffset, unit.states); });
            }
            // With CVODE a derivative that is not finite ends the run here, with the variable
            // named. With Euler the check is off, and the value goes on into the states.
            for (size_t i = 0; finiteNeeded && i < states_; ++i)
                if (!std::isfinite(dx[i]))
                    throw Failure(derivativeName(i) + " is " + (std::isnan(dx[i]) ? "NaN" : "infinite") +
                                  " at t = " + shortestNumber(time) + " s");
        };
        // Goes through the same evaluation as the derivatives, so asking for both at one point
        // costs a single round of exchanges.
        ode.eventIndicators = [&](double time, const double* x, double* z, bool atSegmentStart) {
            evaluateAt(time, x, atSegmentStart);
            for (Unit& unit : units_) {
                if (!unit.integrated || unit.indicators == 0) continue;
                on(unit, [&] { unit.fmu->getEventIndicators(z + unit.indicatorOffset, unit.indicators); });
            }
        };
        std::unique_ptr<Integrator> integrator =
            experiment_.solver == Solver::Euler ? makeEulerIntegrator(ode, grid.interval(), system_.relativeTolerance)
                                                : makeCvodeIntegrator(ode, system_.relativeTolerance);
        // If the initial event iteration asked to terminate, no component entered Continuous-Time
        // Mode and x_ was never read from them, so there is nothing to integrate from.
        if (!terminated) integrator->reset(t, x_, nominals_);
        EventCounter events(grid.interval(), experiment_.maxEvents, "the system");
        const bool coSimulation = !schedule_.coSimulated.empty();
        // CVODE alone may step past an output point and interpolate back to it. Euler stops at
        // each point, and so must any solver once co-simulation components step there, as their
        // inputs have to be true values at that time.
        const bool stopsAtOutputPoints = experiment_.solver != Solver::Cvode || coSimulation;

        // Index of the next output point. It moves on only when that point is reached, so an event
        // in between leaves the target as it was.
        uint64_t next = 1;
        double lastPoint = t;  // the last communication point
        while (going && !terminated && next <= grid.steps()) {
            const double target = grid.time(next);
            // An event time at or before t would leave the integrator no distance to cover and the
            // loop would not advance, so it is an error of the component that asked for it.
            const double timeEvent = nextTimeEvent();
            if (timeEvent <= t)
                throw Failure("a component asks for a time event at t = " + shortestNumber(timeEvent) +
                              " s, which is not after the current time " + shortestNumber(t) + " s");
            // The integrator must not look beyond the next discontinuity. At t = 0.2 with the
            // output point at 0.3, a time event at 0.25 and an input row at 0.22, stop becomes
            // 0.22; the event and the output point are reached in later passes.
            double stop = std::min(stopsAtOutputPoints ? target : grid.stop(), timeEvent);
            std::optional<double> breakpoint;
            if (system_.inputs != nullptr && !system_.inputColumns.empty())
                breakpoint = system_.inputs->nextBreakpoint(t);
            if (breakpoint && *breakpoint < stop) stop = *breakpoint;

            bool stateEvent = false;
            // The requested point is capped by stop, as a time event or breakpoint may come before
            // the output point. The returned time can be earlier still, when a state event was
            // found, so the flags below compare against t and not against the request.
            t = integrator->advance(std::min(target, stop), stop, x_, &stateEvent);
            // The continuous inputs as they arrive at t: the left limit where they step. CVODE has
            // mostly just looked at the indicators there, so that this costs nothing more.
            evaluateAt(t, x_.data(), false);
            // Several of these can be true at once, for example when a time event falls on an
            // output point. They are then handled together in this one pass.
            const bool atStop = t >= stop;
            const bool atOutput = t >= target;
            const bool atTimeEvent = atStop && t >= timeEvent;
            const bool atBreakpoint = atStop && breakpoint && t >= *breakpoint;
            // A row of the input file is an event only if a signal jumps there. Where a signal
            // merely changes its slope, restarting the integrator is enough.
            const bool inputEvent = atBreakpoint && inputsStepAt(t);
            bool stepEvent = false;
            for (Unit& unit : units_) {
                if (!unit.integrated || !unit.completedStepNeeded) continue;
                bool ends = false;
                // The call stands to the left of the || so that it is made for every such unit;
                // the other way round, the first one asking for an event would keep the rest from
                // being told that the step is complete.
                on(unit, [&] { stepEvent = unit.fmu->completedIntegratorStep(&ends) || stepEvent; });
                terminated = terminated || ends;
                evaluated_ = false;  // the FMU may have moved on
            }
            const bool event = !terminated && (stateEvent || atTimeEvent || inputEvent || stepEvent);
            // Both sides of an event at its time: the left limit first.
            if (event) going = record(t);
            bool exchange = false;
            // This comes after the left limit has been recorded and before the event iteration, so
            // outputs that the step changes reach the integrated components in the same iteration.
            if (going && !terminated && coSimulation && atOutput) {
                std::string why;
                if (!stepCoSimulation(lastPoint, t, &exchange, &why)) {
                    // Some co-simulation components may have stepped and others not. The row
                    // records what they last gave, and the run ends without a final state.
                    end.early = true;
                    end.reason = why;
                    terminated = true;
                    going = record(t);
                    end.time = t;
                    break;
                }
                lastPoint = t;
            }
            // A changed co-simulation output needs Event Mode as well, because inputs that are not
            // continuous can only be set there. It is not counted as an event, so frequent
            // exchanges do not use up the limit.
            if (going && !terminated && (event || exchange)) {
                if (event) events.count(t);
                enterEventMode();
                terminated = eventIteration(t);
                if (!terminated) {
                    enterContinuousTime(false);
                    // The event may have changed the states or their nominal values, and the
                    // right-hand side is discontinuous here, so the integrator's history no longer
                    // applies.
                    integrator->reset(t, x_, nominals_);
                    evaluate(continuous_, t, true);
                }
                // The right-hand side of the event, at the same time as the row recorded before
                // it. If the event fell on an output point, this is also that point's row.
                going = record(t);
            } else if (going) {
                // The integrator starts afresh where an input bends, as after an event.
                if (atBreakpoint && !terminated) integrator->reset(t, x_, nominals_);
                // Between output points nothing is recorded without an event, except for a last
                // row when a component ends the run.
                if (atOutput || terminated) going = record(t);
            }
            end.time = t;
            if (atOutput) ++next;
        }
        // A request to terminate that arrives at the last output point does not shorten the run,
        // so it is not reported as an early end.
        if (terminated && !end.early && next <= grid.steps()) {
            end.early = true;
            end.reason = "a component asked to terminate at t = " + shortestNumber(t) + " s (terminateSimulation)";
        }
        // Comes last so that it takes precedence: the end time is that of the last row the
        // recorder kept, which can lie before the time the loop reached.
        if (!going) {
            end.early = true;
            end.time = results_.lastRow()[0];
            end.reason = results_.nonFiniteText() + "; stopped there (--stop-on-non-finite)";
        }
        // Where a component ended the run, its state is not one to go on from.
        if (system_.finalState != nullptr && !terminated) save(t, *system_.finalState);
        // freed is set only after both calls succeed. If terminate() throws, the destructor still
        // frees this unit and those after it.
        for (Unit& unit : units_)
            on(unit, [&] {
                unit.fmu->terminate();
                unit.fmu->freeInstance();
                unit.freed = true;
            });
        size_t leaked = 0;
        for (const Unit& unit : units_) leaked = unit.fmu->fmiVersion() == 2 ? unit.fmu->leakedBlocks() : leaked;
        if (leaked > 0)
            std::fprintf(stderr, "warning: the FMUs left %zu blocks allocated after fmi2FreeInstance\n", leaked);
        return end;
    }

private:
    // One component at run time: its FMU, its part of the state vector and what has to be read or
    // set around its steps. Fields for states, indicators and events matter for an integrated
    // unit; inputs, all and variableStep for a co-simulated one.
    struct Unit {
        const PlanComponent* component = nullptr;
        // This is the pointer in use in both cases. owned holds the same instance when the run
        // loaded it itself, and is null otherwise.
        FmuInstance* fmu = nullptr;  // owned, or one of the loaded
        std::unique_ptr<FmuInstance> owned;
        bool integrated = false;
        bool freed = false;
        size_t states = 0;
        size_t indicators = 0;
        // Where the unit's states begin in the common vector: units with 2 and 3 states have the
        // offsets 0 and 2. indicatorOffset does the same for the event indicators.
        size_t stateOffset = 0;
        size_t indicatorOffset = 0;
        bool completedStepNeeded = false;
        bool variableStep = false;
        // Infinity stands for no time event, so taking the minimum over the units needs no special
        // case.
        double nextTimeEvent = std::numeric_limits<double>::infinity();
        std::vector<size_t> inputs;  // co-simulation: connections set before each step
        Read all[kTypes];            // co-simulation: every slot of the unit, read after each step
    };

    // Calls on a component's FMU go through here so that a Failure names the component it came
    // from. A return inside f leaves only f, not the surrounding loop.
    template <typename F>
    void on(Unit& unit, F f) {
        try {
            f();
        } catch (const UsageError&) {
            throw;
        } catch (const Failure& e) {
            throw Failure(unit.component->name + ": " + e.what());
        }
    }

    // Finds the unit whose range holds the index. With units A and B of 2 and 3 states, index 3 is
    // B's state 1, and the name comes from B's derivative 1.
    std::string derivativeName(size_t i) const {
        for (const Unit& unit : units_)
            if (unit.integrated && i >= unit.stateOffset && i < unit.stateOffset + unit.states) {
                const ModelDescription& model = unit.component->model;
                return "the derivative " + unit.component->name + "." +
                       model.variables[model.derivatives[i - unit.stateOffset]].name;
            }
        return "a derivative";
    }

    // Finds the endpoint's slot or creates it. Creating one may move slots_, so a reference to a
    // Slot must not be held across a call; the index stays valid.
    size_t slotOf(const Endpoint& endpoint) {
        // Components and root connectors share one map. SIZE_MAX as the component marks a root
        // connector and cannot be the index of a real component.
        const std::pair<size_t, size_t> key =
            endpoint.root ? std::pair{SIZE_MAX, endpoint.connector} : std::pair{endpoint.component, endpoint.variable};
        const auto found = slotIndex_.find(key);
        if (found != slotIndex_.end()) return found->second;
        Slot slot;
        slot.endpoint = endpoint;
        slot.type = endpointType(plan_, endpoint);
        if (!endpoint.root) slot.size = variableOf(plan_, endpoint).size;
        slots_.push_back(std::move(slot));
        slotIndex_[key] = slots_.size() - 1;
        return slots_.size() - 1;
    }

    // The reads of the given slots, grouped by component and type.
    std::vector<Read> readsOf(const std::vector<size_t>& slots) {
        std::vector<Read> reads;
        for (size_t s : slots) {
            const Slot& slot = slots_[s];
            Read* read = nullptr;
            for (Read& r : reads)
                if (r.unit == slot.endpoint.component && r.type == slot.type) read = &r;
            if (read == nullptr) {
                reads.emplace_back();
                read = &reads.back();
                read->unit = slot.endpoint.component;
                read->type = slot.type;
            }
            read->refs.push_back(variableOf(plan_, slot.endpoint).valueReference);
            read->slots.push_back(s);
            read->count += slot.size;
            // One array or one slot of another type switches the whole group to the general path.
            read->scalarFloats = read->scalarFloats && isFloat(slot.type) && slot.size == 1;
        }
        return reads;
    }

    // Takes connections whose targets are component variables. connectionSource_ must already be
    // filled, because the source slots decide whether the fast path applies.
    std::vector<Write> writesOf(const std::vector<size_t>& connections) {
        std::vector<Write> writes;
        for (size_t k : connections) {
            const ScalarVariable& target = variableOf(plan_, plan_.connections[k].target);
            const size_t unit = plan_.connections[k].target.component;
            Write* write = nullptr;
            for (Write& w : writes)
                if (w.unit == unit && w.type == target.type) write = &w;
            if (write == nullptr) {
                writes.emplace_back();
                write = &writes.back();
                write->unit = unit;
                write->type = target.type;
            }
            write->refs.push_back(target.valueReference);
            write->connections.push_back(k);
            const Slot& source = slots_[connectionSource_[k]];
            write->sources.push_back(connectionSource_[k]);
            write->conversions.push_back(&plan_.connections[k].conversion);
            write->scalarFloats = write->scalarFloats && isFloat(target.type) && target.size == 1 &&
                                  isFloat(source.type) && source.size == 1;
        }
        return writes;
    }

    // The stages as the run executes them: each integrated source read once
    // per evaluation, in the first stage that needs it.
    std::vector<Stage> prepare(const std::vector<EvaluationStage>& stages) {
        std::vector<Stage> prepared;
        // Shared by all stages, so a source that feeds inputs in stages 1 and 3 is read in stage 1
        // only. This holds because whatever the source depends on has been written before the
        // first stage that needs it.
        std::set<size_t> read;
        for (const EvaluationStage& given : stages) {
            Stage stage;
            stage.loop = given.loop;
            stage.writes = writesOf(given.connections);
            std::vector<size_t> sources;
            for (size_t k : given.connections) {
                const PlanConnection& connection = plan_.connections[k];
                // These slots are filled elsewhere: root inputs at the start of an evaluation,
                // co-simulation outputs after their component's step.
                if (connection.source.root || !units_[connection.source.component].integrated) continue;
                const size_t s = connectionSource_[k];
                if (given.loop) {
                    if (std::find(stage.unknowns.begin(), stage.unknowns.end(), s) == stage.unknowns.end())
                        stage.unknowns.push_back(s);
                } else if (read.insert(s).second) {
                    sources.push_back(s);
                }
            }
            stage.reads = readsOf(sources);
            if (stage.loop) {
                // Solving the loop leaves its sources in their slots, so later stages take them
                // from there and do not read them again.
                for (size_t s : stage.unknowns) read.insert(s);
                stage.loopReads = readsOf(stage.unknowns);
                // The solver handles floating-point numbers only; one Boolean or integer among the
                // unknowns makes the loop settle by repeated passes instead.
                stage.solved = !stage.unknowns.empty();
                size_t n = 0;
                for (size_t s : stage.unknowns) {
                    stage.solved = stage.solved && isFloat(slots_[s].type);
                    n += slots_[s].size;
                    stage.names += (stage.names.empty() ? "" : ", ") + plan_.nameOf(slots_[s].endpoint);
                }
                stage.x.assign(n, 0.0);
            }
            prepared.push_back(std::move(stage));
        }
        // The solvers refer to their stage, which stays where it is from here on.
        for (Stage& stage : prepared) {
            // The callback keeps a pointer to its stage. Returning and move-assigning the vector
            // hands over its buffer, so the address holds; adding, copying or reordering stages
            // later would leave the pointer dangling.
            if (!stage.solved) continue;
            Stage* self = &stage;
            // Residual of the loop: put the guess into the source slots, write it through the
            // connections, read the sources back and return the difference. For y = 0.5 y + 1, the
            // guess 0 reads back 1 and gives 1, while the guess 2 gives 0 and is the solution.
            stage.solver = std::make_unique<LoopSolver>(stage.x.size(), [this, self](const double* guess, double* f) {
                size_t i = 0;
                for (size_t s : self->unknowns) {
                    Slot& slot = slots_[s];
                    slot.values.floats.assign(guess + i, guess + i + slot.size);
                    i += slot.size;
                }
                // Trial values are not outcomes, so they are written without touching the record
                // of what was set last.
                for (Write& write : self->writes) doWrite(write, false);
                for (Read& read : self->loopReads) doRead(read);
                i = 0;
                for (size_t s : self->unknowns)
                    for (double value : slots_[s].values.floats) {
                        f[i] = value - guess[i];
                        ++i;
                    }
            });
        }
        return prepared;
    }

    // Builds every table the run works with; nothing is instantiated yet. The order matters: units
    // before slots, the sources of connections before writesOf needs them, and all slots before
    // the co-simulation reads are grouped.
    void open() {
        // Sized once and not resized afterwards, so references to units stay valid.
        units_.resize(plan_.components.size());
        std::vector<std::unique_ptr<FmuInstance>> owned;
        if (loaded_ == nullptr) {
            owned = loadIntegratedComponents(plan_, schedule_, system_.loggingOn, system_.traceCalls, system_.logSink);
        }
        for (size_t c = 0; c < plan_.components.size(); ++c) {
            const PlanComponent& component = plan_.components[c];
            Unit& unit = units_[c];
            unit.component = &component;
            unit.integrated = schedule_.integrated[c];
            unit.variableStep = component.model.coSimulation.canHandleVariableCommunicationStepSize;
            unit.owned = loaded_ == nullptr ? std::move(owned[c]) : nullptr;
            unit.fmu = loaded_ == nullptr ? unit.owned.get() : (*loaded_)[c].get();
            if (unit.integrated) {
                unit.states = component.model.stateCount();
                unit.indicators = component.model.numberOfEventIndicators;
                unit.stateOffset = states_;
                unit.indicatorOffset = indicators_;
                unit.completedStepNeeded = component.model.modelExchange.needsCompletedIntegratorStep;
                states_ += unit.states;
                indicators_ += unit.indicators;
            }
        }
        x_.assign(states_, 0.0);
        // A nominal value of 1 stands until the components are asked for theirs on first entering
        // Continuous-Time Mode.
        nominals_.assign(states_, 1.0);
        connectionSource_.resize(plan_.connections.size());
        for (size_t k = 0; k < plan_.connections.size(); ++k) {
            const PlanConnection& connection = plan_.connections[k];
            connectionSource_[k] = slotOf(connection.source);
            if (connection.target.root) rootTargets_.push_back({k, slotOf(connection.target)});
            // Parameters of co-simulation components are left out here: they are set once during
            // initialization and must not be set again before each step.
            if (!connection.target.root && !units_[connection.target.component].integrated &&
                variableOf(plan_, connection.target).causality == "input")
                units_[connection.target.component].inputs.push_back(k);
        }
        for (const Endpoint& endpoint : system_.recorded) recordedSlots_.push_back(slotOf(endpoint));
        for (size_t i = 0; i < plan_.rootConnectors.size(); ++i) {
            Endpoint endpoint;
            endpoint.root = true;
            endpoint.connector = i;
            const size_t s = slotOf(endpoint);
            // A connector with a value in the system description starts with it. Start values
            // given for the run come afterwards and replace it.
            if (plan_.rootConnectors[i].text) {
                slots_[s].values = plan_.rootConnectors[i].value;
                slots_[s].known = true;
            }
        }
        for (const SystemStart& start : system_.startValues) {
            if (!start.target.root) continue;
            Slot& slot = slots_[slotOf(start.target)];
            slot.values = start.values;
            slot.known = true;
        }
        // Co-simulation units read every slot of theirs after each step.
        std::vector<std::vector<size_t>> slotsOfUnit(units_.size());
        // Each slot of a component that the run uses exists by now. One created later would be
        // missing from these reads and would keep its first value.
        for (size_t s = 0; s < slots_.size(); ++s)
            if (!slots_[s].endpoint.root) slotsOfUnit[slots_[s].endpoint.component].push_back(s);
        for (size_t c = 0; c < units_.size(); ++c) {
            if (units_[c].integrated) continue;
            // readsOf returns at most one group per type, so no entry overwrites another. A type
            // the unit does not use keeps an empty Read, which is skipped by its empty refs.
            for (Read& read : readsOf(slotsOfUnit[c])) units_[c].all[static_cast<size_t>(read.type)] = std::move(read);
        }
        // Sampled from the integrated components at every row, and before the
        // co-simulation units step: what they record, what root outputs and
        // co-simulation inputs take from them.
        std::vector<size_t> sampled, feeding;
        for (size_t s : recordedSlots_)
            if (!slots_[s].endpoint.root && units_[slots_[s].endpoint.component].integrated) sampled.push_back(s);
        for (size_t k = 0; k < plan_.connections.size(); ++k) {
            const PlanConnection& connection = plan_.connections[k];
            if (connection.source.root || !units_[connection.source.component].integrated) continue;
            const size_t s = connectionSource_[k];
            if (connection.target.root) sampled.push_back(s);
            if (!connection.target.root && !units_[connection.target.component].integrated) feeding.push_back(s);
        }
        // A variable can be recorded and also feed a root output. Sorting and removing duplicates
        // keeps it from being read twice per row.
        for (std::vector<size_t>* list : {&sampled, &feeding}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        sampledReads_ = readsOf(sampled);
        feedingReads_ = readsOf(feeding);
        // Co-simulation outputs that reach an integrated component are in eventOnly, as they are
        // held between steps. Comparing them before and after a step tells whether the integrated
        // part has to be brought up to date.
        for (size_t k : schedule_.eventOnly) {
            const PlanConnection& connection = plan_.connections[k];
            if (!connection.source.root && !units_[connection.source.component].integrated)
                heldSlots_.push_back(connectionSource_[k]);
        }
        continuous_ = prepare(schedule_.continuous);
        event_ = prepare(schedule_.event);
        for (size_t i = 0; i < system_.recorded.size(); ++i) {
            recordedVariables_.push_back(endpointVariable(plan_, system_.recorded[i]));
            recordedKinds_.push_back(cellKind(recordedVariables_.back()));
        }
    }

    // Reads a single variable, for initialization and restoring, where the order between variables
    // rules out grouped reads.
    void readOne(size_t s) {
        Slot& slot = slots_[s];
        Unit& unit = units_[slot.endpoint.component];
        const ScalarVariable& variable = variableOf(plan_, slot.endpoint);
        on(unit, [&] { unit.fmu->getValues(slot.type, {variable.valueReference}, slot.size, slot.values); });
        slot.known = true;
    }

    // Appends to out and does not clear it. doWrite relies on this to collect several connections
    // in one batch, and a caller that wants a single value must pass an empty one.
    void carried(size_t k, Values& out) const {
        const PlanConnection& connection = plan_.connections[k];
        const Slot& source = slots_[connectionSource_[k]];
        appendConverted(connection.conversion, source.type, source.values, endpointType(plan_, connection.target), out);
    }

    // The source slot must be known, since its values are converted without a check.
    void setTarget(size_t k) {
        const PlanConnection& connection = plan_.connections[k];
        const ScalarVariable& target = variableOf(plan_, connection.target);
        Values value;
        carried(k, value);
        Unit& unit = units_[connection.target.component];
        on(unit, [&] { unit.fmu->setValues(target.type, {target.valueReference}, value); });
    }

    void doRead(Read& read) {
        Unit& unit = units_[read.unit];
        on(unit, [&] { unit.fmu->getValues(read.type, read.refs, read.count, read.buffer); });
        // Applies when each slot is one float, so that the i-th value of the buffer belongs to the
        // i-th slot.
        if (read.scalarFloats) {
            for (size_t i = 0; i < read.slots.size(); ++i) {
                Slot& slot = slots_[read.slots[i]];
                slot.values.floats.resize(1);
                slot.values.floats[0] = read.buffer.floats[i];
                slot.known = true;
            }
            return;
        }
        // Runs over values, not slots: with sizes 1 and 3, the first slot takes buffer element 0
        // and the second takes elements 1 to 3.
        size_t next = 0;
        for (size_t s : read.slots) {
            Slot& slot = slots_[s];
            if (isFloat(read.type) && slot.size == 1) {
                slot.values.floats.resize(1);
                slot.values.floats[0] = read.buffer.floats[next++];
            } else {
                slot.values.clear();
                for (size_t i = 0; i < slot.size; ++i) slot.values.append(read.type, read.buffer, next++);
            }
            slot.known = true;
        }
    }

    // Sets the write's targets from their sources; true when a value differs
    // from the one set last. A source without a value leaves its target alone.
    bool doWrite(Write& write, bool tellChange) {
        std::vector<uint32_t>* refs = &write.refs;
        std::vector<uint32_t> known;
        // Evaluated again at each write until all sources are known, then skipped.
        if (!write.ready) {
            write.ready = true;
            for (size_t s : write.sources) write.ready = write.ready && slots_[s].known;
        }
        if (write.ready && write.scalarFloats) {
            // The path of every evaluation of the right-hand side.
            const size_t n = write.sources.size();
            write.values.floats.resize(n);
            for (size_t i = 0; i < n; ++i)
                write.values.floats[i] = write.conversions[i]->apply(slots_[write.sources[i]].values.floats[0]);
            // Values are kept as doubles but the target holds a float. Rounding here turns 0.1
            // into about 0.10000000149, so the stored value equals what a single-precision
            // variable can hold.
            if (write.type == VariableType::Float32)
                for (double& value : write.values.floats) value = static_cast<float>(value);
        } else {
            write.values.clear();
        }
        if (!write.ready) {
            // The references of known sources are picked in the same order in which their values
            // are appended below, so the two lists stay matched. With no source known, nothing is
            // set and no change is reported.
            refs = &known;
            for (size_t i = 0; i < write.connections.size(); ++i)
                if (slots_[connectionSource_[write.connections[i]]].known) known.push_back(write.refs[i]);
            if (known.empty()) return false;
        }
        if (!write.ready || !write.scalarFloats)
            for (size_t k : write.connections)
                if (slots_[connectionSource_[k]].known) carried(k, write.values);
        Unit& unit = units_[write.unit];
        on(unit, [&] { unit.fmu->setValues(write.type, *refs, write.values); });
        bool changed = false;
        // Only the event iteration asks for this, so evaluations between events save both the
        // comparison and the copy.
        if (tellChange) {
            changed = !write.written || !sameValues(write.type, write.values, write.last);
            write.last = write.values;
            write.written = true;
        }
        return changed;
    }

    // One evaluation of the stages: reads, writes, loops solved; true when
    // a value set differs from the one set before (for the event iteration).
    bool evaluate(std::vector<Stage>& stages, double t, bool atSegmentStart) {
        // The root inputs of this time, for the inputs they feed and the rows that show them.
        rootInputsAt(t, atSegmentStart ? InputTable::Side::After : InputTable::Side::Before);
        // Recognizes the event stages by the address of the vector, so it must be the member
        // itself that is passed, not a copy.
        const bool tellChange = &stages == &event_;
        bool changed = false;
        for (Stage& stage : stages) {
            for (Read& read : stage.reads) doRead(read);
            if (!stage.loop) {
                // doWrite stands first in the || because it sets the values; with changed first,
                // the first change would suppress the remaining writes.
                for (Write& write : stage.writes) changed = doWrite(write, tellChange) || changed;
                continue;
            }
            if (!stage.solved) {
                // A loop that carries other values than reals settles through the event iteration's passes.
                for (Write& write : stage.writes) changed = doWrite(write, tellChange) || changed;
                // Reading after the writes hands the new outputs to the next pass. Values travel
                // once around such a loop per pass, and the iteration goes on as long as one of
                // them still changes.
                for (Read& read : stage.loopReads) doRead(read);
                continue;
            }
            solveLoop(stage, t);
            // The solver's trial writes are not compared, so the values are written once more to
            // find out whether they differ from those of the previous pass.
            if (tellChange)
                for (Write& write : stage.writes) changed = doWrite(write, true) || changed;
        }
        return changed;
    }

    // Solves for the source values at which the loop reproduces them. A loop without convergence
    // ends the run with the names of its variables.
    void solveLoop(Stage& stage, double t) {
        if (!stage.started) {
            for (Read& read : stage.loopReads) doRead(read);
            size_t i = 0;
            // A first guess that is NaN or infinite would spoil every residual, so it is replaced
            // by 0.
            for (size_t s : stage.unknowns)
                for (double value : slots_[s].values.floats) stage.x[i++] = std::isfinite(value) ? value : 0.0;
            stage.started = true;
        }
        // Warm-started from the last solution; a failed solve leaves it be.
        std::vector<double> x = stage.x;
        std::string why;
        // Tighter than the integrator's, as an inner solver's should be.
        if (!stage.solver->solve(x, system_.relativeTolerance * 1e-2, &why))
            throw Failure("the algebraic loop of " + stage.names + " does not converge at t = " + shortestNumber(t) +
                          " s: " + why);
        stage.x = x;
    }

    // The states set and the connections evaluated at (t, x), unless they
    // were for the same time, states and side of the inputs' steps and
    // nothing has been set since: CVODE looks at the indicators at each
    // output point it interpolates, where the run then samples.
    void evaluateAt(double t, const double* x, bool atSegmentStart) {
        // The comparison is exact on purpose: a time or state that differs in the last bit is a
        // new point. The evaluated_ flag comes first, since the stored states are empty before the
        // first evaluation.
        if (evaluated_ && t == evaluatedTime_ && atSegmentStart == evaluatedSide_ &&
            std::equal(x, x + states_, evaluatedStates_.begin()))
            return;
        // Cleared before the FMUs are touched, so that an evaluation that throws midway is not
        // taken for a complete one.
        evaluated_ = false;
        setStates(t, x);
        evaluate(continuous_, t, atSegmentStart);
        evaluatedStates_.assign(x, x + states_);
        evaluatedTime_ = t;
        evaluatedSide_ = atSegmentStart;
        evaluated_ = true;
    }

    // Every integrated unit gets the time and its states before any output is read, because an
    // output read in the first stage may belong to any of them. Units without states still need
    // the time.
    void setStates(double t, const double* x) {
        for (Unit& unit : units_) {
            if (!unit.integrated) continue;
            on(unit, [&] {
                unit.fmu->setTime(t);
                if (unit.states > 0) unit.fmu->setContinuousStates(x + unit.stateOffset, unit.states);
            });
        }
    }

    // Co-simulation units are left out: they handle their own events inside a step.
    double nextTimeEvent() const {
        double next = std::numeric_limits<double>::infinity();
        for (const Unit& unit : units_)
            if (unit.integrated) next = std::min(next, unit.nextTimeEvent);
        return next;
    }

    // Outputs may change in Event Mode without the time or states changing, so what was evaluated
    // before is dropped.
    void enterEventMode() {
        evaluated_ = false;
        for (Unit& unit : units_)
            if (unit.integrated) on(unit, [&] { unit.fmu->enterEventMode(); });
    }

    // Continuous-Time Mode for every integrated component, the state vector
    // read back (and the nominals: at the start, or where they changed).
    void enterContinuousTime(bool first) {
        evaluated_ = false;
        for (Unit& unit : units_) {
            if (!unit.integrated) continue;
            on(unit, [&] {
                unit.fmu->enterContinuousTimeMode();
                if (unit.states == 0) return;
                // The states belong to the FMUs during an event, and one may have reinitialized
                // its own. The integrator has to go on from these values, not from those it
                // arrived with.
                unit.fmu->getContinuousStates(x_.data() + unit.stateOffset, unit.states);
                if (first || nominalsChanged_)
                    unit.fmu->getNominalsOfContinuousStates(nominals_.data() + unit.stateOffset, unit.states);
            });
        }
    }

    // One event iteration of the whole system: every connection into an
    // integrated component exchanged, every component's discrete states
    // updated, until none asks for another pass and no exchanged value
    // changes. True when a component asks to terminate.
    bool eventIteration(double t) {
        evaluated_ = false;
        nominalsChanged_ = false;
        bool needed = true;
        // The first pass always updates the discrete states. If no component then asks for more
        // and the next exchange changes nothing, the second pass returns before updating again; a
        // changed value or a request leads to a further update.
        for (int pass = 0;; ++pass) {
            const bool changed = evaluate(event_, t, true);
            if (pass > 0 && !needed && !changed) return false;
            // Components that keep switching each other back and forth would loop forever; after
            // 1000 updates of the system the run fails instead.
            if (pass >= 1000)
                throw Failure("the event iteration at t = " + shortestNumber(t) +
                              " s does not settle after 1000 passes over the system");
            needed = false;
            bool terminate = false;
            for (Unit& unit : units_) {
                if (!unit.integrated) continue;
                DiscreteStates info;
                on(unit, [&] { info = unit.fmu->updateDiscreteStates(); });
                unit.nextTimeEvent =
                    info.nextEventTimeDefined ? info.nextEventTime : std::numeric_limits<double>::infinity();
                // Collected over the passes, because a component may report new nominals in the
                // first pass and not in the last. needed is reset each pass, as only the latest
                // answer counts.
                nominalsChanged_ = nominalsChanged_ || info.nominalsChanged;
                needed = needed || info.needUpdate;
                terminate = terminate || info.terminate;
            }
            // Checked after the loop over the units, so each of them has been updated in this pass
            // before the run ends.
            if (terminate) return true;
        }
    }

    // The co-simulation units' step from `from` to `to`, in order, each with
    // its inputs from the values at `to` (the integrated components' there,
    // those of units stepped before it). *changed: an output they feed to the
    // integrated part differs. False when one asked to end the run.
    bool stepCoSimulation(double from, double to, bool* changed, std::string* why) {
        evaluated_ = false;
        // Root inputs are taken at the start of the step: going from 0.1 to 0.2, a co-simulation
        // component sees the signal at 0.1. This overwrites slots that the last evaluation filled
        // for another time, hence the cleared flag above.
        rootInputsAt(from, InputTable::Side::After);
        for (Read& read : feedingReads_) doRead(read);
        // Copies from before the step, in the order of heldSlots_, to compare with after all units
        // have stepped.
        std::vector<Values> held;
        for (size_t s : heldSlots_) held.push_back(slots_[s].values);
        for (size_t c : schedule_.coSimulated) {
            Unit& unit = units_[c];
            ValueBatch batch;
            for (size_t k : unit.inputs) {
                // An input whose source has no value yet is left out, and the component keeps what
                // it has.
                if (!slots_[connectionSource_[k]].known) continue;
                const ScalarVariable& target = variableOf(plan_, plan_.connections[k].target);
                Values value;
                carried(k, value);
                batch.add(target, value);
            }
            on(unit, [&] { batch.apply(*unit.fmu); });
            double last = to;
            std::string said;
            bool done = true;
            on(unit, [&] {
                // A component that cannot vary its step size gets the exact grid interval, because
                // a difference of times is subject to rounding: 0.3 - 0.2 gives
                // 0.09999999999999998 and not 0.1.
                done = unit.fmu->doStep(from, unit.variableStep ? to - from : system_.grid.interval(), &last, &said);
            });
            if (!done) {
                *why =
                    unit.component->name + " asked to terminate at t = " + shortestNumber(last) + " s (" + said + ")";
                return false;
            }
            // Read right after the step, not after the whole round, so that a component later in
            // the order already receives these outputs.
            for (Read& read : unit.all)
                if (!read.refs.empty()) doRead(read);
        }
        *changed = false;
        for (size_t i = 0; i < heldSlots_.size(); ++i)
            *changed = *changed || !sameValues(slots_[heldSlots_[i]].type, held[i], slots_[heldSlots_[i]].values);
        return true;
    }

    // Brings each component from instantiation to the end of Initialization Mode. All of them
    // enter the mode before a value passes between them, and none leaves it before the propagation
    // is complete.
    void initialize() {
        const TimeGrid& grid = system_.grid;
        const bool checkpointed = system_.initialState != nullptr || system_.finalState != nullptr;
        for (size_t c = 0; c < units_.size(); ++c) {
            Unit& unit = units_[c];
            const PlanComponent& component = *unit.component;
            ValueBatch phases[3];  // Configuration, BeforeInitialization, DuringInitialization
            for (const PlanBinding& binding : plan_.bindings)
                if (binding.component == c)
                    phases[static_cast<size_t>(binding.phase)].add(component.model.variables[binding.variable],
                                                                   binding.value);
            // A root parameter connector's value reaches the parameters it feeds before initialization.
            for (size_t k = 0; k < plan_.connections.size(); ++k) {
                const PlanConnection& connection = plan_.connections[k];
                if (!connection.source.root || connection.target.root || connection.target.component != c) continue;
                // Without a value for the connector, the parameter keeps the start value of its
                // FMU.
                if (!slots_[connectionSource_[k]].known) continue;
                const ScalarVariable& target = component.model.variables[connection.target.variable];
                if (target.causality == "input") continue;
                Values value;
                carried(k, value);
                // A structural parameter can only be changed in Configuration Mode, so it goes
                // into the first batch, and other parameters into the one set before
                // initialization.
                phases[target.causality == "structuralParameter" ? 0 : 1].add(target, value);
            }
            for (const SystemStart& start : system_.startValues)
                if (!start.target.root && start.target.component == c)
                    phases[static_cast<size_t>(start.phase)].add(component.model.variables[start.target.variable],
                                                                 start.values);
            on(unit, [&] {
                unit.fmu->instantiate(unit.integrated, component.unpackedDir);
                // Configuration Mode exists only in FMI 3.0, so it is entered only when there is
                // something to set in it.
                if (!phases[0].empty()) {
                    unit.fmu->enterConfigurationMode();
                    phases[0].apply(*unit.fmu);
                    unit.fmu->exitConfigurationMode();
                }
                // As in co-simulation: a run that saves or restores states declares no stop time.
                unit.fmu->setupExperiment(false, 0.0, grid.start(), !checkpointed, grid.stop());
                phases[1].apply(*unit.fmu);
                // FMI 2.0 takes the start and stop times in fmi2SetupExperiment, FMI 3.0 when
                // entering Initialization Mode. Both calls get the same values.
                unit.fmu->enterInitializationMode(false, 0.0, grid.start(), !checkpointed, grid.stop());
                phases[2].apply(*unit.fmu);
            });
        }
        rootInputsAt(grid.start(), InputTable::Side::After);
        // Values propagate in Initialization Mode in the order of the initial dependencies.
        for (const Schedule::InitialStep& step : system_.schedule.initialization) {
            if (!step.loop) {
                for (size_t k : step.connections) propagate(k);
                continue;
            }
            solveInitialLoop(step.connections);
        }
        for (Unit& unit : units_) on(unit, [&] { unit.fmu->exitInitializationMode(); });
        // Gives the co-simulation outputs their values at the start time, which are held until the
        // first communication point.
        for (Unit& unit : units_)
            if (!unit.integrated)
                for (Read& read : unit.all)
                    if (!read.refs.empty()) doRead(read);
    }

    // In plan order, which is how the functions for saving and restoring component states match
    // instances to components.
    std::vector<FmuInstance*> fmus() const {
        std::vector<FmuInstance*> all;
        for (const Unit& unit : units_) all.push_back(unit.fmu);
        return all;
    }

    // Every component's state and the values the run holds: the
    // co-simulation units' outputs, which stay as they are until their next
    // step, and what the integrated ones last gave, in the co-simulation
    // system's format.
    void save(double time, SystemState& state) {
        saveComponentStates(plan_, fmus(), time, state);
        for (const Slot& slot : slots_) {
            // Root connectors are left out because their values come from the input file, the
            // start values or the connections, and a variable without a value has nothing to save.
            if (slot.endpoint.root || !slot.known) continue;
            state.values.push_back({plan_.nameOf(slot.endpoint), slot.type, slot.values});
        }
    }

    // A checkpoint restored right after initialization. A Model Exchange
    // state puts its FMU in the mode it was saved in (Continuous-Time Mode
    // at the end of a run), from which fmi*EnterEventMode brings it to the
    // Event Mode of the initial event iteration, as for a single FMU. The
    // co-simulation units' outputs come from the file, not read back after
    // their restored state; only one the file lacks is read, before anything
    // is set. The integrated components' values are read again in the
    // event iteration.
    void restore(const SystemState& state) {
        const std::string& source = system_.initialStateSource;
        restoreComponentStates(plan_, fmus(), state, source);
        for (Unit& unit : units_)
            if (unit.integrated) on(unit, [&] { unit.fmu->enterEventMode(); });
        std::map<std::string, const SystemState::Value*> saved;
        // Holds pointers into the given state, so they are valid only while that state is
        // unchanged. Saved values that no slot asks for are ignored.
        for (const SystemState::Value& value : state.values) saved[value.name] = &value;
        for (size_t s = 0; s < slots_.size(); ++s) {
            Slot& slot = slots_[s];
            if (slot.endpoint.root) continue;
            const auto found = saved.find(plan_.nameOf(slot.endpoint));
            if (found == saved.end()) {
                if (!units_[slot.endpoint.component].integrated) readOne(s);
                continue;
            }
            // A changed system may still have a variable of the same name. Checking type and size
            // before the copy keeps a slot from holding values its readers do not expect.
            if (found->second->type != slot.type || found->second->values.count(slot.type) != slot.size)
                throw Failure("the state in " + source + " holds " + found->first + " of another type or size");
            slot.values = found->second->values;
            slot.known = true;
        }
    }

    // Carries one value in Initialization Mode. The source is read right here and not in advance,
    // because a connection handled just before may have changed it.
    void propagate(size_t k) {
        const PlanConnection& connection = plan_.connections[k];
        if (!connection.source.root) readOne(connectionSource_[k]);
        if (connection.target.root || !slots_[connectionSource_[k]].known) return;
        // Parameters fed by a root connector were set before initialization and may not be set
        // again now.
        if (connection.source.root && variableOf(plan_, connection.target).causality != "input") return;
        setTarget(k);
    }

    // Finds values for a loop of connections that are consistent during initialization. It
    // resembles solveLoop but works on single variables and keeps nothing, as each such loop is
    // solved once per run.
    void solveInitialLoop(const std::vector<size_t>& connections) {
        std::vector<size_t> sources;
        for (size_t k : connections) {
            const size_t s = connectionSource_[k];
            if (!isFloat(slots_[s].type))
                throw Failure("the algebraic loop of Initialization Mode through " + plan_.connections[k].path +
                              " carries values that are not real, which cannot be solved for");
            // Two connections from one source share one unknown; listing it twice would give the
            // solver two equal equations.
            if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
        }
        for (size_t s : sources) readOne(s);
        std::vector<double> x;
        for (size_t s : sources)
            for (double value : slots_[s].values.floats) x.push_back(std::isfinite(value) ? value : 0.0);
        std::string names;
        for (size_t s : sources) names += (names.empty() ? "" : ", ") + plan_.nameOf(slots_[s].endpoint);
        // The inverse of gathering x: each source takes its size in elements, in the order of
        // sources. The residual uses it for guesses, and the end of the function for the result.
        const auto scatter = [&](const double* at) {
            size_t i = 0;
            for (size_t s : sources) {
                slots_[s].values.floats.assign(at + i, at + i + slots_[s].size);
                slots_[s].known = true;
                i += slots_[s].size;
            }
        };
        LoopSolver solver(x.size(), [&](const double* guess, double* f) {
            scatter(guess);
            for (size_t k : connections) setTarget(k);
            for (size_t s : sources) readOne(s);
            size_t i = 0;
            for (size_t s : sources)
                for (double value : slots_[s].values.floats) {
                    f[i] = value - guess[i];
                    ++i;
                }
        });
        std::string why;
        if (!solver.solve(x, system_.relativeTolerance, &why))
            throw Failure("the algebraic loop of " + names + " does not converge in Initialization Mode: " + why);
        // The slots last received what the FMUs gave back during the solve. This puts the accepted
        // solution in them for the connections that follow.
        scatter(x.data());
    }

    // The root inputs' values at t from the input file.
    void rootInputsAt(double t, InputTable::Side side) {
        // Without an input file the root slots keep their start values.
        if (system_.inputs == nullptr) return;
        // Filled on the first call and then reused. open() has made a slot for each root
        // connector, so this lookup adds none.
        if (inputSlots_.empty())
            for (const auto& [column, connector] : system_.inputColumns) {
                Endpoint endpoint;
                endpoint.root = true;
                endpoint.connector = connector;
                inputSlots_.push_back(slotOf(endpoint));
            }
        for (size_t i = 0; i < inputSlots_.size(); ++i) {
            Slot& slot = slots_[inputSlots_[i]];
            const size_t column = system_.inputColumns[i].first;
            // Integers, Booleans and the like step from row to row: halfway between 0 and 1 an
            // interpolated value would be 0.5, which they cannot hold.
            const Interpolation interpolation = isFloat(slot.type) ? system_.interpolation : Interpolation::Step;
            const double value = system_.inputs->valueAt(column, t, interpolation, side);
            if (slot.type == VariableType::Float64) {
                // The path of every evaluation.
                slot.values.floats.resize(1);
                slot.values.floats[0] = value;
            } else {
                slot.values.clear();
                // The file holds doubles, so other types go through the same conversion code as
                // connections, with a default Conversion.
                number_.floats.assign(1, value);
                appendConverted(Conversion{}, VariableType::Float64, number_, slot.type, slot.values);
            }
            slot.known = true;
        }
    }

    // Needs an input file; the main loop asks only at a breakpoint, which exists only with one.
    // Where a line merely bends, both sides give the same value and the answer is false.
    bool inputsStepAt(double t) const {
        for (const auto& [column, connector] : system_.inputColumns) {
            const Interpolation interpolation =
                isFloat(plan_.rootConnectors[connector].type) ? system_.interpolation : Interpolation::Step;
            if (system_.inputs->valueAt(column, t, interpolation, InputTable::Side::Before) !=
                system_.inputs->valueAt(column, t, interpolation, InputTable::Side::After))
                return true;
        }
        return false;
    }

    // False when the recorder wants the run to stop. Callers store this in going, and no event or
    // step is handled after it.
    bool record(double t) {
        if (system_.watch != nullptr) system_.watch->at(t);
        sample(t);
        return results_.record(row_, cells_);
    }

    // Fills row_ and cells_ from the current values without recording them. The integrated
    // components are read here; co-simulation outputs are taken as their last step left them.
    void sample(double t) {
        for (Read& read : sampledReads_) doRead(read);
        // Done after the reads, since a root output shows its source's value of this row. It is
        // unknown as long as its source is.
        for (const auto& [k, s] : rootTargets_) {
            Slot& slot = slots_[s];
            slot.values.clear();
            carried(k, slot.values);
            slot.known = slots_[connectionSource_[k]].known;
        }
        row_.clear();
        row_.push_back(t);
        size_t cell = 0;
        for (size_t i = 0; i < recordedSlots_.size(); ++i) {
            const Slot& slot = slots_[recordedSlots_[i]];
            const ScalarVariable& variable = recordedVariables_[i];
            // An unknown value becomes NaN, with an empty cell for a text column, so later columns
            // do not shift. The count check also catches a slot with fewer elements than the
            // variable has.
            if (!slot.known || slot.values.count(slot.type) < slot.size) {
                row_.push_back(std::numeric_limits<double>::quiet_NaN());
                if (recordedKinds_[i] == CellKind::Text) {
                    if (cells_.size() <= cell) cells_.emplace_back();
                    cells_[cell++].clear();
                }
                continue;
            }
            switch (recordedKinds_[i]) {
                case CellKind::Number:
                    row_.push_back(valueAsDouble(slot.type, slot.values, 0));
                    break;
                case CellKind::Float32:
                    row_.push_back(slot.values.floats[0]);
                    break;
                case CellKind::Text: {
                    // A text column still needs a number in the row. It is 0 unless a float
                    // element is not finite, then it is the first such element: 1, inf, NaN gives
                    // inf, and the recorder can notice it.
                    double mark = 0;
                    for (size_t j = 0; isFloat(slot.type) && j < slot.size; ++j)
                        if (!std::isfinite(slot.values.floats[j])) {
                            mark = slot.values.floats[j];
                            break;
                        }
                    row_.push_back(mark);
                    if (cells_.size() <= cell) cells_.emplace_back();
                    cells_[cell].clear();
                    try {
                        // The variable and time are added because the error itself speaks only of
                        // the value.
                        appendCell(cells_[cell], slot.type, variable.isArray(), slot.values, 0, slot.size);
                    } catch (const Failure& e) {
                        throw Failure(variable.name + " at t = " + shortestNumber(t) + " s: " + e.what());
                    }
                    ++cell;
                    break;
                }
            }
        }
    }

    const Plan& plan_;
    const IntegratedExperiment& experiment_;
    const SystemExperiment& system_;
    const IntegratedSchedule& schedule_;
    ResultRecorder& results_;
    const std::vector<std::unique_ptr<FmuInstance>>* loaded_;
    std::vector<Unit> units_;
    std::vector<Slot> slots_;
    std::map<std::pair<size_t, size_t>, size_t> slotIndex_;
    // The slot each connection takes its value from, indexed like plan.connections.
    std::vector<size_t> connectionSource_;
    std::vector<std::pair<size_t, size_t>> rootTargets_;  // (connection, slot) of the root outputs
    std::vector<size_t> inputSlots_;                      // per input column: its root connector's slot
    Values number_;                                       // an input's value before its conversion
    size_t states_ = 0;
    size_t indicators_ = 0;
    // The states of all integrated units one after another, as the integrator sees them; nominals_
    // has the same layout.
    std::vector<double> x_;
    std::vector<double> nominals_;
    bool nominalsChanged_ = false;
    // What evaluateAt last evaluated, while nothing else has been set since.
    bool evaluated_ = false;
    double evaluatedTime_ = 0;
    bool evaluatedSide_ = false;
    std::vector<double> evaluatedStates_;
    std::vector<Stage> continuous_;
    std::vector<Stage> event_;
    std::vector<Read> sampledReads_;
    std::vector<Read> feedingReads_;
    std::vector<size_t> heldSlots_;  // co-simulation outputs the integrated part takes
    std::vector<size_t> recordedSlots_;
    std::vector<ScalarVariable> recordedVariables_;
    std::vector<CellKind> recordedKinds_;
    // The row being built, with the time first and then one number per recorded column; cells_
    // holds the texts of the text columns only, in order.
    std::vector<double> row_;
    std::vector<std::string> cells_;
};

}  // namespace

// The run object lives only for this call, so when run() throws, its destructor frees the
// instances before the exception reaches the caller. That includes instances passed in loaded,
// which are not usable for a second run without being instantiated again.
RunEnd simulateIntegratedSystem(const Plan& plan, const IntegratedExperiment& experiment, ResultRecorder& results,
                                const std::vector<std::unique_ptr<FmuInstance>>* loaded) {
    IntegratedRun run(plan, experiment, results, loaded);
    return run.run();
}

}  // namespace ssp
