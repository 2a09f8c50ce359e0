#include "cluster.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

// A whole number from the environment, if the variable holds one.
bool environmentNumber(const char* name, size_t* value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE) return false;
    *value = static_cast<size_t>(number);
    return true;
}

}  // namespace

Launch launchFromEnvironment() {
    // Open MPI's mpirun; MPICH's and Intel's, and srun with PMI-2; srun with PMIx.
    const std::pair<const char*, const char*> pairs[] = {{"OMPI_COMM_WORLD_RANK", "OMPI_COMM_WORLD_SIZE"},
                                                         {"PMI_RANK", "PMI_SIZE"},
                                                         {"PMIX_RANK", "SLURM_STEP_NUM_TASKS"}};
    Launch launch;
    for (const auto& [rankName, sizeName] : pairs) {
        size_t rank = 0;
        size_t size = 0;
        if (!environmentNumber(rankName, &rank) || !environmentNumber(sizeName, &size) || size == 0 || rank >= size)
            continue;
        launch.launched = true;
        launch.rank = rank;
        launch.size = size;
        return launch;
    }
    return launch;
}
