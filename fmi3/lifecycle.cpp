// Creating, resetting and releasing FMI 3.0 instances, the initialization
// bracket, termination and the calls that need no instance. The resource
// path is kept as given (a native folder path); the working directory is
// never touched, and nothing is shared between instances.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/modes.h"
#include "core/storage.h"
#include "fmi3/states.h"

namespace {

// What every instantiate call is given, converted once.
struct Arguments {
    // The exported call's own name. The messages of instantiate and of the entry points that
    // refuse early begin with it, so the host's log shows which call failed.
    const char* function;
    const char* instanceName;
    const char* instantiationToken;
    const char* resourcePath;
    bool loggingOn;
    void* environment;
    fmi3LogMessageCallback logMessage;
    // Either kModelExchange or kCoSimulation. It is stored in the record, where
    // fmi3ExitInitializationMode picks the next state from it and forType ties calls to one
    // interface.
    int32_t fmuType;
};

// Errors before the record exists go straight to the host's logMessage, only
// while logging is on.
[[gnu::format(printf, 2, 3)]] void instantiateError(const Arguments& a, const char* format, ...) {
    if (!a.loggingOn || a.logMessage == nullptr) return;
    char text[kLogTextCapacity];
    va_list args;
    va_start(args, format);
    // A longer text is cut to the buffer and still ends in a null character. The token printed in
    // one of the messages comes from the host and may have any length, so the bound is needed.
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A negative length means that formatting failed and the buffer's content can't be relied on,
    // so the host gets an empty message rather than stray bytes.
    if (length < 0) text[0] = '\0';
    a.logMessage(a.environment, fmi3Error, logCategoriesNames[kLogError], text);
}

// A copy of the text from the instance's allocator, or NULL.
char* copyText(Component* comp, const char* text) {
    const size_t length = strlen(text);
    // The extra byte is for the terminating null, which the memcpy below takes along: "abc" has
    // length 3 and needs 4 bytes. The copy lets the host release its own string after the call.
    auto* copy = static_cast<char*>(comp->alloc.allocate(length + 1, 1));
    if (copy != nullptr) memcpy(copy, text, length + 1);
    return copy;
}

// FMI 3.0 asks for at least one character that is not white space.
bool namesSomething(const char* text) {
    // The loop must stop at the terminator itself, because strchr also finds the null character at
    // the end of its set. An empty text and " \t" give false; " a" gives true at its second
    // character.
    for (; *text != '\0'; ++text)
        if (strchr(" \t\n\v\f\r", *text) == nullptr) return true;
    return false;
}

// Checks the arguments before any memory is taken, then builds the record in steps that depend on
// each other: allocator and log first, then the copied texts, the model's part, the reset and the
// layout check. A failure after the allocation gives back what was built so far, and the host sees
// NULL.
fmi3Instance instantiate(const Arguments& a) {
    const char* const name = a.function;
    if (a.instanceName == nullptr || !namesSomething(a.instanceName)) {
        instantiateError(a, "%s: Missing instance name.", name);
        return nullptr;
    }
    // An empty token is reported as missing, so that the message about a wrong token below has
    // something to show.
    if (a.instantiationToken == nullptr || a.instantiationToken[0] == '\0') {
        instantiateError(a, "%s: Missing instantiationToken.", name);
        return nullptr;
    }
    // The comparison is byte for byte: a token that differs from kModelGuid in letter case or by a
    // space is refused.
    if (strcmp(a.instantiationToken, kModelGuid) != 0) {
        instantiateError(a, "%s: Wrong instantiationToken %s. Expected %s.", name, a.instantiationToken, kModelGuid);
        return nullptr;
    }
    // One block holds the record and, behind it, kModelDataSize bytes for the model. It comes
    // zero-filled, unlike one from fmi3AllocateUncleared, so a pointer not set below, such as
    // resourcePath when the host gives none, stays null.
    auto* comp = static_cast<Component*>(fmi3Allocate(1, sizeof(Component) + kModelDataSize));
    if (comp == nullptr) {
        instantiateError(a, "%s: Out of memory.", name);
        return nullptr;
    }
    comp->fmuType = a.fmuType;
    // Must be set before copyText runs, which allocates through comp->alloc.
    comp->alloc = Allocator{fmi3Allocate, fmi3Release};
    comp->log = LogSink{nullptr, a.logMessage, a.environment};
    comp->componentEnvironment = a.environment;
    comp->loggingOn = a.loggingOn ? 1 : 0;
    // The state that refusals move the instance to: refuseSetting copies it into comp->state. For
    // FMI 3.0 that is Terminated.
    comp->errorState = StateTerminated;
    init_comp(comp);
    comp->instanceName = copyText(comp, a.instanceName);
    // A missing resource path is accepted and leaves the field null; a missing name was refused
    // above. The path's copy is made inside the condition, so a failure of either copy takes the
    // same way out, and the path isn't tried once the name has failed.
    if (comp->instanceName == nullptr ||
        (a.resourcePath != nullptr && (comp->resourcePath = copyText(comp, a.resourcePath)) == nullptr)) {
        instantiateError(a, "%s: Out of memory.", name);
        free_comp(comp, name);
        return nullptr;
    }
    if (instantiateModel(comp, name) != 0) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: Out of memory.", name);
        free_comp(comp, name);
        return nullptr;
    }
    reset_comp(comp);
    // A model whose vectors are too small for what the frame does with them
    // would have its memory overrun on the first step: it is never run.
    if (checkModelLayout(comp, name) != 0) {
        // The category switches go to 0 before the clean-up, so a line that depends on its
        // category is not written while localFree and free_comp run for an instance the host never
        // receives.
        for (auto& flag : comp->logCategories) flag = 0;
        // From reset_comp on, giving up takes localFree and then free_comp, the same pair and
        // order as in fmi3FreeInstance. The exits above, before the reset, call free_comp alone.
        localFree(comp);
        free_comp(comp, name);
        return nullptr;
    }
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: done ", name);
    return comp;
}

}  // namespace

