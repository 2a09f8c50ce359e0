// Setting up the experiment, the initialization bracket and termination.
#include "fmi/guard.h"
#include "fmi/outputs.h"

// Leads an instance from StateInstantiated through initialization into its running state, and
// later ends it. Each call passes CheckState first, and any move of the state comes after it, so
// the calls are accepted only in order: enter, exit, and terminate once running. A start time has
// to come before entering, because fmi2SetupExperiment is refused from then on until a reset.
extern "C" fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                                          fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    auto* comp = static_cast<Component*>(c);
    (void)tolerance;
    (void)stopTimeDefined;
    (void)stopTime;
    if (CheckState(comp, "fmi2SetupExperiment", allowed::kSetupExperiment)) return fmi2Error;
    if (toleranceDefined)
        FMU_LOG_IF(comp, kLogFmiCall, fmi2Warning, "fmi2SetupExperiment: toleranceDefined is defined but not used.");
    comp->startTime = startTime;
    // The model reads its time from reals[0], so the two must start out equal.
    comp->reals[0] = comp->startTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2EnterInitializationMode", allowed::kEnterInitializationMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2EnterInitializationMode");
    comp->state = StateInitializationMode;
    return fmi2OK;
}

extern "C" fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2ExitInitializationMode", allowed::kExitInitializationMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2ExitInitializationMode");
    // Still in Initialization Mode here: UpdateIO only hands the parameters over.
    refreshOutputs(comp);
    localExitInitialization(comp);
    program_the_first_event(comp);
    // Model Exchange goes on in StateEventMode, where fmi2NewDiscreteStates is accepted; otherwise
    // the instance waits in StateStepComplete, the one state kDoStep allows.
    if (comp->fmuType == fmi2ModelExchange) {
        comp->state = StateEventMode;
        comp->isNewEventIteration = 1;
    } else {
        comp->state = StateStepComplete;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2Terminate(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2Terminate", allowed::kTerminate)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2Terminate");
    // From here kGetVariables still admits reads, while kSetReal and kSetOther refuse writes.
    comp->state = StateTerminated;
    return fmi2OK;
}
