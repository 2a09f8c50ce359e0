// Sweeps on the ranks of an MPI job, started by mpirun or by srun: rank 0
// hands out the runs on demand, runs some itself and delivers every output in
// task order; the other ranks run what they are handed on their own copy of
// the FMU. The transport is mpi_sweep.cpp, built as a module of its own
// (fmu-simulator-mpi.so) that the simulator loads only under a launcher, so
// that every other start does without loading MPI's libraries; nothing else
// here knows MPI.
#ifndef FMU_SIMULATOR_CLUSTER_H
#define FMU_SIMULATOR_CLUSTER_H

#include <cstddef>
#include <string>

#include "simulator/sweep/workers.h"

// Where a launcher placed this process, from the environment alone: mpirun
// and srun say it before MPI starts, so that a program started without one
// never starts MPI.
struct Launch {
    bool launched = false;  // by an MPI launcher
    size_t rank = 0;
    size_t size = 1;
};
Launch launchFromEnvironment();

// Loads the MPI module, once; throws Failure saying why it cannot (a build
// without MPI, a module not found). `launch` is for the message.
void loadMpi(const Launch& launch);

// Runs every task of the plan on the ranks of the launch (size > 1). Every
// rank calls it with the same plan; plan.deliver is called on rank 0 only,
// plan.setup once on every rank. On rank 0 it throws Failure as runOnWorkers
// does, after every rank has been told to stop; on the others it returns
// when rank 0 ends the work, and throws Failure for what went wrong there.
void runOnRanks(const WorkerPlan& plan, const Launch& launch);

// What the module exports, under this name; error receives what went wrong.
extern "C" {
typedef void RunOnRanksFunction(const WorkerPlan& plan, const Launch& launch, std::string* error);
}
constexpr const char* kRunOnRanksSymbol = "fmuSimulatorRunOnRanks";

#endif
