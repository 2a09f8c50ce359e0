// The Model Exchange calls: mode switches, time and states from the host's
// integrator, derivatives, event indicators and nominals.
#include <stdint.h>
#include <string.h>

#include "fmi/guard.h"
#include "fmi/outputs.h"

namespace {

// The common order of the five array calls: state, size, zero count, pointer,
// then `work()`. `callName` goes to the guard, `checkName` to the size and
// pointer checks; `count` names the instance's length field, read only after
// the guard. A count beyond 32 bits is never taken for the instance's.
template <typename Work>
inline fmi2Status arrayCall(Component* comp, const char* callName, int32_t allowedStates, const char* checkName,
                            const char* sizeName, size_t given, int32_t Component::*count, const char* arrayName,
                            const void* array, Work work) {
    if (CheckState(comp, callName, allowedStates)) return fmi2Error;
    // Clamped, not truncated: 4294967299 cut to 32 bits would be 3 and could match a model with 3
    // states. As UINT32_MAX it matches no count of zero or more held in an int32_t.
    const uint32_t given32 = given > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(given);
    const uint32_t expected = static_cast<uint32_t>(comp->*count);
    // Tested inline first so that a passing call makes no call to the checks.
    if (given32 != expected && CheckSize(comp, checkName, sizeName, given32, expected)) return fmi2Error;
    // Comes after the size check, so 0 passes only when the instance's own count is 0; the array
    // may then be null.
    if (given == 0) return fmi2OK;
    if (array == nullptr && CheckPointer(comp, checkName, arrayName, array)) return fmi2Error;
    // From here work() may rely on an allowed state, a matching count and a non-null array. The
    // lambdas capture by reference, which holds because work() runs before the call returns.
    work();
    return fmi2OK;
}

// State vectors are a handful of doubles: a plain loop beats a call to memcpy.
inline void copyReals(double* to, const double* from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

// Also accepted when already in StateEventMode, where it starts the event iteration afresh.
extern "C" fmi2Status fmi2EnterEventMode(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2EnterEventMode", allowed::kEnterEventMode)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2EnterEventMode");
    comp->state = StateEventMode;
    comp->isNewEventIteration = 1;
    return fmi2OK;
}

// Runs one pass of event handling and reports the result. UpdateEvent works on the instance's own
// eventInfo and the host's struct is filled from it afterwards, so whatever that struct held
// before does not matter.
extern "C" fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2NewDiscreteStates", allowed::kNewDiscreteStates)) return fmi2Error;
    if (CheckPointer(comp, "fmi2NewDiscreteStates", "eventInfo", eventInfo)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2NewDiscreteStates");
    fmi2EventInfo& own = comp->eventInfo;
    // These four flags describe one pass only and are cleared before it. nextEventTimeDefined and
    // nextEventTime are not: an event planned earlier is reported again unless UpdateEvent changes
    // it.
    own.newDiscreteStatesNeeded = fmi2False;
    own.terminateSimulation = fmi2False;
    own.nominalsOfContinuousStatesChanged = fmi2False;
    own.valuesOfContinuousStatesChanged = fmi2False;
    UpdateEvent(comp, &comp->reals[0]);  // the model's event handling may raise the flags again
    // Lowered only after UpdateEvent, which therefore still sees 1 on the first pass after
    // fmi2EnterEventMode.
    comp->isNewEventIteration = 0;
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
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2EnterContinuousTimeMode");
    // The host decides when the iteration is over: newDiscreteStatesNeeded is not tested here.
    comp->state = StateContinuousTimeMode;
    return fmi2OK;
}

// Hands the completed step to the model through F2_meshpoint. Both answers are always false, so
// the host is never asked to enter event mode or to stop, and has to call fmi2EnterEventMode on
// its own account.
extern "C" fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                                  fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
    auto* comp = static_cast<Component*>(c);
    (void)noSetFMUStatePriorToCurrentPoint;
    if (CheckState(comp, "fmi2CompletedIntegratorStep", allowed::kCompletedIntegratorStep)) return fmi2Error;
    // Both pointers are tested before the model is told of the step; with both null only the first
    // is reported, as || stops there.
    if (CheckPointer(comp, "fmi2CompletedIntegratorStep", "enterEventMode", enterEventMode) ||
        CheckPointer(comp, "fmi2CompletedIntegratorStep", "terminateSimulation", terminateSimulation))
        return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2CompletedIntegratorStep");
    F2_meshpoint(comp);
    *enterEventMode = fmi2False;
    *terminateSimulation = fmi2False;
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2SetTime", allowed::kSetTime)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2SetTime: time=%.16g", time);
    // Setting the same time again leaves isDirtyValues alone: from 0.5 to 0.5 nothing changes,
    // from 0.5 to 0.6 the flag goes up.
    if (comp->reals[0] != time) {  // true for a NaN on either side
        comp->isDirtyValues = 1;
        comp->reals[0] = time;
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return arrayCall(comp, "fmi2SetContinuousStates", allowed::kSetContinuousStates, "fmi2SetContinuousStates", "nx",
                     nx, &Component::nStates, "x[]", x, [&] {
                         // nx equals nStates here, so the copy fills exactly the range that
                         // checkModelLayout has found to lie inside reals.
                         copyReals(&comp->reals[comp->stateIndex], x, nx);
                         // Raised without comparing old and new states, unlike in fmi2SetTime.
                         comp->isDirtyValues = 1;
                         FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2SetContinuousStates: done");
                     });
}

