// Setting up the experiment, the initialization bracket and termination.
#include "core/modes.h"
#include "fmi2/states.h"

// Of the experiment's settings only startTime has an effect; the tolerance value and the stop time
// are dropped.
extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                          fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    auto* comp = static_cast<Component*>(c);
    (void)tolerance;
    (void)stopTimeDefined;  // FMI 2.0 steps are never refused for the stop time
    (void)stopTime;
    if (CheckState(comp, "fmi2SetupExperiment", allowed::kSetupExperiment)) return fmi2Error;
    // A defined tolerance leads to a warning at most; the start time is still set and the call
    // succeeds.
    if (toleranceDefined)
        FMU_LOG_IF(comp, kLogFmiCall, kStatusWarning, "fmi2SetupExperiment: toleranceDefined is defined but not used.");
    setStartTime(comp, startTime);
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2EnterInitializationMode", allowed::kEnterInitializationMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2EnterInitializationMode");
    // The state is the whole effect of this call. Later calls are let through or refused by
    // comparing it with their allowed set.
    comp->state = StateInitializationMode;
    return fmi2OK;
}

extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2ExitInitializationMode", allowed::kExitInitializationMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2ExitInitializationMode");
    // The instance type decides where initialization leads: Model Exchange starts in event mode,
    // while co-simulation is left as if a step had just completed, ready for fmi2DoStep.
    exitInitialization(comp, comp->fmuType == kModelExchange ? StateEventMode : StateStepComplete);
    return fmi2OK;
}

extern "C" fmi2Status fmi2Terminate(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2Terminate", allowed::kTerminate)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2Terminate");
    // Nothing is released here. The model's localFree and the storage wait for fmi2FreeInstance,
    // or localFree for fmi2Reset.
    comp->state = StateTerminated;
    return fmi2OK;
}
