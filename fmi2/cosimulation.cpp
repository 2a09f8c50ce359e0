// The co-simulation calls: the communication step, input and output
// derivatives, cancelling and the status queries.
#include "core/step.h"
#include "fmi2/states.h"

namespace {

// The kind is taken as an int, so a number the enum does not name still gets a printable text. The
// results are string literals, so nothing has to be released.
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
    // This has to pass before the instance is used any further. The callers that forward here
    // leave the state check to this line.
    if (CheckState(comp, functionName, allowed::kStatus)) return fmi2Error;
    // Written before the switch, so an unknown kind is traced too, although it gets no error line
    // below.
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: fmi2StatusKind = %s", functionName, statusKindName(kind));
    // The cases differ in their message alone and all go on to the same return.
    // fmi2LastSuccessfulTime does not arrive here from fmi2GetRealStatus, nor fmi2Terminated from
    // fmi2GetBooleanStatus, since those two answer them with a value.
    switch (kind) {
        case fmi2DoStepStatus:
            FMU_LOG(
                comp, kStatusError, kLogError,
                "%s: Can be called with fmi2DoStepStatus when fmi2DoStep returned fmi2Pending. This is not the case.",
                functionName);
            break;
        case fmi2PendingStatus:
            FMU_LOG(comp, kStatusError, kLogError,
                    "%s: Can be called with fmi2PendingStatus when fmi2DoStep returned fmi2Pending. This is not the "
                    "case.",
                    functionName);
            break;
        case fmi2LastSuccessfulTime:
            FMU_LOG(comp, kStatusError, kLogError,
                    "%s: Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned fmi2Discard. This is not "
                    "the case.",
                    functionName);
            break;
        case fmi2Terminated:
            FMU_LOG(comp, kStatusError, kLogError,
                    "%s: Can be called with fmi2Terminated when fmi2DoStep returned fmi2Discard. This is not the case.",
                    functionName);
            break;
        default:
            break;
    }
    // The host gets fmi2Discard even where an error line was logged; fmi2Error is kept for a call
    // refused by the state check. The caller's output argument is left unwritten in both cases.
    return fmi2Discard;
}

}  // namespace

// The flatten attribute asks the compiler to inline the calls made in this body where it can, as
// this is the call a host repeats for each step. The step itself is done by communicationStep;
// this wrapper adds the state check and the FMI types.
extern "C" [[gnu::flatten]] fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                                  fmi2Real communicationStepSize,
                                                  fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)noSetFMUStatePriorToCurrentPoint;
    auto* comp = static_cast<Component*>(c);
    if (CheckState(comp, "fmi2DoStep", allowed::kDoStep)) return fmi2Error;
    // The cast carries the number over unchanged, so the status values communicationStep returns
    // must agree with those of fmi2Status.
    return static_cast<fmi2Status>(
        communicationStep(comp, "fmi2DoStep", currentCommunicationPoint, communicationStepSize));
}

