// Creating, resetting and releasing instances, and the two calls that need none.
#include <string.h>

#include "fmi/guard.h"
#include "fmi/storage.h"
#include "solvers/solvers.h"
#include "uri/resource_dir.h"

// Builds an instance with the host's allocator, returns it to its starting values and takes it
// apart again. fmi2Instantiate checks its arguments, allocates the record, clears its pointers
// with init_comp, has localInstantiate run inside the resource directory, then calls reset_comp
// and checkModelLayout; a failure after the allocation ends in free_comp. That works at every
// stage because each pointer it releases is either null or owned by the record. Each reset_comp,
// which runs localInitialize, is followed by localFree before the next one or before the release.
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

// Gets the vectors through the host's allocator, so comp->functions must be set first. The first
// failure returns -1 and releases nothing: what was obtained stays in the record for free_comp. A
// zero count leaves its pointer null, as init_comp set it.
int localAllocate(Component* comp, int32_t nReals, int32_t nIntegers, int32_t nBooleans, int32_t nStrings,
                  int32_t nStates, int32_t nEventIndicators, int32_t nInputDerivatives, int32_t nOutputDerivatives) {
    const fmi2CallbackFunctions* f = comp->functions;
    if (nReals != 0) {
        comp->reals = static_cast<double*>(f->allocateMemory(static_cast<size_t>(nReals), sizeof(double)));
        if (comp->reals == nullptr) return -1;
    }
    if (nIntegers != 0) {
        comp->integers = static_cast<int32_t*>(f->allocateMemory(static_cast<size_t>(nIntegers), sizeof(int32_t)));
        if (comp->integers == nullptr) return -1;
    }
    if (nBooleans != 0) {
        comp->booleans =
            static_cast<fmi2Boolean*>(f->allocateMemory(static_cast<size_t>(nBooleans), sizeof(fmi2Boolean)));
        if (comp->booleans == nullptr) return -1;
    }
    if (nStrings != 0) {
        comp->strings = static_cast<char**>(f->allocateMemory(static_cast<size_t>(nStrings), sizeof(char*)));
        if (comp->strings == nullptr) return -1;
    }
    // Nothing can return between storing strings and nStrings, so free_comp may loop by nStrings
    // whenever strings is not null.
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
        // Two doubles for each input: a count of 3 gives 6, the length reset_comp clears.
        comp->inputDerivatives =
            static_cast<double*>(f->allocateMemory(static_cast<size_t>(nInputDerivatives), 2 * sizeof(double)));
        if (comp->inputDerivatives == nullptr) return -1;
    }
    if (nOutputDerivatives > 0) {
        comp->outputDerivatives =
            static_cast<double*>(f->allocateMemory(static_cast<size_t>(nOutputDerivatives), sizeof(double)));
        if (comp->outputDerivatives == nullptr) return -1;
    }
    return 0;
}

// Puts the record into StateInstantiated with zeroed values, for a new instance and for fmi2Reset
// alike. It reuses the vectors and trusts their counts, so the two must agree before it runs.
void reset_comp(Component* comp) {
    for (auto& flag : comp->logCategories) flag = comp->loggingOn;
    comp->isNewEventIteration = 0;
    comp->eventInfo = fmi2EventInfo{};
    comp->lastOutputTime = 0.0;
    comp->startTime = 0.0;
    comp->state = StateInstantiated;
    comp->isDirtyValues = 1;
    for (int32_t i = 0; i < comp->nReals; ++i) comp->reals[i] = 0.0;
    for (int32_t i = 0; i < comp->nIntegers; ++i) comp->integers[i] = 0;
    for (int32_t i = 0; i < comp->nBooleans; ++i) comp->booleans[i] = 0;
    // Strings go back through the host's freeMemory, so they must come from its allocateMemory.
    // The null left behind keeps a later reset or free_comp from releasing one twice. On a new
    // instance the loop relies on allocateMemory having zeroed any slot not yet filled, as FMI 2.0
    // requires.
    for (int32_t i = 0; i < comp->nStrings; ++i) {
        if (comp->strings[i] != nullptr) {
            comp->functions->freeMemory(comp->strings[i]);
            comp->strings[i] = nullptr;
        }
    }
    comp->hasInputDerivatives = 0;
    for (int32_t i = 0; i < 2 * comp->nInputDerivatives; ++i) comp->inputDerivatives[i] = 0.0;
    for (int32_t i = 0; i < comp->nOutputDerivatives; ++i) comp->outputDerivatives[i] = 0.0;
    // Last, so that the zeroing above does not wipe what the model sets here.
    localInitialize(comp);
}

