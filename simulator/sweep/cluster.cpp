/*
 * Works out from the launcher's environment variables which MPI rank this process is, and runs a
 * sweep through a module opened with dlopen. runOnRanks loads the module itself if need be, and
 * the function found there is kept for later calls. Errors come back from the module as text and
 * are thrown here as Failure.
 */
#include "simulator/sweep/cluster.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "simulator/model/failure.h"

namespace {

// A whole number from the environment, if the variable holds one.
bool environmentNumber(const char* name, size_t* value) {
    const char* text = std::getenv(name);
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // the first character must be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE) return false;
    *value = static_cast<size_t>(number);
    return true;
}

// Stays null until a load succeeds, so a call after a failed one tries again.
RunOnRanksFunction* loaded = nullptr;

// The folder of the running program, where the build puts the module.
std::string programFolder() {
    char path[PATH_MAX];
    // readlink does not terminate the string, so the returned length marks its end.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    const std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.find_last_of('/'));
}

}  // namespace

void loadMpi(const Launch& launch) {
    if (loaded != nullptr) return;
    const std::string module = FMU_SIMULATOR_MPI_MODULE;
    if (module.empty())
        throw Failure("started as one of " + std::to_string(launch.size) +
                      " MPI ranks, but this fmu-simulator was built without MPI (FMU_SIMULATOR_MPI=OFF): run the "
                      "sweep without the launcher, or build with libopenmpi-dev installed");
    // Beside the program in the build tree; where the installation puts it, relative to the program.
    const std::string folder = programFolder();
    std::string why;
    for (const std::string& path : {folder + "/" + module, folder + "/" FMU_SIMULATOR_MPI_MODULE_DIR "/" + module}) {
        // A path that cannot be read leaves no reason in why. If it is still empty after the loop,
        // neither place had a readable module.
        if (::access(path.c_str(), R_OK) != 0) continue;
        // Global, as MPI's own components look for its symbols.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            why = "cannot load " + path + ": " + ::dlerror();
            continue;
        }
        // The handle is not closed, since the function is usable only while the module stays
        // loaded.
        loaded = reinterpret_cast<RunOnRanksFunction*>(::dlsym(handle, kRunOnRanksSymbol));
        if (loaded != nullptr) return;
        why = path + " has no " + kRunOnRanksSymbol;
    }
    throw Failure(why.empty() ? "the MPI part of the simulator, " + module + ", is neither beside it nor in " + folder +
                                    "/" FMU_SIMULATOR_MPI_MODULE_DIR
                              : why);
}

void runOnRanks(const WorkerPlan& plan, const Launch& launch) {
    loadMpi(launch);
    std::string error;
    loaded(plan, launch, &error);
    // An empty text means success; the module puts in a general message when an exception has
    // none.
    if (!error.empty()) throw Failure(error);
}

Launch launchFromEnvironment() {
    // Open MPI's mpirun; MPICH's and Intel's, and srun with PMI-2; srun with PMIx.
    const std::pair<const char*, const char*> pairs[] = {{"OMPI_COMM_WORLD_RANK", "OMPI_COMM_WORLD_SIZE"},
                                                         {"PMI_RANK", "PMI_SIZE"},
                                                         {"PMIX_RANK", "SLURM_STEP_NUM_TASKS"}};
    Launch launch;
    for (const auto& [rankName, sizeName] : pairs) {
        size_t rank = 0;
        size_t size = 0;
        // A pair counts only if both numbers parse and the rank is below the size: rank 4 of 4 is
        // passed over and the next pair tried.
        if (!environmentNumber(rankName, &rank) || !environmentNumber(sizeName, &size) || size == 0 || rank >= size)
            continue;
        launch.launched = true;
        launch.rank = rank;
        launch.size = size;
        return launch;
    }
    // No usable pair: the defaults stand, not launched and rank 0 of 1.
    return launch;
}
