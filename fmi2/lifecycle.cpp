// Creating, resetting and releasing FMI 2.0 instances, the two calls that need
// none, and fmi2SetDebugLogging.
#include <string.h>

#include "core/guard.h"
#include "core/storage.h"
#include "fmi2/states.h"
#include "uri/resource_dir.h"

namespace {

// The model's own instantiation, run inside the FMU's binaries directory.
int instantiateInside(void* context) { return instantiateModel(static_cast<Component*>(context), "fmi2Instantiate"); }

// The resource-directory part's messages: errors always, the rest as traces.
void logResourceMessage(void* context, fmi2Status status, const char* format, const char* text) {
    auto* comp = static_cast<Component*>(context);
    const int32_t category = status == fmi2Error ? kLogError : kLogFmiCall;
    if (category != kLogError && !isCategoryLogged(comp, category)) return;
    if (text == nullptr) {
        comp->log.printf(comp->log.environment, comp->instanceName, status, logCategoriesNames[category], format);
    } else {
        comp->log.printf(comp->log.environment, comp->instanceName, status, logCategoriesNames[category], format, text);
    }
}

}  // namespace

// Errors before the record exists go straight to the host's logger, with the
// category "error".
#define INSTANTIATE_ERROR(functions, name, ...) \
    (functions)->logger((functions)->componentEnvironment, (name), fmi2Error, "error", __VA_ARGS__)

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
    // The host's record is valid only during fmi2Instantiate (hosts build it
    // on the stack), so the instance keeps what it needs of it.
    comp->alloc = Allocator{functions->allocateMemory, functions->freeMemory};
    comp->log = LogSink{functions->logger, nullptr, functions->componentEnvironment};
    comp->componentEnvironment = functions->componentEnvironment;
    comp->loggingOn = loggingOn;
    comp->errorState = StateError;
    init_comp(comp);

    const size_t nameLength = strlen(instanceName);
    comp->instanceName = static_cast<char*>(functions->allocateMemory(nameLength + 1, 1));
    if (comp->instanceName == nullptr) {
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error, logCategoriesNames[kLogError],
                          "fmi2Instantiate: Out of memory.");
        free_comp(comp, "fmi2Instantiate");
        return nullptr;
    }
    memcpy(comp->instanceName, instanceName, nameLength + 1);

    // Enters the resource directory, instantiates the model there and comes
    // back; a refused location has written its error.
    const int instantiated = instantiateInResourceDirectory(fmuResourceLocation, functions, logResourceMessage, comp,
                                                            &comp->resourcePath, instantiateInside);
    if (instantiated != 0) {
        free_comp(comp, "fmi2Instantiate");
        return nullptr;
    }
    reset_comp(comp);
    // A model whose vectors are too small for what the frame does with them
    // would have its memory overrun on the first step: it is never run.
    if (checkModelLayout(comp, "fmi2Instantiate") != 0) {
        // Like every other refusal here, it writes its error and nothing else.
        for (auto& flag : comp->logCategories) flag = fmi2False;
        localFree(comp);
        free_comp(comp, "fmi2Instantiate");
        return nullptr;
    }
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2Instantiate: done ");
    return comp;
}

extern "C" void fmi2FreeInstance(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (comp == nullptr) return;
    if (CheckState(comp, "fmi2FreeInstance", allowed::kFreeInstance)) return;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2FreeInstance: in");
    localFree(comp);
    free_comp(comp, "fmi2Instantiate");
}

extern "C" fmi2Status fmi2Reset(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2Reset", allowed::kReset)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2Reset");
    localFree(comp);
    reset_comp(comp);
    return fmi2OK;
}

extern "C" const char* fmi2GetVersion(void) { return "2.0"; }

extern "C" const char* fmi2GetTypesPlatform(void) { return "default"; }

extern "C" fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                                          const fmi2String categories[]) {
    return static_cast<fmi2Status>(setDebugLogging(static_cast<Component*>(c), "fmi2SetDebugLogging",
                                                   allowed::kSetDebugLogging, loggingOn, nCategories, categories));
}
