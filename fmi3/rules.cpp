// The FMI 3.0 face's rules by variable kind (fmi3/rules.h).
#include "fmi3/rules.h"

namespace {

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

inline bool isContinuousState(const Component* comp, uint32_t vr) {
    return vr >= static_cast<uint32_t>(comp->stateIndex) &&
           vr - static_cast<uint32_t>(comp->stateIndex) < static_cast<uint32_t>(comp->nStates);
}

}  // namespace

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

bool mayBeSet(const Component* comp, VariableKind kind, uint32_t vr) {
    if (kind.variability == kVariabilityConstant || kind.causality == kCausalityIndependent ||
        kind.causality == kCausalityUndeclared)
        return false;
    const bool input = kind.causality == kCausalityInput;
    const bool tunable = kind.causality == kCausalityParameter && kind.variability == kVariabilityTunable;
    // Continuous states are reals; a reference of another type never lies in their range.
    const bool state = kind.variability == kVariabilityContinuous && isContinuousState(comp, vr);
    switch (comp->state) {
        case StateInstantiated:
            return kind.initial == kInitialExact || kind.initial == kInitialApprox;
        case StateInitializationMode:
            return kind.initial == kInitialExact;
        case StateEventMode:
            return input || tunable || state;
        case StateContinuousTimeMode:
            return (input && kind.variability == kVariabilityContinuous) || state;
        case StateStepComplete:
            return input || tunable;
        default:
            return false;
    }
}

int checkReferences(Component* comp, const char* name, const uint32_t vr[], size_t nvr, uint32_t base, uint32_t count,
                    bool setting) {
    const bool described = kVariableKindCount > 0;
    for (size_t i = 0; i < nvr; ++i) {
        const uint32_t k = vr[i];
        if (k - base >= count ||
            (described && (k >= kVariableKindCount || kVariableKinds[k].causality == kCausalityUndeclared)))
            return refuseReference(comp, name, k);
        if (!setting || !described || mayBeSet(comp, kVariableKinds[k], k)) continue;
        const VariableKind kind = kVariableKinds[k];
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: #%u# (causality %s, variability %s, initial %s) may not be set in %s.", name, k,
                causalityName(kind.causality), variabilityName(kind.variability), initialName(kind.initial),
                stateName3(comp->state));
        comp->state = comp->errorState;
        return 1;
    }
    return 0;
}
