// A build without MPI: a sweep under an MPI launcher says so instead of
// running the whole sweep on every rank.
#include "cluster.h"
#include "failure.h"

std::string mpiLibrary() { return ""; }

void runOnRanks(const WorkerPlan&, const Launch& launch) {
    throw Failure("started as one of " + std::to_string(launch.size) +
                  " MPI ranks, but this fmu-simulator was built without MPI (FMU_SIMULATOR_MPI=OFF): run the sweep "
                  "without the launcher, or build with libopenmpi-dev installed");
}
