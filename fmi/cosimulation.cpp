// The co-simulation calls: the communication step, input and output
// derivatives, cancelling and the status queries.
#include <math.h>

#include "fmi/guard.h"
#include "solvers/solvers.h"

namespace {

// Absolute time tolerance of event landing and of reaching the step's end.
constexpr double kTimeTolerance = 1e-12;

// Input and output derivative slots are counted from the first reference that
// has one; any other reference is refused with the common message.
int checkDerivativeReference(Component* comp, const char* functionName, fmi2ValueReference vr, fmi2ValueReference first,
                             int32_t count) {
    // One unsigned comparison covers both ends of the range. With first 5 and count 3, reference 7
    // gives 2 and is accepted, 8 gives 3 and is refused, and 4 wraps around to 4294967295 and is
    // refused too.
    if (vr - first < static_cast<uint32_t>(count)) return 0;
    return CheckReference(comp, functionName, vr, 0);
}

// Takes a plain int, so a number outside the enumeration still yields a printable text for the
// trace line.
const char* statusKindName(int kind) {
    switch (kind) {
        case fmi2DoStepStatus:
            return "fmi2DoStepStatus";
        case fmi2PendingStatus:
            return "fmi2PendingStatus";
        case fmi2LastSuccessfulTime:
            return "fmi2LastSuccessfulTime";
        case fmi2Terminated:
            return "fmi2Terminated";
        default:
            return "unknown";
    }
}

// The answer to every status query that is not answered with a value: steps
// are never asynchronous, so there is nothing to report.
fmi2Status getStatus(const char* functionName, Component* comp, int kind) {
    // fmi2Error means that the call was not allowed in this state; an allowed query without an
    // answer ends in fmi2Discard below.
    if (CheckState(comp, functionName, allowed::kStatus)) return fmi2Error;
    FMU_LOG_IF(comp, kLogFmiCall, fmi2OK, "%s: fmi2StatusKind = %s", functionName, statusKindName(kind));
    // The kind selects just the message. A kind outside the enumeration gets no error line but the
    // same fmi2Discard.
    switch (kind) {
        case fmi2DoStepStatus:
            FMU_LOG(
                comp, fmi2Error, kLogError,
                "%s: Can be called with fmi2DoStepStatus when fmi2DoStep returned fmi2Pending. This is not the case.",
                functionName);
            break;
        case fmi2PendingStatus:
            FMU_LOG(comp, fmi2Error, kLogError,
                    "%s: Can be called with fmi2PendingStatus when fmi2DoStep returned fmi2Pending. This is not the "
                    "case.",
                    functionName);
            break;
        // Reached when the kind is asked through a getter of another type, such as
        // fmi2GetIntegerStatus; fmi2GetRealStatus answers it itself. The same holds for
        // fmi2Terminated and fmi2GetBooleanStatus.
        case fmi2LastSuccessfulTime:
            FMU_LOG(comp, fmi2Error, kLogError,
                    "%s: Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned fmi2Discard. This is not "
                    "the case.",
                    functionName);
            break;
        case fmi2Terminated:
            FMU_LOG(comp, fmi2Error, kLogError,
                    "%s: Can be called with fmi2Terminated when fmi2DoStep returned fmi2Discard. This is not the case.",
                    functionName);
            break;
        default:
            break;
    }
    return fmi2Discard;
}

}  // namespace