// The text is a string literal: it stays valid for as long as the library is loaded, and the host
// must not release it.
extern "C" const char* fmi3GetVersion(void) { return "3.0"; }

extern "C" fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,
                                          const fmi3String categories[]) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3SetDebugLogging";
    // The importer may name only the categories the model description
    // declares (the frame's three): any other is refused before one switches.
    if (CheckState(comp, name, allowed3::kSetDebugLogging) ||
        (nCategories > 0 && CheckPointer(comp, name, "categories[]", categories)))
        return result(comp, kStatusError);
    // With nCategories 0 this loop does nothing and categories may be NULL. A NULL entry inside
    // the array matches no category, so it is refused like an unknown name; the message prints
    // "NULL" for it because %s must not be given a null pointer.
    for (size_t i = 0; i < nCategories; ++i) {
        bool declared = false;
        for (const char* category : logCategoriesNames)
            declared = declared || (categories[i] != nullptr && strcmp(categories[i], category) == 0);
        if (!declared) {
            FMU_LOG(comp, kStatusError, kLogError, "%s: The model description declares no log category '%s'.", name,
                    categories[i] != nullptr ? categories[i] : "NULL");
            return result(comp, kStatusError);
        }
    }
    return result(comp, setDebugLogging(comp, "fmi3SetDebugLogging", allowed3::kSetDebugLogging, loggingOn ? 1 : 0,
                                        nCategories, categories));
}

extern "C" fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken,
                                                     fmi3String resourcePath, fmi3Boolean visible,
                                                     fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,
                                                     fmi3LogMessageCallback logMessage) {
    (void)visible;
    // The values follow the order of the fields in Arguments, so a field added or moved there must
    // be moved here and in the two other instantiate calls.
    return instantiate(Arguments{"fmi3InstantiateModelExchange", instanceName, instantiationToken, resourcePath,
                                 loggingOn, instanceEnvironment, logMessage, kModelExchange});
}

extern "C" fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken,
                                                    fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn,
                                                    fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed,
                                                    const fmi3ValueReference requiredIntermediateVariables[],
                                                    size_t nRequiredIntermediateVariables,
                                                    fmi3InstanceEnvironment instanceEnvironment,
                                                    fmi3LogMessageCallback logMessage,
                                                    fmi3IntermediateUpdateCallback intermediateUpdate) {
    (void)visible;
    (void)earlyReturnAllowed;  // steps never return early
    (void)requiredIntermediateVariables;
    (void)intermediateUpdate;  // never called: there are no intermediate updates
    // Built ahead of the checks because instantiateError takes the logging switch, the callback
    // and the environment from it.
    const Arguments a{"fmi3InstantiateCoSimulation", instanceName, instantiationToken, resourcePath, loggingOn,
                      instanceEnvironment,           logMessage,   kCoSimulation};
    // The model description declares no Event Mode for Co-Simulation and no
    // intermediate variables: asking for either must fail.
    if (eventModeUsed) {
        instantiateError(a, "%s: eventModeUsed is true, but the FMU has no Event Mode in Co-Simulation.", a.function);
        return nullptr;
    }
    // The count alone decides; the array of references is not read. The cast is there because %d
    // takes an int, and size_t is wider on 64-bit platforms.
    if (nRequiredIntermediateVariables > 0) {
        instantiateError(a, "%s: The FMU has no intermediate variables; %d were required.", a.function,
                         static_cast<int>(nRequiredIntermediateVariables));
        return nullptr;
    }
    return instantiate(a);
}

