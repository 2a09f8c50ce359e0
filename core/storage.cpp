// The instance's storage and the parts of instantiation both faces share.
#include "core/storage.h"

#include "core/guard.h"
#include "solvers/solvers.h"

// Sets up, clears, checks and frees the storage of one instance. init_comp nulls the pointers
// first, so that free_comp can tell what was obtained even when localAllocate stops half way.
// reset_comp relies on the counts localAllocate stored and ends by handing the cleared instance to
// the model. checkModelLayout compares the model's index ranges with the length of reals, which
// the step and state-vector code then index without further tests.
void init_comp(Component* comp) {
    comp->reals = nullptr;
    comp->integers = nullptr;
    comp->booleans = nullptr;
    comp->strings = nullptr;
    comp->instanceName = nullptr;
    comp->resourcePath = nullptr;
    comp->inputDerivatives = nullptr;
    comp->outputDerivatives = nullptr;
    comp->solverIndex = 0;
    comp->nInputDerivatives = 0;
    comp->nOutputDerivatives = 0;
    comp->firstInputVr = 0;
    comp->firstOutputVr = 0;
}

// Returns 0, or -1 at the first failed allocation. Nothing is rolled back: blocks already obtained
// stay in comp for free_comp to release. A zero count leaves its pointer null, so init_comp must
// have run before.
int localAllocate(Component* comp, int32_t nReals, int32_t nIntegers, int32_t nBooleans, int32_t nStrings,
                  int32_t nStates, int32_t nEventIndicators, int32_t nInputDerivatives, int32_t nOutputDerivatives) {
    const Allocator& f = comp->alloc;
    if (nReals != 0) {
        comp->reals = static_cast<double*>(f.allocate(static_cast<size_t>(nReals), sizeof(double)));
        if (comp->reals == nullptr) return -1;
    }
    if (nIntegers != 0) {
        comp->integers = static_cast<int32_t*>(f.allocate(static_cast<size_t>(nIntegers), sizeof(int32_t)));
        if (comp->integers == nullptr) return -1;
    }
    if (nBooleans != 0) {
        comp->booleans = static_cast<int32_t*>(f.allocate(static_cast<size_t>(nBooleans), sizeof(int32_t)));
        if (comp->booleans == nullptr) return -1;
    }
    if (nStrings != 0) {
        // The slots are not cleared here, yet reset_comp and free_comp release every non-null one,
        // so allocate has to return zeroed memory.
        comp->strings = static_cast<char**>(f.allocate(static_cast<size_t>(nStrings), sizeof(char*)));
        if (comp->strings == nullptr) return -1;
    }
    // Counts are stored only once all four vectors exist. Strings come last, so a non-null strings
    // vector always has a valid nStrings when free_comp walks it, even if a derivative array fails
    // below.
    comp->nReals = nReals;
    comp->nIntegers = nIntegers;
    comp->nBooleans = nBooleans;
    comp->nStrings = nStrings;
    comp->nStates = nStates;
    comp->nEventIndicators = nEventIndicators;
    comp->nInputDerivatives = nInputDerivatives;
    comp->nOutputDerivatives = nOutputDerivatives;
    // The derivative arrays are used whenever their counts are positive, so
    // failing to get them fails like the vectors do.
    if (nInputDerivatives > 0) {
        // Two doubles per input: 3 inputs take 6 doubles, the 2 * nInputDerivatives that
        // reset_comp clears.
        comp->inputDerivatives =
            static_cast<double*>(f.allocate(static_cast<size_t>(nInputDerivatives), 2 * sizeof(double)));
        if (comp->inputDerivatives == nullptr) return -1;
    }
    if (nOutputDerivatives > 0) {
        comp->outputDerivatives =
            static_cast<double*>(f.allocate(static_cast<size_t>(nOutputDerivatives), sizeof(double)));
        if (comp->outputDerivatives == nullptr) return -1;
    }
    return 0;
}

void reset_comp(Component* comp) {
    // Every category follows loggingOn again, so an earlier choice of single categories is lost.
    for (auto& flag : comp->logCategories) flag = comp->loggingOn;
    comp->isNewEventIteration = 0;
    comp->eventInfo = EventInfo{};
    comp->lastOutputTime = 0.0;
    comp->startTime = 0.0;
    comp->stopTime = 0.0;
    comp->stopTimeDefined = 0;
    comp->state = StateInstantiated;
    // Makes the next refreshOutputs run UpdateIO instead of returning the zeros written below.
    comp->isDirtyValues = 1;
    for (int32_t i = 0; i < comp->nReals; ++i) comp->reals[i] = 0.0;
    for (int32_t i = 0; i < comp->nIntegers; ++i) comp->integers[i] = 0;
    for (int32_t i = 0; i < comp->nBooleans; ++i) comp->booleans[i] = 0;
    // The instance owns its strings. Each slot is nulled after its release so that free_comp
    // cannot release it a second time.
    for (int32_t i = 0; i < comp->nStrings; ++i) {
        if (comp->strings[i] != nullptr) {
            comp->alloc.release(comp->strings[i]);
            comp->strings[i] = nullptr;
        }
    }
    comp->hasInputDerivatives = 0;
    for (int32_t i = 0; i < 2 * comp->nInputDerivatives; ++i) comp->inputDerivatives[i] = 0.0;
    for (int32_t i = 0; i < comp->nOutputDerivatives; ++i) comp->outputDerivatives[i] = 0.0;
    // A negative index means no indicator block: getEventIndicators then reports 1.0 for each, and
    // checkModelLayout skips the range test.
    comp->eventIndicatorIndex = -1;
    // Runs last, so that nothing the model sets here is overwritten by the clearing above.
    localInitialize(comp);
}