// Entries are handled in order and nothing is rolled back: if the third reference is refused, the
// first two derivatives stay stored although the call returns fmi2Error.
extern "C" fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                                  const fmi2Integer order[], const fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2SetRealInputDerivatives";
    if (CheckState(comp, name, allowed::kSetRealInputDerivatives)) return fmi2Error;
    FMU_LOG_IF(comp, kLogAll, kStatusOK, "fmi2SetRealInputDerivatives: nvr= %u", static_cast<unsigned>(nvr));
    // Input derivatives belong to co-simulation, so a Model Exchange instance is refused even when
    // its state would allow the call.
    if (comp->fmuType == kModelExchange) return fmi2Error;
    // There is no early return for nvr == 0 as in fmi2SetReal, so the three arrays are checked
    // even when no entry will be read.
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value) ||
        CheckPointer(comp, name, "order[]", order))
        return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        // Traced ahead of the reference check, so the log also shows the entry that made the call
        // fail.
        FMU_LOG_IF(comp, kLogAll, kStatusOK, "fmi2SetRealInputDerivatives: order %d: der(#r%u#) = %.16g", order[i],
                   vr[i], value[i]);
        // Must come before the subtraction below. Both operands there are unsigned, so a reference
        // under firstInputVr would wrap to a huge slot: 4 - 5 gives 4294967295.
        if (checkDerivativeReference(comp, name, vr[i], comp->firstInputVr, comp->nInputDerivatives)) return fmi2Error;
        const uint32_t slot = vr[i] - comp->firstInputVr;
        // The array holds two blocks of nInputDerivatives values, first order and then second
        // order. With firstInputVr = 5 and nInputDerivatives = 3, reference 6 has slot 1: its
        // first derivative goes to index 1 and its second to index 3 + 1 = 4.
        if (order[i] == 1) {
            comp->inputDerivatives[slot] = value[i];
            comp->hasInputDerivatives = 1;
        } else if (order[i] == 2) {
            // Used only once a first-order derivative is given for the step.
            comp->inputDerivatives[comp->nInputDerivatives + slot] = value[i];
        } else {
            // Any other order, such as 0 or 3, has its value dropped. The loop goes on with the
            // next entry, and this alone does not keep the call from returning fmi2OK.
            FMU_LOG_IF(comp, kLogError, kStatusWarning,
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
    FMU_LOG_IF(comp, kLogAll, kStatusOK, "fmi2GetRealOutputDerivatives: nvr= %d", static_cast<int>(nvr));
    // Same refusal as for the input derivatives, made before the host's arrays are looked at.
    if (comp->fmuType == kModelExchange) return fmi2Error;
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value) ||
        CheckPointer(comp, name, "order[]", order))
        return fmi2Error;
    // References and orders are not checked here; they are passed on with nvr, and the status that
    // comes back is the call's result.
    return static_cast<fmi2Status>(readOutputDerivatives(comp, name, "#r", vr, nvr, order, value));
}

// Steps are never asynchronous, so there is no pending step to cancel. The call skips the state
// check and leaves the instance's state as it was.
extern "C" fmi2Status fmi2CancelStep(fmi2Component c) {
    auto* comp = static_cast<Component*>(c);
    if (comp == nullptr) return fmi2Error;  // no logger to write to
    FMU_LOG(comp, kStatusError, kLogError, "fmi2CancelStep: Not implemented.");
    return fmi2Error;
}

// No kind is answered with a value here, so value stays unwritten and the host must go by the
// returned status.
extern "C" fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    (void)value;
    return getStatus("fmi2GetStatus", static_cast<Component*>(c), s);
}

extern "C" fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2GetRealStatus";
    // Other kinds leave before the state check below because getStatus makes that check itself.
    if (s != fmi2LastSuccessfulTime) return getStatus(name, comp, s);
    // The state is tested first, and value is looked at only if that passes. The answer is then
    // reals[0], the time entry that fmi2SetReal refuses to write.
    if (CheckState(comp, name, allowed::kStatus) || CheckPointer(comp, name, "value", value)) return fmi2Error;
    *value = comp->reals[0];
    return fmi2OK;
}

// Every kind ends in getStatus, so value is not written.
extern "C" fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    (void)value;
    return getStatus("fmi2GetIntegerStatus", static_cast<Component*>(c), s);
}

extern "C" fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    auto* comp = static_cast<Component*>(c);
    const char* const name = "fmi2GetBooleanStatus";
    // fmi2Terminated is the one kind with an answer here: the terminateSimulation flag in the
    // instance's own eventInfo. The rest get the common reply.
    if (s != fmi2Terminated) return getStatus(name, comp, s);
    if (CheckState(comp, name, allowed::kStatus) || CheckPointer(comp, name, "value", value)) return fmi2Error;
    *value = comp->eventInfo.terminateSimulation;
    return fmi2OK;
}

// As for the integer query, there is no text to hand out and value is left as the host passed it.
extern "C" fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    (void)value;
    return getStatus("fmi2GetStringStatus", static_cast<Component*>(c), s);
}