extern "C" fmi3Instance fmi3InstantiateScheduledExecution(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath, fmi3Boolean visible,
    fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption,
    fmi3UnlockPreemptionCallback unlockPreemption) {
    (void)visible;
    (void)clockUpdate;
    (void)lockPreemption;
    (void)unlockPreemption;
    // Filled just to carry the log callback and the call's name to instantiateError. The type in
    // the last field has no effect, since no instance is created.
    const Arguments a{"fmi3InstantiateScheduledExecution",
                      instanceName,
                      instantiationToken,
                      resourcePath,
                      loggingOn,
                      instanceEnvironment,
                      logMessage,
                      kModelExchange};
    instantiateError(a, "%s: The FMU does not support Scheduled Execution.", a.function);
    return nullptr;
}

extern "C" void fmi3FreeInstance(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    // Comes before the state check, so that a host may pass on the NULL of a failed instantiate
    // call without an error.
    if (comp == nullptr) return;
    // The function returns no status, so a refusal can't be told to the host that way, and the
    // instance stays allocated.
    if (CheckState(comp, "fmi3FreeInstance", allowed3::kFreeInstance)) return;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3FreeInstance: in");
    // localFree works on the record and so has to run before free_comp gives it up.
    localFree(comp);
    free_comp(comp, "fmi3FreeInstance");
}

extern "C" fmi3Status fmi3Reset(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3Reset", allowed3::kReset)) return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3Reset");
    // The record itself is kept, with no free_comp here, so the host's handle stays valid and the
    // instance can be initialized again.
    localFree(comp);
    reset_comp(comp);
    return fmi3OK;
}

extern "C" fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean toleranceDefined,
                                                  fmi3Float64 tolerance, fmi3Float64 startTime,
                                                  fmi3Boolean stopTimeDefined, fmi3Float64 stopTime) {
    auto* comp = static_cast<Component*>(instance);
    (void)tolerance;
    const char* const name = "fmi3EnterInitializationMode";
    if (CheckState(comp, name, allowed3::kEnterInitializationMode)) return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s", name);
    // The start time is the independent variable's first value, and a stop
    // time, when given, a time (an infinite one never stops a step).
    if (!isFiniteNumber(startTime) || (stopTimeDefined && stopTime != stopTime)) {
        // A finite start time means that the stop time was at fault. If both are bad, the start
        // time is the one named.
        FMU_LOG(comp, kStatusError, kLogError, "%s: The %s %.16g is not a time.", name,
                isFiniteNumber(startTime) ? "stopTime" : "startTime", isFiniteNumber(startTime) ? stopTime : startTime);
        return result(comp, kStatusError);
    }
    if (toleranceDefined)
        FMU_LOG_IF(comp, kLogFmiCall, kStatusWarning, "%s: toleranceDefined is defined but not used.", name);
    setStartTime(comp, startTime);
    // The stop time is stored even when the host defined none and may then hold any value, so code
    // that reads it must test stopTimeDefined first.
    comp->stopTimeDefined = stopTimeDefined ? 1 : 0;
    comp->stopTime = stopTime;
    comp->state = StateInitializationMode;
    return fmi3OK;
}

extern "C" fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3ExitInitializationMode", allowed3::kExitInitializationMode))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3ExitInitializationMode");
    // Model Exchange goes on in Event Mode, from where the host iterates with
    // fmi3UpdateDiscreteStates and then enters Continuous-Time Mode. Co-Simulation goes straight
    // to the state that stateName3 calls Step Mode.
    exitInitialization(comp, comp->fmuType == kModelExchange ? StateEventMode : StateStepComplete);
    return fmi3OK;
}

extern "C" fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    // forType limits the allowed states to Model Exchange. This agrees with
    // fmi3InstantiateCoSimulation, which refuses a host that asks for Event Mode.
    if (CheckState(comp, "fmi3EnterEventMode", forType(comp, kModelExchange, allowed3::kEnterEventMode)))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3EnterEventMode");
    enterEventMode(comp);
    return fmi3OK;
}

extern "C" fmi3Status fmi3Terminate(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3Terminate", allowed3::kTerminate)) return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3Terminate");
    // Nothing is released here; the memory stays until fmi3FreeInstance. An instance that failed
    // ends in this same state, so the two can't be told apart by comp->state.
    comp->state = StateTerminated;
    return fmi3OK;
}
