// The Model Exchange calls: mode switches, time and states from the host's
// integrator, derivatives, event indicators and nominals.
#include <stdint.h>

#include "core/modes.h"
#include "fmi2/states.h"

namespace {

// A plain cast without any mapping, so FmuStatus and fmi2Status must keep the same numbers.
inline fmi2Status result(FmuStatus status) { return static_cast<fmi2Status>(status); }

}  // namespace

extern "C" fmi2Status fmi2EnterEventMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2EnterEventMode", allowed::kEnterEventMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2EnterEventMode");
    // Unlike the switch to continuous time, this one goes through a shared helper instead of
    // assigning the state here.
    enterEventMode(comp);
    return fmi2OK;
}

extern "C" fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2NewDiscreteStates", allowed::kNewDiscreteStates)) return fmi2Error;
    // Tested before the update, so a refused pointer leaves the discrete states untouched and the
    // host can repeat the call.
    if (CheckPointer(comp, "fmi2NewDiscreteStates", "eventInfo", eventInfo)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2NewDiscreteStates");
    // The update runs once per call; a host repeats the call while newDiscreteStatesNeeded comes
    // back true.
    const EventInfo& own = updateDiscreteStates(comp);
    // EventInfo is the frame's own type, so the record is copied field by field, and a field added
    // to one side needs its line here. nextEventTime is copied even when nextEventTimeDefined is
    // false, in which case the host must not use it.
    eventInfo->newDiscreteStatesNeeded = own.newDiscreteStatesNeeded;
    eventInfo->terminateSimulation = own.terminateSimulation;
    eventInfo->nominalsOfContinuousStatesChanged = own.nominalsOfContinuousStatesChanged;
    eventInfo->valuesOfContinuousStatesChanged = own.valuesOfContinuousStatesChanged;
    eventInfo->nextEventTimeDefined = own.nextEventTimeDefined;
    eventInfo->nextEventTime = own.nextEventTime;
    return fmi2OK;
}

extern "C" fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2EnterContinuousTimeMode", allowed::kEnterContinuousTimeMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2EnterContinuousTimeMode");
    // Changing the state is all that happens; no values are recomputed at this point.
    comp->state = StateContinuousTimeMode;
    return fmi2OK;
}

// Both answers are fixed at false, so this call never asks the host for event mode or for an end
// of the simulation. The noSetFMUStatePriorToCurrentPoint hint has no influence.
extern "C" fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                  fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
    auto* comp = static_cast<Component*>(c);
    (void)noSetFMUStatePriorToCurrentPoint;
    if (CheckState(comp, "fmi2CompletedIntegratorStep", allowed::kCompletedIntegratorStep)) return fmi2Error;
    // Both result pointers are checked before F2_meshpoint runs, so a refused call has not
    // processed the step.
    if (CheckPointer(comp, "fmi2CompletedIntegratorStep", "enterEventMode", enterEventMode) ||
        CheckPointer(comp, "fmi2CompletedIntegratorStep", "terminateSimulation", terminateSimulation))
        return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2CompletedIntegratorStep");
    F2_meshpoint(comp);
    *enterEventMode = fmi2False;
    *terminateSimulation = fmi2False;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2SetTime", allowed::kSetTime)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2SetTime: time=%.16g", time);
    // Time has its own entry point because fmi2SetReal rejects reference 0.
    setTime(comp, time);
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    // The array calls here share arrayCall. It is given the allowed states, the host's count with
    // the Component field it belongs to, the array, and the work as a lambda. The lambda uses x
    // and nx without any test of its own, so it may run only once both have been accepted.
    return result(arrayCall(comp, "fmi2SetContinuousStates", allowed::kSetContinuousStates, "fmi2SetContinuousStates",
                            "nx", nx, &Component::nStates, "x[]", x, [&] {
                                setContinuousStates(comp, x, nx);
                                FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2SetContinuousStates: done");
                            }));
}

// Flattened like fmi2DoStep, since an integrator calls this at least once for each step it takes.
extern "C" [[gnu::flatten]] fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return result(arrayCall(comp, "fmi2GetDerivatives", allowed::kGetDerivatives, "fmi2GetDerivatives", "nx", nx,
                            &Component::nStates, "derivatives[]", derivatives, [&] {
                                getDerivatives(comp, derivatives, nx);
                                FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetDerivatives: done.");
                            }));
}

extern "C" fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
    auto* comp = static_cast<Component*>(c);
    return result(arrayCall(comp, "fmi2GetEventIndicators", allowed::kGetEventIndicators, "fmi2GetEventIndicators",
                            "ni", ni, &Component::nEventIndicators, "eventIndicators[]", eventIndicators, [&] {
                                getEventIndicators(comp, eventIndicators, ni);
                                for (size_t i = 0; i < ni; ++i) {
                                    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetEventIndicators: z[%d] = %.16g",
                                               static_cast<int>(i), eventIndicators[i]);
                                }
                            }));
}

extern "C" fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return result(arrayCall(comp, "fmi2GetContinuousStates", allowed::kGetContinuousStates, "fmi2GetContinuousStates",
                            "nx", nx, &Component::nStates, "states[]", x, [&] {
                                // The states lie next to each other in reals, starting at
                                // stateIndex. With stateIndex = 1 and nx = 2, reals[1] and
                                // reals[2] are copied to x[0] and x[1]. The host gets a copy, so
                                // changing x has no effect until fmi2SetContinuousStates.
                                copyReals(x, &comp->reals[comp->stateIndex], nx);
                                FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetContinuousStates: done.");
                            }));
}

extern "C" fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return result(
        arrayCall(comp, "fmi2GetNominalsOfContinuousStates", allowed::kGetNominals, "fmi2GetNominalContinuousStates",
                  "nx", nx, &Component::nStates, "x_nominal[]", x_nominal, [&] {
                      // The 1.0 is fixed text, not taken from kNominalValue, so the two must be
                      // changed together. The count is cast before 1 is subtracted: nx = 3 prints
                      // 0..2, and nx = 0 would print -1, where an unsigned subtraction would wrap.
                      FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi2GetNominalContinuousStates: x_nominal[0..%d] = 1.0",
                                 static_cast<int>(nx) - 1);
                      // All states share one nominal, whatever their current values.
                      for (size_t i = 0; i < nx; ++i) x_nominal[i] = kNominalValue;
                  }));
}

extern "C" fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[],
                                                   size_t nUnknown, const fmi2ValueReference vKnown_ref[],
                                                   size_t nKnown, const fmi2Real dvKnown[], fmi2Real dvUnknown[]) {
    auto* comp = static_cast<Component*>(c);
    (void)vUnknown_ref;
    (void)nUnknown;
    (void)vKnown_ref;
    (void)nKnown;
    (void)dvKnown;
    (void)dvUnknown;
    // There is no state check in this function, so a null instance has to be caught here, before
    // the log line uses it.
    if (comp == nullptr) return fmi2Error;
    FMU_LOG(comp, kStatusError, kLogError, "fmi2GetDirectionalDerivative Function is not implemented.");
    // dvUnknown is left unwritten, so the host must not read it after this call.
    return fmi2Error;
}