// flatten asks the compiler to inline the calls made in this body where it can.
extern "C" [[gnu::flatten]] fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return arrayCall(comp, "fmi2GetDerivatives", allowed::kGetDerivatives, "fmi2GetDerivatives", "nx", nx,
                     &Component::nStates, "derivatives[]", derivatives, [&] {
                         // The order matters: the outputs are refreshed, then localGetDerivatives
                         // runs, and only then is the derivative range copied out, so the host
                         // gets what these calls have left in reals.
                         refreshOutputs(comp);
                         localGetDerivatives(comp);
                         copyReals(derivatives, &comp->reals[comp->derivativeIndex], nx);
                         FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2GetDerivatives: done.");
                     });
}

extern "C" fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
    auto* comp = static_cast<Component*>(c);
    return arrayCall(comp, "fmi2GetEventIndicators", allowed::kGetEventIndicators, "fmi2GetEventIndicators", "ni", ni,
                     &Component::nEventIndicators, "eventIndicators[]", eventIndicators, [&] {
                         refreshOutputs(comp);
                         // The frame has no indicator equations: every one reads 1.0.
                         for (size_t i = 0; i < ni; ++i) {
                             eventIndicators[i] = 1.0;
                             // One message per indicator: with this category on, a model with 20
                             // of them writes 20 for each call.
                             FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2GetEventIndicators: z[%d] = %.16g",
                                        static_cast<int>(i), eventIndicators[i]);
                         }
                     });
}

extern "C" fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return arrayCall(comp, "fmi2GetContinuousStates", allowed::kGetContinuousStates, "fmi2GetContinuousStates", "nx",
                     nx, &Component::nStates, "states[]", x, [&] {
                         // No refresh is made first, unlike in fmi2GetDerivatives: the states are
                         // handed out as they stand in reals.
                         copyReals(x, &comp->reals[comp->stateIndex], nx);
                         FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2GetContinuousStates: done.");
                     });
}

// The guard reports under the exported name, while the size and pointer checks and the trace use
// fmi2GetNominalContinuousStates; a search through the log needs both.
extern "C" fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
    auto* comp = static_cast<Component*>(c);
    return arrayCall(comp, "fmi2GetNominalsOfContinuousStates", allowed::kGetNominals, "fmi2GetNominalContinuousStates",
                     "nx", nx, &Component::nStates, "x_nominal[]", x_nominal, [&] {
                         // nx is at least 1 here, as arrayCall has returned on 0, so the last
                         // index does not go below 0: an nx of 3 logs 0..2.
                         FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "fmi2GetNominalContinuousStates: x_nominal[0..%d] = 1.0",
                                    static_cast<int>(nx) - 1);
                         for (size_t i = 0; i < nx; ++i) x_nominal[i] = 1.0;
                     });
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
    // Tested by hand, because no CheckState runs here and FMU_LOG reads through comp. The call
    // fails in every state and leaves the state as it was, so the instance can go on.
    if (comp == nullptr) return fmi2Error;
    FMU_LOG(comp, fmi2Error, kLogError, "fmi2GetDirectionalDerivative Function is not implemented.");
    return fmi2Error;
}
