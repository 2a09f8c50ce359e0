// A test model whose instantiation reports where it ran: the working
// directory and resourcePath it saw, whether that directory was the FMU's
// binaries directory, and how many instantiations ran at once.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/component.h"
#include "uri/working_directory.h"

namespace {
constexpr size_t kPathMax = 4096;
}

extern "C" {
FMU_EXPORT char probeWorkingDirectory[kPathMax];  // of the last instantiation, in UTF-8
FMU_EXPORT char probeResourcePath[kPathMax];
FMU_EXPORT std::atomic<int> probeInstantiations;
// Instantiations whose working directory was not resourcePath + kBinariesSuffix.
FMU_EXPORT std::atomic<int> probeOutsideBinaries;
FMU_EXPORT std::atomic<int> probeMostAtOnce;
FMU_EXPORT std::atomic<int> probeFailInstantiate;  // non-zero: localInstantiate fails
}

extern const size_t kModelDataSize = 0;

namespace {
std::atomic<int> inside;
}

int localInstantiate(Component* comp) {
    const int now = ++inside;
    for (int most = probeMostAtOnce.load(); now > most && !probeMostAtOnce.compare_exchange_weak(most, now);) {
    }
    const bool known = _wgetcwd(probeWorkingDirectory, sizeof probeWorkingDirectory) != nullptr;
    if (!known) probeWorkingDirectory[0] = '\0';
    // FMI 3.0 gives no resource path when the importer has none: reported as "".
    const char* resources = comp->resourcePath != nullptr ? comp->resourcePath : "";
    strncpy(probeResourcePath, resources, sizeof probeResourcePath - 1);

    // The binaries directory in the platform's own spelling: changed into,
    // read back, and left again for where the model was instantiated.
    char binaries[kPathMax + 32];
    snprintf(binaries, sizeof binaries, "%s%s", resources, kBinariesSuffix);
    char resolved[kPathMax];
    const bool inBinaries = known && _wchdir(binaries) == 0 && _wgetcwd(resolved, sizeof resolved) != nullptr &&
                            strcmp(resolved, probeWorkingDirectory) == 0;
    if (known) _wchdir(probeWorkingDirectory);
    if (!inBinaries) ++probeOutsideBinaries;
    // Widens the window in which an unserialized instantiation would overlap.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++probeInstantiations;
    --inside;
    if (probeFailInstantiate.load() != 0) return -1;
    return localAllocate(comp, 1, 0, 0, 0, 0, 0, 0, 0);
}

void localInitialize(Component*) {}
void localExitInitialization(Component*) {}
void localFree(Component*) {}
void localGetDerivatives(Component*) {}
void program_the_first_event(Component*) {}
void UpdateEvent(Component*, double*) {}
void F2_meshpoint(Component*) {}
void UpdateIO(Component*, double*) {}
void UpdateIODer(Component*, double*, double*, double*) {}
void Save_outputs(Component*, double) {}
void Compute_output_derivatives(Component*, double) {}
