// The FMI 3.0 co-simulation calls: the communication step with its out-flags,
// Step Mode and the output derivatives.
#include <float.h>
#include <math.h>

#include "core/step.h"
#include "fmi3/states.h"

namespace {

// How far past the stop time a step may end: a few roundings of the time, so
// that an importer whose time grows by repeated addition is not refused.
inline double stopTolerance(double stopTime) {
    const double magnitude = fabs(stopTime);
    return 8 * DBL_EPSILON * (magnitude > 1.0 ? magnitude : 1.0);
}

// How far a communication point may lie from where the last step ended (the
// start time before the first): the same roundings, and the step's own
// landing tolerance, so that an importer that counts its grid as
// start + k * h is not refused.
inline double pointTolerance(double time) { return stopTolerance(time) + 2e-12; }

}  // namespace

extern "C" fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    // Only an instance in Event Mode may enter Step Mode, and a Co-Simulation
    // instance never is in it: eventModeUsed is refused at instantiation.
    if (CheckState(comp, "fmi3EnterStepMode", forType(comp, kCoSimulation, allowed3::kEnterStepMode)))
        return result(comp, kStatusError);
    comp->state = StateStepComplete;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                               const fmi3Int32 orders[], fmi3Float64 values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetOutputDerivatives";
    if (CheckState(comp, name, forType(comp, kCoSimulation, allowed3::kGetOutputDerivatives)))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogAll, kStatusOK, "%s: nvr= %d", name, static_cast<int>(nvr));
    if (nValues != nvr && CheckSize(comp, name, "nValues", static_cast<uint32_t>(nValues), static_cast<uint32_t>(nvr)))
        return result(comp, kStatusError);
    if (nvr == 0) return fmi3OK;
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "values[]", values) ||
        CheckPointer(comp, name, "orders[]", orders))
        return result(comp, kStatusError);
    // Orders from 1 to maxOutputDerivativeOrder only (FMI 3.0, 4.2.1).
    for (size_t i = 0; i < nvr; ++i) {
        if (orders[i] < 1 || orders[i] > kMaxOutputDerivativeOrder) {
            FMU_LOG(comp, kStatusError, kLogError,
                    "%s: The order %d of #%u# is not in 1...%d (maxOutputDerivativeOrder).", name, orders[i], vr[i],
                    kMaxOutputDerivativeOrder);
            return result(comp, kStatusError);
        }
    }
    return result(comp, readOutputDerivatives(comp, name, "#", vr, nvr, orders, values));
}

extern "C" [[gnu::flatten]] fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                                  fmi3Float64 communicationStepSize,
                                                  fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                                  fmi3Boolean* eventHandlingNeeded, fmi3Boolean* terminateSimulation,
                                                  fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime) {
    (void)noSetFMUStatePriorToCurrentPoint;
    auto* comp = static_cast<Component*>(instance);
    // Only a co-simulation instance reaches Step Mode (an FMU state of the
    // other interface is refused), so the state alone tells the interface.
    if (CheckState(comp, "fmi3DoStep", allowed3::kDoStep)) return result(comp, kStatusError);
    // The four outputs are the step's result, not optional: a NULL one is an
    // illegal argument, refused before the step. One test while all are given.
    if (!FMU_LIKELY(eventHandlingNeeded != nullptr && terminateSimulation != nullptr && earlyReturn != nullptr &&
                    lastSuccessfulTime != nullptr)) {
        if (CheckPointer(comp, "fmi3DoStep", "eventHandlingNeeded", eventHandlingNeeded) == 0 &&
            CheckPointer(comp, "fmi3DoStep", "terminateSimulation", terminateSimulation) == 0 &&
            CheckPointer(comp, "fmi3DoStep", "earlyReturn", earlyReturn) == 0)
            CheckPointer(comp, "fmi3DoStep", "lastSuccessfulTime", lastSuccessfulTime);
        return result(comp, kStatusError);
    }
    // A step moves time forward from where the last one ended, the first from
    // the start time (FMI 3.0, 4.2.1); a NaN on either side is no such point.
    const double now = comp->reals[0];
    if (communicationStepSize == 0) {
        FMU_LOG(comp, kStatusError, kLogError, "fmi3DoStep: communication step size must be positive.");
        return result(comp, kStatusError);
    }
    if (!(fabs(currentCommunicationPoint - now) <= pointTolerance(now))) {
        FMU_LOG(comp, kStatusError, kLogError,
                "fmi3DoStep: currentCommunicationPoint %.16g is not where the FMU is, %.16g%s.",
                currentCommunicationPoint, now, now == comp->startTime ? " (the start time)" : "");
        return result(comp, kStatusError);
    }
    FmuStatus status;
    const double tEnd = currentCommunicationPoint + communicationStepSize;
    if (comp->stopTimeDefined && tEnd - comp->stopTime > stopTolerance(comp->stopTime)) {
        FMU_LOG(comp, kStatusError, kLogError, "fmi3DoStep: The step would end at %.16g, past the stop time %.16g.",
                tEnd, comp->stopTime);
        status = kStatusError;
    } else {
        status = communicationStep(comp, "fmi3DoStep", currentCommunicationPoint, communicationStepSize);
    }
    // Events are handled inside the step (there is no Event Mode in
    // Co-Simulation), and a step never returns early.
    *eventHandlingNeeded = false;
    *terminateSimulation = comp->eventInfo.terminateSimulation != 0;
    *earlyReturn = false;
    *lastSuccessfulTime = comp->reals[0];
    return result(comp, status);
}
