// A test model whose instantiation reports where it ran: the working
// directory and resourcePath it saw, whether that directory was the FMU's
// binaries directory, and how many instantiations ran at once.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "component.h"

extern "C" {
FMI2_EXPORT char probeWorkingDirectory[PATH_MAX];  // of the last instantiation
FMI2_EXPORT char probeResourcePath[PATH_MAX];
FMI2_EXPORT std::atomic<int> probeInstantiations;
// Instantiations whose working directory was not resourcePath/../binaries/linux64.
FMI2_EXPORT std::atomic<int> probeOutsideBinaries;
FMI2_EXPORT std::atomic<int> probeMostAtOnce;
FMI2_EXPORT std::atomic<int> probeFailInstantiate;  // non-zero: localInstantiate fails
}

extern const size_t kModelDataSize = 0;

namespace {
std::atomic<int> inside;
}

int localInstantiate(Component* comp) {
    const int now = ++inside;
    for (int most = probeMostAtOnce.load(); now > most && !probeMostAtOnce.compare_exchange_weak(most, now);) {
    }
    if (getcwd(probeWorkingDirectory, sizeof probeWorkingDirectory) == nullptr) probeWorkingDirectory[0] = '\0';
    strncpy(probeResourcePath, comp->resourcePath, sizeof probeResourcePath - 1);

    char binaries[PATH_MAX + 32];
    snprintf(binaries, sizeof binaries, "%s/../binaries/linux64", comp->resourcePath);
    char resolved[PATH_MAX];
    if (realpath(binaries, resolved) == nullptr || strcmp(resolved, probeWorkingDirectory) != 0) ++probeOutsideBinaries;
    usleep(200);  // widens the window in which an unserialized instantiation would overlap
    ++probeInstantiations;
    --inside;
    if (probeFailInstantiate.load() != 0) return -1;
    return localAllocate(comp, 1, 0, 0, 0, 0, 0, 0, 0);
}

void localInitialize(Component*) {}
void localExitInitialization(Component*) {}
void localFree(Component*) {}
extern "C" void GetDerivatives(Component*) {}
void program_the_first_event(Component*) {}
void UpdateEvent(Component*, double*) {}
void F2_meshpoint(Component*) {}
void UpdateIO(Component*, double*) {}
void UpdateIODer(Component*, double*, double*, double*) {}
void Save_outputs(Component*, double) {}
void Compute_output_derivatives(Component*, double) {}