// Releases whatever the record holds, complete or half built, and then the record itself, so comp
// must not be used afterwards. It does not call localFree; a caller whose model was initialized
// does that first.
void free_comp(Component* comp) {
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2Instantiate: done ");
    // Kept in a local because the callbacks live inside the record being released.
    fmi2CallbackFreeMemory release = comp->functions->freeMemory;
    if (comp->reals != nullptr) release(comp->reals);
    if (comp->integers != nullptr) release(comp->integers);
    if (comp->booleans != nullptr) release(comp->booleans);
    if (comp->strings != nullptr) {
        for (int32_t i = 0; i < comp->nStrings; ++i) {
            if (comp->strings[i] != nullptr) release(comp->strings[i]);
        }
        release(comp->strings);
    }
    if (comp->instanceName != nullptr) release(comp->instanceName);
    if (comp->resourcePath != nullptr) release(comp->resourcePath);
    if (comp->inputDerivatives != nullptr) release(comp->inputDerivatives);
    if (comp->outputDerivatives != nullptr) release(comp->outputDerivatives);
    // Also frees the kModelDataSize bytes, which share the record's allocation.
    release(comp);
}

namespace {

// The model's own instantiation, run inside the FMU's binaries directory.
int instantiateModel(void* context) {
    auto* comp = static_cast<Component*>(context);
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2Instantiate:  F4 in ");
    const int instantiated = localInstantiate(comp);
    if (instantiated == 0) FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2Instantiate:  F4 out ");
    return instantiated;
}

// The resource-directory part's messages: errors always, the rest as traces.
void logResourceMessage(void* context, fmi2Status status, const char* format, const char* text) {
    auto* comp = static_cast<Component*>(context);
    // Only fmi2Error counts as an error here: a warning goes to kLogFmiCall and is dropped when
    // that category and kLogAll are both off.
    const int32_t category = status == fmi2Error ? kLogError : kLogFmiCall;
    if (category != kLogError && !isCategoryLogged(comp, category)) return;
    const fmi2CallbackFunctions* f = comp->functions;
    if (text == nullptr) {
        f->logger(f->componentEnvironment, comp->instanceName, status, logCategoriesNames[category], format);
    } else {
        f->logger(f->componentEnvironment, comp->instanceName, status, logCategoriesNames[category], format, text);
    }
}

// Whether `count` elements from `first` lie inside a vector of `size`; no
// elements always do, a negative count never.
bool fits(int64_t first, int64_t count, int64_t size) {
    // The 64-bit arithmetic keeps the sum from wrapping for the values passed here. With size 4,
    // first 1 and count 3 reach 4 and fit, while first 2 reaches 5 and does not. A zero count
    // passes whatever first holds, so a model without states may have any stateIndex.
    return count == 0 || (count > 0 && first >= 0 && first + count <= size);
}

// What the frame relies on in the model's sizes and indices (component.h),
// checked once localInitialize has set the indices: 0 when they fit, else 1
// after the error is written.
int checkModelLayout(Component* comp) {
    const int64_t n = comp->nReals;
    if (n < 1) {
        FMU_LOG(comp, fmi2Error, kLogError,
                "fmi2Instantiate: The model has no time slot: it has %d reals, and the time is reals[0].",
                comp->nReals);
        return 1;
    }
    // States and derivatives are two ranges of the same length, nStates, and the Model Exchange
    // calls copy both by index without a further test.
    if (!fits(comp->stateIndex, comp->nStates, n) || !fits(comp->derivativeIndex, comp->nStates, n)) {
        FMU_LOG(comp, fmi2Error, kLogError,
                "fmi2Instantiate: The model's states (nStates %d, stateIndex %d, derivativeIndex %d) do not fit its %d "
                "reals.",
                comp->nStates, comp->stateIndex, comp->derivativeIndex, comp->nReals);
        return 1;
    }
    // Widened before the multiplication so that a large product does not overflow. A solver asking
    // for 4 blocks with 3 states needs 12 reals; from workIndex 7 the model must have at least 19.
    const int64_t workspace = static_cast<int64_t>(solverWorkspaceBlocks(comp->solverIndex)) * comp->nStates;
    if (!fits(comp->workIndex, workspace, n)) {
        FMU_LOG(comp, fmi2Error, kLogError,
                "fmi2Instantiate: The solver %s needs %d reals of workspace from workIndex %d; the model has %d reals.",
                solverName(comp->solverIndex), static_cast<int>(workspace), comp->workIndex, comp->nReals);
        return 1;
    }
    if (!fits(comp->firstInputVr, comp->nInputDerivatives, n)) {
        FMU_LOG(comp, fmi2Error, kLogError,
                "fmi2Instantiate: The model's inputs with derivatives (firstInputVr %u, nInputDerivatives %d) do not "
                "fit its %d reals.",
                comp->firstInputVr, comp->nInputDerivatives, comp->nReals);
        return 1;
    }
    if (!fits(comp->firstOutputVr, comp->nOutputDerivatives, n)) {
        FMU_LOG(comp, fmi2Error, kLogError,
                "fmi2Instantiate: The model's outputs with derivatives (firstOutputVr %u, nOutputDerivatives %d) do "
                "not fit its %d reals.",
                comp->firstOutputVr, comp->nOutputDerivatives, comp->nReals);
        return 1;
    }
    return 0;
}

}  // namespace