// Moves a local time t to tEnd in passes of two sorts: one integrates over a sub-step h, the other
// handles an event at t without advancing time. Stepping from 0 to 1 with an event at 0.4 takes
// three passes: integrate to 0.4, handle the event, then integrate the remaining 0.6, provided the
// event hook schedules nothing else before 1.
extern "C" [[gnu::flatten]] fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                                  fmi2Real communicationStepSize,
                                                  fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)noSetFMUStatePriorToCurrentPoint;
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2DoStep", allowed::kDoStep)) return fmi2Error;
    const double tEnd = currentCommunicationPoint + communicationStepSize;
    // A NaN or an infinity (also an end that overflows) would never satisfy
    // the loop's exit test. Either argument not finite makes the end not finite.
    if (!isFiniteNumber(tEnd)) {
        FMU_LOG(comp, fmi2Error, kLogError, "fmi2DoStep: communication point and step size must be finite numbers.");
        // No model hook has run yet, so the variables are as they were before the call, but the
        // instance is now in the error state.
        comp->state = StateError;
        return fmi2Error;
    }
    // The flags cannot change during the step: test the trace filter once.
    const bool traced = isCategoryLogged(comp, kLogFmiCall);
    if (traced)
        FMU_LOG(comp, fmi2OK, kLogFmiCall,
                "fmi2DoStep: currentCommunicationPoint = %g, communicationStepSize = %g  solver='%s'",
                currentCommunicationPoint, communicationStepSize, solverName(comp->solverIndex));
    if (communicationStepSize < 0) {
        FMU_LOG(comp, fmi2Error, kLogError, "fmi2DoStep: communication step size must be positive.");
        comp->state = StateError;
        return fmi2Error;
    }
    // Returns before the end of the step is recorded: this function stores no time in reals[0]
    // here, and input derivatives already set stay in force for the next step. The warning status
    // is returned even when its message is not traced.
    if (communicationStepSize == 0) {
        if (traced)
            FMU_LOG(comp, fmi2Warning, kLogFmiCall,
                    "fmi2DoStep: communication step size should not be zero: Just an IO update is done.");
        double t = currentCommunicationPoint;
        UpdateIO(comp, &t);
        return fmi2Warning;
    }

    // Runs before the first sub-step changes anything, so what it saves belongs to the start of
    // the step.
    Save_outputs(comp, currentCommunicationPoint);
    // A reference, not a copy: an event time rescheduled by UpdateEvent must be visible to the
    // next pass.
    const fmi2EventInfo& events = comp->eventInfo;
    double* const reals = comp->reals;
    double t = currentCommunicationPoint;
    // Cleared when an event hook leaves the next event at or before the event
    // it handled: landing on it again would never end the step.
    bool landEvents = true;
    for (;;) {
        int eventNow = 0;
        double h = tEnd - t;
        if (traced)
            FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2DoStep: Evt_DF?=%d  TEv=%g  time=%g cp+h=%g h=%g  ",
                    events.nextEventTimeDefined, events.nextEventTime, t, t + h, h);
        // Copied, because UpdateEvent may change the scheduled time while the handled one is still
        // needed for the comparison afterwards. An event within the tolerance of tEnd is not
        // landed on by a pass that already aims at tEnd: the step simply ends there, and the next
        // fmi2DoStep starting at that point finds the event at zero distance and handles it first.
        const double tEvent = events.nextEventTime;
        // An event so far from the local time that the sub-step to it overflows
        // cannot be reached: stepping by an infinite h would leave t at NaN.
        if (landEvents && events.nextEventTimeDefined && fabs(t + h - tEvent) >= kTimeTolerance &&
            tEvent - tEnd <= kTimeTolerance && isFiniteNumber(tEvent - t)) {
            h = tEvent - t;
            // Tells arriving from having arrived. At a distance of 0.4 this pass integrates up to
            // the event and leaves the handling to the next one; below 1e-12 the event is handled
            // now.
            eventNow = fabs(t - tEvent) < kTimeTolerance ? 1 : 0;
            if (traced) FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2DoStep: adjusted h=%g  eventHapens?=%d ", h, eventNow);
        }
        if (eventNow) {
            // Snaps t to the exact event time, dropping the rounding left by the sub-step that led
            // here.
            t = tEvent;
            // The variables are brought up to the event time before the event hook acts on them.
            UpdateIO(comp, &t);
            UpdateEvent(comp, &t);
            if (traced)
                FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2DoStep: After event next event=%g  ", events.nextEventTime);
            // Written as a negation so that a NaN event time also stops the landing. From then on
            // the rest of the step is integrated straight to tEnd, and later events within it are
            // not landed on.
            if (!(events.nextEventTime > tEvent)) landEvents = false;
        } else {
            // Without states there is nothing to integrate, so the solver is skipped and time just
            // moves on by h.
            if (comp->nStates < 1) {
                Save_outputs(comp, t);
            } else {
                // The states, their derivatives and the solver's workspace are all stretches of
                // the one reals vector, so the solver works in place on the instance's variables.
                takeOneStep(comp, comp->solverIndex, &t, h, comp->nStates, reals + comp->stateIndex,
                            reals + comp->derivativeIndex, reals + comp->workIndex);
                if (traced)
                    FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2DoStep: Solver=%s  intermediate step =%g  x[0]=%g   h=%g",
                            solverName(comp->solverIndex), reals[0], reals[comp->stateIndex], h);
            }
            // Time is advanced here for both branches, which relies on the solver leaving t at the
            // start of the sub-step; otherwise h would be counted twice. UpdateIO then evaluates
            // at the new time before F2_meshpoint is told of it. An event pass does not call
            // F2_meshpoint.
            t = t + h;
            UpdateIO(comp, &t);
            F2_meshpoint(comp);
        }
        // Being within 1e-12 of the end counts as arrived: for tEnd = 1, a t short by 5e-13 ends
        // the loop instead of causing one more minute sub-step. An event handled before the end
        // leaves t short of it, so the loop goes on.
        if (!(t - tEnd < -kTimeTolerance)) break;  // also ends the step should t ever be NaN
    }
    Compute_output_derivatives(comp, t);
    // Stores the time actually reached, which may differ from tEnd by the tolerance.
    // fmi2GetRealStatus reports it as the last successful time.
    reals[0] = t;
    // The last pass has just run UpdateIO at t, so the outputs are current until a setter marks
    // them dirty again.
    comp->isDirtyValues = 0;
    // Input derivatives hold for one completed step; the host has to give them again before the
    // next.
    comp->hasInputDerivatives = 0;
    if (traced)
        FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2DoStep: Done. Current internal nx=%d time = %g, ", comp->nStates, t);
    return fmi2OK;
}

