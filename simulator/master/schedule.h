// What the master derives from a system's plan before it runs: the order in
// which values propagate in Initialization Mode, the order in which the
// components step, and every cycle and how it is run.
#ifndef FMU_SIMULATOR_MASTER_SCHEDULE_H
#define FMU_SIMULATOR_MASTER_SCHEDULE_H

#include <string>
#include <vector>

#include "simulator/system/plan.h"

namespace ssp {

enum class MasterAlgorithm { GaussSeidel, Jacobi };
const char* algorithmName(MasterAlgorithm algorithm);

// A cycle of components and how the master runs it.
struct Cycle {
    std::vector<size_t> components;   // in the order they step in
    std::vector<size_t> connections;  // plan.connections between them
    bool iterated = false;            // repeated from saved states until it converges
    // When not iterated: the connections that carry the previous point's
    // value (one per break), and why the cycle is not iterated.
    std::vector<size_t> broken;
    std::string why;
};

// What the master derives from the plan before it runs: the order of
// evaluation and every loop, for the run and for info.
struct Schedule {
    MasterAlgorithm algorithm = MasterAlgorithm::GaussSeidel;
    // The components in the order they step; a cycle's stand together.
    std::vector<size_t> order;
    std::vector<Cycle> cycles;
    // Initialization: the connections in the order their values propagate,
    // one at a time or, for an algebraic loop of initial dependencies, all of
    // the loop's together, solved with KINSOL.
    struct InitialStep {
        std::vector<size_t> connections;
        bool loop = false;
    };
    std::vector<InitialStep> initialization;
    // Problems that stop the run before anything is loaded: a component that
    // offers no co-simulation.
    std::vector<std::string> refusals;
    // The warnings a run gives: every cycle that is broken, by connection.
    std::vector<std::string> warnings;
};

// Strongly connected components of a directed graph (edges[node]: the nodes
// it leads to), each in ascending node order, the components in topological
// order, sources first; the masters' schedules are made of them.
std::vector<std::vector<size_t>> orderedComponents(size_t n, const std::vector<std::vector<size_t>>& edges);

Schedule makeSchedule(const Plan& plan, MasterAlgorithm algorithm);

// Whether a connection's target takes values at communication points:
// inputs (parameters keep what initialization gave them).
bool setWhileStepping(const Plan& plan, const PlanConnection& connection);

// "a -> b -> a": the components of a cycle, for messages.
std::string cycleText(const Plan& plan, const std::vector<size_t>& components);

// The schedule as info shows it: the initialization's order and loops, the
// order of steps and every cycle with how it is run.
std::string formatSchedule(const Plan& plan, const Schedule& schedule);

}  // namespace ssp

#endif
