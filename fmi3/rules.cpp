// The FMI 3.0 face's rules by variable kind (fmi3/rules.h).
#include "fmi3/rules.h"

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. The return at the end also serves a value outside the enumeration.
const char* causalityName(VariableCausality c) {
    switch (c) {
        case kCausalityParameter:
            return "parameter";
        case kCausalityCalculatedParameter:
            return "calculatedParameter";
        case kCausalityStructuralParameter:
            return "structuralParameter";
        case kCausalityInput:
            return "input";
        case kCausalityOutput:
            return "output";
        case kCausalityLocal:
            return "local";
        case kCausalityIndependent:
            return "independent";
        case kCausalityUndeclared:
            break;
    }
    return "undeclared";
}

const char* variabilityName(VariableVariability v) {
    switch (v) {
        case kVariabilityConstant:
            return "constant";
        case kVariabilityFixed:
            return "fixed";
        case kVariabilityTunable:
            return "tunable";
        case kVariabilityDiscrete:
            return "discrete";
        case kVariabilityContinuous:
            return "continuous";
    }
    return "?";
}

const char* initialName(VariableInitial i) {
    switch (i) {
        case kInitialExact:
            return "exact";
        case kInitialApprox:
            return "approx";
        case kInitialCalculated:
            return "calculated";
        case kInitialNone:
            break;
    }
    return "none";
}

}  // namespace

// Expects a single state, not a mask of several: a combination matches no case. The fallback is
// worded to fit the sentence in refuseSetting, which then ends "may not be set in this state."
const char* stateName3(int32_t state) {
    switch (state) {
        case StateInstantiated:
            return "Instantiated";
        case StateInitializationMode:
            return "Initialization Mode";
        case StateEventMode:
            return "Event Mode";
        case StateContinuousTimeMode:
            return "Continuous-Time Mode";
        case StateStepComplete:
            return "Step Mode";
        case StateTerminated:
            return "Terminated";
        default:
            break;
    }
    return "this state";
}

// vr must be below kVariableKindCount, as the table is read without a check. checkReferences sees
// to that: isDeclared comes first, and with an empty table isSettable is true, so this isn't
// reached.
int refuseSetting(Component* comp, const char* name, uint32_t vr) {
    const VariableKind kind = kVariableKinds[vr];
    FMU_LOG(comp, kStatusError, kLogError, "%s: #%u# (causality %s, variability %s, initial %s) may not be set in %s.",
            name, vr, causalityName(kind.causality), variabilityName(kind.variability), initialName(kind.initial),
            stateName3(comp->state));
    // Changed after the message is written, because the message names the state in which the set
    // was refused.
    comp->state = comp->errorState;
    // checkReferences passes this 1 on to its caller and stops at the first refused variable,
    // before any value is written.
    return 1;
}