// Errors before the record exists go straight to the host's logger, with the
// category "error".
#define INSTANTIATE_ERROR(functions, name, ...) \
    (functions)->logger((functions)->componentEnvironment, (name), fmi2Error, "error", __VA_ARGS__)

// Returns the new instance, or null after an error. The tests run in the order the messages need:
// without a logger nothing can be reported, so that refusal is silent, and a missing name is
// replaced by "?" in its own message. Up to the allocation there is nothing to release.
extern "C" fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                                         fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                                         fmi2Boolean visible, fmi2Boolean loggingOn) {
    (void)visible;
    if (functions == nullptr || functions->logger == nullptr) return nullptr;
    if (instanceName == nullptr || instanceName[0] == '\0') {
        INSTANTIATE_ERROR(functions, "?", "fmi2Instantiate: Missing instance name.");
        return nullptr;
    }
    if (functions->allocateMemory == nullptr || functions->freeMemory == nullptr) {
        INSTANTIATE_ERROR(functions, instanceName, "fmi2Instantiate: Missing callback function.");
        return nullptr;
    }
    if (fmuGUID == nullptr || fmuGUID[0] == '\0') {
        INSTANTIATE_ERROR(functions, instanceName, "fmi2Instantiate: Missing GUID.");
        return nullptr;
    }
    if (strcmp(fmuGUID, kModelGuid) != 0) {
        INSTANTIATE_ERROR(functions, instanceName, "fmi2Instantiate: Wrong GUID %s. Expected %s.", fmuGUID, kModelGuid);
        return nullptr;
    }
    auto* comp = static_cast<Component*>(functions->allocateMemory(1, sizeof(Component) + kModelDataSize));
    if (comp == nullptr) {
        INSTANTIATE_ERROR(functions, instanceName, "fmi2Instantiate: Out of memory.");
        return nullptr;
    }
    comp->fmuType = fmuType;
    // The callbacks are copied into the record and comp->functions points at that copy, so the
    // host's struct need not outlive this call. The record must not be moved, or the pointer would
    // still lead to the old place.
    comp->callbacks = *functions;
    comp->functions = &comp->callbacks;
    comp->componentEnvironment = functions->componentEnvironment;
    comp->loggingOn = loggingOn;
    // Needed before the first free_comp below, which tests the pointers that this sets to null.
    init_comp(comp);

    const size_t nameLength = strlen(instanceName);
    comp->instanceName = static_cast<char*>(functions->allocateMemory(nameLength + 1, 1));
    if (comp->instanceName == nullptr) {
        // Uses the caller's name, because the record has none yet.
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, logCategoriesNames[kLogError],
                          "fmi2Instantiate: Out of memory.");
        free_comp(comp);
        return nullptr;
    }
    memcpy(comp->instanceName, instanceName, nameLength + 1);

    // Enters the resource directory, instantiates the model there and comes
    // back; a refused location has written its error.
    const int instantiated = instantiateInResourceDirectory(fmuResourceLocation, comp->functions, logResourceMessage,
                                                            comp, &comp->resourcePath, instantiateModel);
    // localFree is not called, as reset_comp has not run yet; free_comp skips the vectors that
    // were never obtained.
    if (instantiated != 0) {
        free_comp(comp);
        return nullptr;
    }
    reset_comp(comp);
    // A model whose vectors are too small for what the frame does with them
    // would have its memory overrun on the first step: it is never run.
    if (checkModelLayout(comp) != 0) {
        // Like every other refusal here, it writes its error and nothing else.
        for (auto& flag : comp->logCategories) flag = fmi2False;
        // reset_comp has already run localInitialize, so the model's side is taken down before the
        // record.
        localFree(comp);
        free_comp(comp);
        return nullptr;
    }
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2Instantiate: done ");
    return comp;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (comp == nullptr) return;
    if (CheckState(comp, "fmi2FreeInstance", allowed::kFreeInstance)) return;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2FreeInstance: in");
    // Works on the record, so it has to come before free_comp.
    localFree(comp);
    free_comp(comp);
}

extern "C" fmi2Status fmi2Reset(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    // StateError is in kReset, so a reset brings an instance back into use after a refused call.
    if (CheckState(comp, "fmi2Reset", allowed::kReset)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2Reset");
    // Ends the model's current run before reset_comp starts the next one with localInitialize;
    // localInstantiate is not run again.
    localFree(comp);
    reset_comp(comp);
    return fmi2OK;
}

extern "C" const char* fmi2GetVersion(void) { return "2.0"; }

extern "C" const char* fmi2GetTypesPlatform(void) { return "default"; }