extern "C" fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                  const fmi2Integer order[], const fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2SetRealInputDerivatives";
    if (CheckState(comp, name, allowed::kSetRealInputDerivatives)) return fmi2Error;
    FMU_LOG_IF(comp, kLogAll, fmi2OK, "fmi2SetRealInputDerivatives: nvr= %u", static_cast<unsigned>(nvr));
    // Input derivatives belong to co-simulation; a model exchange instance is refused without a
    // message.
    if (comp->fmuType == fmi2ModelExchange) return fmi2Error;
    // The arrays are checked before nvr is looked at, so null pointers are tested even when nvr is
    // 0.
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value) ||
        CheckPointer(comp, name, "order[]", order))
        return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        // Traced before the reference is checked, so a refused reference still shows in the log,
        // just ahead of its error.
        FMU_LOG_IF(comp, kLogAll, fmi2OK, "fmi2SetRealInputDerivatives: order %d: der(#r%u#) = %.16g", order[i], vr[i],
                   value[i]);
        // A refusal stops the call, and the entries handled before it stay stored.
        if (checkDerivativeReference(comp, name, vr[i], comp->firstInputVr, comp->nInputDerivatives)) return fmi2Error;
        // The slot serves both halves of the array. With firstInputVr 10 and 3 inputs, reference
        // 11 has slot 1: its first derivative goes to index 1, its second to index 3 + 1 = 4.
        const uint32_t slot = vr[i] - comp->firstInputVr;
        if (order[i] == 1) {
            comp->inputDerivatives[slot] = value[i];
            comp->hasInputDerivatives = 1;
        } else if (order[i] == 2) {
            // Used only once a first-order derivative is given for the step.
            comp->inputDerivatives[comp->nInputDerivatives + slot] = value[i];
        } else {
            // An unsupported order is skipped and the loop carries on, so the call can still
            // return fmi2OK.
            FMU_LOG_IF(comp, kLogError, fmi2Warning,
                       "fmi2SetRealInputDerivatives: setting the input interpolation order %d is ignored.", order[i]);
        }
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                   const fmi2Integer order[], fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2GetRealOutputDerivatives";
    if (CheckState(comp, name, allowed::kGetRealOutputDerivatives)) return fmi2Error;
    FMU_LOG_IF(comp, kLogAll, fmi2OK, "fmi2GetRealOutputDerivatives: nvr= %d", static_cast<int>(nvr));
    if (comp->fmuType == fmi2ModelExchange) return fmi2Error;
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value) ||
        CheckPointer(comp, name, "order[]", order))
        return fmi2Error;
    // The estimate of the last step, as it stands: nothing is re-evaluated.
    for (size_t i = 0; i < nvr; ++i) {
        // On a refusal the values before this entry have already been written, while those from it
        // on are untouched.
        if (checkDerivativeReference(comp, name, vr[i], comp->firstOutputVr, comp->nOutputDerivatives))
            return fmi2Error;
        const uint32_t slot = vr[i] - comp->firstOutputVr;
        if (order[i] == 1) {
            value[i] = comp->outputDerivatives[slot];
        } else {
            FMU_LOG_IF(comp, kLogError, fmi2Warning,
                       "fmi2GetRealOutputDerivatives: Request of the output interpolation order %d is ignored.",
                       order[i]);
            // A defined 0.0 keeps the host from reading whatever its array held, since the call
            // still returns fmi2OK.
            value[i] = 0.0;
        }
        FMU_LOG_IF(comp, kLogAll, fmi2OK, "fmi2GetRealOutputDerivatives: order %d: der(#r%u#) = %.16g", order[i], vr[i],
                   value[i]);
        FMU_LOG_IF(comp, kLogAll, fmi2OK, "fmi2GetRealOutputDerivatives: ii=%d   tt=%g", static_cast<int>(slot),
                   comp->lastOutputTime);
    }
    return fmi2OK;
}