void free_comp(Component* comp, const char* functionName) {
    // Logged before any release, because the message still reads instanceName and the sink from
    // comp.
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: done ", functionName);
    void (*const release)(void*) = comp->alloc.release;
    if (comp->reals != nullptr) release(comp->reals);
    if (comp->integers != nullptr) release(comp->integers);
    if (comp->booleans != nullptr) release(comp->booleans);
    if (comp->strings != nullptr) {
        // The vector holds the pointers to the texts, so these go before the vector itself.
        for (int32_t i = 0; i < comp->nStrings; ++i) {
            if (comp->strings[i] != nullptr) release(comp->strings[i]);
        }
        release(comp->strings);
    }
    if (comp->instanceName != nullptr) release(comp->instanceName);
    if (comp->resourcePath != nullptr) release(comp->resourcePath);
    if (comp->inputDerivatives != nullptr) release(comp->inputDerivatives);
    if (comp->outputDerivatives != nullptr) release(comp->outputDerivatives);
    // The instance goes last, since all the pointers above are read from it; the caller's pointer
    // is invalid afterwards.
    release(comp);
}

int instantiateModel(Component* comp, const char* functionName) {
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s:  F4 in ", functionName);
    const int instantiated = localInstantiate(comp);
    // A non-zero result goes back to the caller unchanged, without the closing trace line.
    if (instantiated == 0) FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s:  F4 out ", functionName);
    return instantiated;
}

namespace {

// Whether `count` elements from `first` lie inside a vector of `size`; no
// elements always do, a negative count never.
bool fits(int64_t first, int64_t count, int64_t size) {
    // The sum is taken in 64 bits, so 32-bit inputs cannot overflow it. With size 8, 3 elements
    // from 5 fit (8 <= 8), but from 6 they do not (9 > 8).
    return count == 0 || (count > 0 && first >= 0 && first + count <= size);
}

}  // namespace

// Returns 0 if all ranges fit, or 1 after logging the first that does not. Unlike the guard's
// checks, it leaves comp->state alone.
int checkModelLayout(Component* comp, const char* functionName) {
    const int64_t n = comp->nReals;
    if (n < 1) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The model has no time slot: it has %d reals, and the time is reals[0].", functionName,
                comp->nReals);
        return 1;
    }
    if (!fits(comp->stateIndex, comp->nStates, n) || !fits(comp->derivativeIndex, comp->nStates, n)) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The model's states (nStates %d, stateIndex %d, derivativeIndex %d) do not fit its %d "
                "reals.",
                functionName, comp->nStates, comp->stateIndex, comp->derivativeIndex, comp->nReals);
        return 1;
    }
    // Widened before multiplying to keep the product from overflowing 32 bits. For example, 4
    // blocks for 3 states need 12 reals, so workIndex 10 requires at least 22. Without states the
    // need is 0 and any workIndex passes.
    const int64_t workspace = static_cast<int64_t>(solverWorkspaceBlocks(comp->solverIndex)) * comp->nStates;
    if (!fits(comp->workIndex, workspace, n)) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The solver %s needs %d reals of workspace from workIndex %d; the model has %d reals.",
                functionName, solverName(comp->solverIndex), static_cast<int>(workspace), comp->workIndex,
                comp->nReals);
        return 1;
    }
    if (comp->eventIndicatorIndex >= 0 && !fits(comp->eventIndicatorIndex, comp->nEventIndicators, n)) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The model's event indicators (nEventIndicators %d, eventIndicatorIndex %d) do not fit its %d "
                "reals.",
                functionName, comp->nEventIndicators, comp->eventIndicatorIndex, comp->nReals);
        return 1;
    }
    // References are measured here as positions in reals. In 64 bits a huge unsigned reference
    // stays huge and is refused, rather than turning negative.
    if (!fits(comp->firstInputVr, comp->nInputDerivatives, n)) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The model's inputs with derivatives (firstInputVr %u, nInputDerivatives %d) do not "
                "fit its %d reals.",
                functionName, comp->firstInputVr, comp->nInputDerivatives, comp->nReals);
        return 1;
    }
    // With firstOutputVr 7 and 2 derivatives, references 7 and 8 must exist, so nReals must be at
    // least 9.
    if (!fits(comp->firstOutputVr, comp->nOutputDerivatives, n)) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The model's outputs with derivatives (firstOutputVr %u, nOutputDerivatives %d) do "
                "not fit its %d reals.",
                functionName, comp->firstOutputVr, comp->nOutputDerivatives, comp->nReals);
        return 1;
    }
    return 0;
}
