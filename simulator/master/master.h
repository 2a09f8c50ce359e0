// The master of a system's co-simulation: every component an FMU stepped as
// co-simulation, FMI 2.0 and 3.0 mixed, at one fixed communication step.
//
// The FMI rule that shapes it: in co-simulation an output may not be read
// after an input was set until the next step (FMI 2.0 §4.2.4; FMI 3.0 Step
// Mode). So each component's inputs are set just before its step and its
// values read just after it, and nothing is set on it in between.
//
// - Initialization Mode allows reads after sets: values propagate through
//   every connection in the order of the initial dependencies (InitialUnknowns;
//   no declaration means dependence), and algebraic loops are solved there
//   with KINSOL.
// - Gauss-Seidel (the default) steps the components in feedthrough order:
//   a component whose outputs depend directly on an input steps after that
//   input's source, so a chain of feedthrough has no lag. Jacobi steps every
//   component from the previous point's values: one step of lag on every
//   connection.
// - A cycle is a loop of components in which every input on the way feeds
//   through to an output that feeds a connection (ModelStructure's Outputs;
//   no declaration means feedthrough), an FMU fed by its own output
//   included; since a component steps once per step, a chain that passes
//   twice through one FMU is one too. A loop through an input without
//   feedthrough is none: its component steps first. Where
//   every FMU of a cycle can get and set its state, each step of the cycle is
//   repeated from the saved states with KINSOL over its connections' values
//   until it converges; elsewhere the cycle is broken at one connection,
//   which then carries the previous point's value.
#ifndef FMU_SIMULATOR_MASTER_MASTER_H
#define FMU_SIMULATOR_MASTER_MASTER_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/files/input.h"
#include "simulator/files/results.h"
#include "simulator/files/state_file.h"
#include "simulator/master/schedule.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/simulation.h"
#include "simulator/run/time_grid.h"
#include "simulator/run/watch.h"
#include "simulator/system/plan.h"

namespace ssp {

// A value given on the command line for a component's variable, or for a
// root input or parameter connector, in the phase the variable takes it.
struct SystemStart {
    Endpoint target;
    Values values;
    Phase phase = Phase::BeforeInitialization;
};

struct SystemExperiment {
    TimeGrid grid{0.0, 1.0, 0.002};
    double relativeTolerance = 1e-6;  // of the loops KINSOL solves
    Schedule schedule;
    Interpolation interpolation = Interpolation::Linear;
    std::vector<SystemStart> startValues;  // after the plan's bindings, which they override
    // The input file's columns that feed root input connectors.
    const InputTable* inputs = nullptr;
    std::string inputSource;
    std::vector<std::pair<size_t, size_t>> inputColumns;  // (column, root connector)
    // What each row holds after the time: root connectors and FMU variables.
    std::vector<Endpoint> recorded;
    RunWatch* watch = nullptr;
    bool loggingOn = false;
    bool traceCalls = false;
    FILE* logSink = stderr;
    // A checkpoint: every component's state restored right after
    // initialization and the master's values taken from it, so that the run
    // continues from it (the grid then starts at the time it holds).
    const SystemState* initialState = nullptr;
    std::string initialStateSource;  // where it came from, for messages
    // When set, receives every component's state and the master's values at
    // the end of the run.
    SystemState* finalState = nullptr;
};

// Every component's FMU library loaded, one FmuInstance each, in the plan's
// order: what the runs of a sweep share, each on fresh instances. Throws
// Failure naming the component.
std::vector<std::unique_ptr<FmuInstance>> loadComponents(const Plan& plan, bool loggingOn, bool traceCalls,
                                                         FILE* logSink);

// Why the component cannot be saved and restored ("" when it can): a
// checkpoint needs the FMU state calls and their serialized form, declared
// for the interface the component runs in.
std::string stateRefusal(const PlanComponent& component, bool modelExchange = false);

// A checkpoint's components: every one's serialized state under its name and
// token, in the plan's order (fmus[c] runs plan.components[c]).
void saveComponentStates(const Plan& plan, const std::vector<FmuInstance*>& fmus, double time, SystemState& state);
// The checkpoint checked to be of this system (its name, each component's
// name and token) and each component's state restored. Throws Failure naming
// source and the component.
void restoreComponentStates(const Plan& plan, const std::vector<FmuInstance*>& fmus, const SystemState& state,
                            const std::string& source);

// A connection's values of type `from` converted into its target's type `to`
// (both ends of one kind of type, as the plan guarantees), appended to out.
void appendConverted(const Conversion& conversion, VariableType from, const Values& in, VariableType to, Values& out);

// The type and size of what an endpoint holds, and the variable behind it.
VariableType endpointType(const Plan& plan, const Endpoint& endpoint);
// A recordable description of an endpoint: the FMU variable, or a variable
// made up for a root connector (name, type, unit).
ScalarVariable endpointVariable(const Plan& plan, const Endpoint& endpoint);

// Runs the system: every component instantiated, initialized together and
// stepped to the stop time, each output point a row of results. Throws
// Failure naming the component whose call failed. `loaded`, when given,
// holds the components' libraries (loadComponents); else the run loads them.
RunEnd simulateSystem(const Plan& plan, const SystemExperiment& experiment, ResultRecorder& results,
                      const std::vector<std::unique_ptr<FmuInstance>>* loaded = nullptr);

}  // namespace ssp

#endif
