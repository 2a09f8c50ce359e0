// A system run in Model Exchange: the continuous states of every integrated
// component form one vector under one integrator (CVODE or Euler), with the
// tolerances of a single FMU's run.
//
// - At every evaluation of the right-hand side the time and every
//   integrated component's states are set; then, in dependency order at the
//   level of variables (ModelStructure's output dependencies, no declaration
//   meaning dependence on every input), outputs are read and the continuous
//   real inputs they feed are set; then the derivatives are read. A loop of
//   feedthrough among those connections is an algebraic loop, solved at each
//   evaluation by KINSOL over its outputs, warm-started from the last solution.
// - Connections that carry no continuous real value into a continuous real
//   input (integers, booleans, strings, discrete reals) cannot be set in
//   Continuous-Time Mode; they are exchanged in the event iteration only.
// - The event indicators of every component are watched together. At any
//   component's state, time or step event, or an input breakpoint where an
//   input steps, every integrated component enters Event Mode; one event
//   iteration runs for the whole system, every connection exchanged inside
//   it, until no component asks for another pass and no exchanged value
//   changes; then the integrator restarts once. Results have a row on each
//   side of every event.
// - Components that offer only co-simulation, or that are asked to run so,
//   step as co-simulation units at the communication points (the output
//   points). The integrated part advances from one point to the next with
//   their outputs held; at the point they step, their inputs set from the
//   values there, and where an output they feed to the integrated part has
//   changed, that change is an event of the integrated part. Their coupling
//   is a zero-order hold of one communication step: the integrated part sees
//   a co-simulation output one step late, an error of the order of the step
//   times the output's rate of change.
// - Checkpoints take the co-simulation system's format: every component's
//   state and the values the run holds, restored right after initialization
//   and followed by one event iteration of the whole system.
#ifndef FMU_SIMULATOR_MASTER_INTEGRATED_H
#define FMU_SIMULATOR_MASTER_INTEGRATED_H

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/master/master.h"
#include "simulator/run/simulation.h"

namespace ssp {

// How the integrated part evaluates its connections: in stages, each a set of
// reads and writes that do not depend on each other, or one algebraic loop.
struct EvaluationStage {
    std::vector<size_t> connections;  // plan.connections set in this stage
    bool loop = false;                // an algebraic loop: connections solved together by KINSOL
};

struct IntegratedSchedule {
    std::vector<bool> integrated;  // per component: run in Model Exchange
    // Continuous-time connections, in the order of one evaluation.
    std::vector<EvaluationStage> continuous;
    // Every connection into an integrated component, in the order of the
    // event iteration's exchange; loops of real values solved by KINSOL, other
    // loops repeated by the iteration itself until they settle.
    std::vector<EvaluationStage> event;
    // Connections exchanged in the event iteration only.
    std::vector<size_t> eventOnly;
    // The co-simulation components in the order they step.
    std::vector<size_t> coSimulated;
    // What stops the run: a component that can run in neither way asked.
    std::vector<std::string> refusals;
    // What the run says before it starts: a cycle among co-simulation
    // components, which step once per point in order, with a lag where it closes.
    std::vector<std::string> warnings;
};

// The components to run as co-simulation although they offer Model Exchange
// (--interface-type NAME=cs), by hierarchical name; an unknown name is a
// UsageError.
IntegratedSchedule makeIntegratedSchedule(const Plan& plan, const std::vector<std::string>& asCoSimulation);

// What info prints of it.
std::string formatIntegratedSchedule(const Plan& plan, const IntegratedSchedule& schedule);

struct IntegratedExperiment {
    SystemExperiment system;  // its schedule gives the order of initialization and of co-simulation steps
    IntegratedSchedule schedule;
    Solver solver = Solver::Cvode;
    uint64_t maxEvents = 1000000;
};

// Every component's FMU library loaded in the interface it runs in, in the
// plan's order: what the runs of a sweep share, each on fresh instances.
// Throws Failure naming the component.
std::vector<std::unique_ptr<FmuInstance>> loadIntegratedComponents(const Plan& plan, const IntegratedSchedule& schedule,
                                                                   bool loggingOn, bool traceCalls, FILE* logSink);

// Runs the system; the same results and failures as simulateSystem.
// `loaded`, when given, holds the libraries (loadIntegratedComponents).
RunEnd simulateIntegratedSystem(const Plan& plan, const IntegratedExperiment& experiment, ResultRecorder& results,
                                const std::vector<std::unique_ptr<FmuInstance>>* loaded = nullptr);

}  // namespace ssp

#endif