extern "C" fmi2Status fmi2CancelStep(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (comp == nullptr) return fmi2Error;  // no logger to write to
    // A step runs to its end within fmi2DoStep, so there is nothing pending to cancel. The
    // instance's state is left as it is.
    FMU_LOG(comp, fmi2Error, kLogError, "fmi2CancelStep: Not implemented.");
    return fmi2Error;
}

extern "C" fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    (void)value;
    // No kind has an answer of type fmi2Status here, so the host's variable is not written and the
    // result is fmi2Discard or fmi2Error.
    return getStatus("fmi2GetStatus", static_cast<Component*>(c), s);
}

extern "C" fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2GetRealStatus";
    // The last successful time is the one kind with a real answer; the others go to getStatus,
    // which leaves value unwritten.
    if (s != fmi2LastSuccessfulTime) return getStatus(name, comp, s);
    if (CheckState(comp, name, allowed::kStatus) || CheckPointer(comp, name, "value", value)) return fmi2Error;
    *value = comp->reals[0];
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    (void)value;
    // No status kind is answered with an integer, so value is left as the host passed it.
    return getStatus("fmi2GetIntegerStatus", static_cast<Component*>(c), s);
}

extern "C" fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2GetBooleanStatus";
    // Only the termination query has a boolean answer. The loop of fmi2DoStep does not test
    // terminateSimulation, so this is where a co-simulation host can ask for it.
    if (s != fmi2Terminated) return getStatus(name, comp, s);
    if (CheckState(comp, name, allowed::kStatus) || CheckPointer(comp, name, "value", value)) return fmi2Error;
    *value = comp->eventInfo.terminateSimulation;
    return fmi2OK;
}

extern "C" fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    (void)value;
    // As with the integer query, there is no text to hand out, and the host's pointer is not set.
    return getStatus("fmi2GetStringStatus", static_cast<Component*>(c), s);
}
