// The communication step and the output-derivative reading, shared by both
// faces' co-simulation calls.
#include "core/step.h"

#include <math.h>

#include "solvers/solvers.h"

namespace {

// Absolute time tolerance of event landing and of reaching the step's end.
constexpr double kTimeTolerance = 1e-12;

}  // namespace

int checkDerivativeReference(Component* comp, const char* functionName, uint32_t vr, uint32_t first, int32_t count) {
    if (vr - first < static_cast<uint32_t>(count)) return 0;
    return CheckReference(comp, functionName, vr, 0);
}

[[gnu::flatten]] FmuStatus communicationStep(Component* comp, const char* name, double currentCommunicationPoint,
                                             double communicationStepSize) {
    const double tEnd = currentCommunicationPoint + communicationStepSize;
    // A NaN or an infinity (also an end that overflows) would never satisfy
    // the loop's exit test. Either argument not finite makes the end not finite.
    if (!isFiniteNumber(tEnd)) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: communication point and step size must be finite numbers.", name);
        comp->state = comp->errorState;
        return kStatusError;
    }
    // The flags cannot change during the step: test the trace filter once.
    const bool traced = isCategoryLogged(comp, kLogFmiCall);
    if (traced)
        FMU_LOG(comp, kStatusOK, kLogFmiCall,
                "%s: currentCommunicationPoint = %g, communicationStepSize = %g  solver='%s'", name,
                currentCommunicationPoint, communicationStepSize, solverName(comp->solverIndex));
    if (communicationStepSize < 0) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: communication step size must be positive.", name);
        comp->state = comp->errorState;
        return kStatusError;
    }
    if (communicationStepSize == 0) {
        if (traced)
            FMU_LOG(comp, kStatusWarning, kLogFmiCall,
                    "%s: communication step size should not be zero: Just an IO update is done.", name);
        double t = currentCommunicationPoint;
        UpdateIO(comp, &t);
        return kStatusWarning;
    }

    Save_outputs(comp, currentCommunicationPoint);
    const EventInfo& events = comp->eventInfo;
    double* const reals = comp->reals;
    double t = currentCommunicationPoint;
    // Cleared when an event hook leaves the next event at or before the event
    // it handled: landing on it again would never end the step.
    bool landEvents = true;
    for (;;) {
        int eventNow = 0;
        double h = tEnd - t;
        if (traced)
            FMU_LOG(comp, kStatusOK, kLogFmiCall, "%s: Evt_DF?=%d  TEv=%g  time=%g cp+h=%g h=%g  ", name,
                    events.nextEventTimeDefined, events.nextEventTime, t, t + h, h);
        const double tEvent = events.nextEventTime;
        // An event so far from the local time that the sub-step to it overflows
        // cannot be reached: stepping by an infinite h would leave t at NaN.
        if (landEvents && events.nextEventTimeDefined && fabs(t + h - tEvent) >= kTimeTolerance &&
            tEvent - tEnd <= kTimeTolerance && isFiniteNumber(tEvent - t)) {
            h = tEvent - t;
            eventNow = fabs(t - tEvent) < kTimeTolerance ? 1 : 0;
            if (traced) FMU_LOG(comp, kStatusOK, kLogFmiCall, "%s: adjusted h=%g  eventHapens?=%d ", name, h, eventNow);
        }
        if (eventNow) {
            t = tEvent;
            UpdateIO(comp, &t);
            UpdateEvent(comp, &t);
            if (traced)
                FMU_LOG(comp, kStatusOK, kLogFmiCall, "%s: After event next event=%g  ", name, events.nextEventTime);
            if (!(events.nextEventTime > tEvent)) landEvents = false;
        } else {
            if (comp->nStates < 1) {
                Save_outputs(comp, t);
            } else {
                takeOneStep(comp, comp->solverIndex, &t, h, comp->nStates, reals + comp->stateIndex,
                            reals + comp->derivativeIndex, reals + comp->workIndex);
                if (traced)
                    FMU_LOG(comp, kStatusOK, kLogFmiCall, "%s: Solver=%s  intermediate step =%g  x[0]=%g   h=%g", name,
                            solverName(comp->solverIndex), reals[0], reals[comp->stateIndex], h);
            }
            t = t + h;
            UpdateIO(comp, &t);
            F2_meshpoint(comp);
        }
        if (!(t - tEnd < -kTimeTolerance)) break;  // also ends the step should t ever be NaN
    }
    Compute_output_derivatives(comp, t);
    reals[0] = t;
    comp->isDirtyValues = 0;
    comp->hasInputDerivatives = 0;
    if (traced)
        FMU_LOG(comp, kStatusOK, kLogFmiCall, "%s: Done. Current internal nx=%d time = %g, ", name, comp->nStates, t);
    return kStatusOK;
}

FmuStatus readOutputDerivatives(Component* comp, const char* name, const char* referenceOpening, const uint32_t vr[],
                                size_t nvr, const int32_t order[], double value[]) {
    // The estimate of the last step, as it stands: nothing is re-evaluated.
    for (size_t i = 0; i < nvr; ++i) {
        if (checkDerivativeReference(comp, name, vr[i], comp->firstOutputVr, comp->nOutputDerivatives))
            return kStatusError;
        const uint32_t slot = vr[i] - comp->firstOutputVr;
        if (order[i] == 1) {
            value[i] = comp->outputDerivatives[slot];
        } else {
            FMU_LOG_IF(comp, kLogError, kStatusWarning, "%s: Request of the output interpolation order %d is ignored.",
                       name, order[i]);
            value[i] = 0.0;
        }
        FMU_LOG_IF(comp, kLogAll, kStatusOK, "%s: order %d: der(%s%u#) = %.16g", name, order[i], referenceOpening,
                   vr[i], value[i]);
        FMU_LOG_IF(comp, kLogAll, kStatusOK, "%s: ii=%d   tt=%g", name, static_cast<int>(slot), comp->lastOutputTime);
    }
    return kStatusOK;
}
