// What the FMI 3.0 model description says of each variable, as the face needs
// it to tell which variables may be set in which state (FMI 3.0, 2.3: the
// states' lists of allowed calls). The build writes the table from the
// model's 3.0 model description (cmake/fmu.cmake, fmu_fmi3_variables), indexed
// by value reference; a library built without one has an empty table, and its
// face then checks no variable's kind. Each entry also carries the states its
// kind may be set in, worked out by the compiler from the three attributes, so
// that a set asks one table entry instead of the rules.
#ifndef FMU_FRAME_FMI3_VARIABLE_KINDS_H
#define FMU_FRAME_FMI3_VARIABLE_KINDS_H

#include <stdint.h>

#include "core/component.h"

FMU_HIDDEN_BEGIN

enum VariableCausality : uint8_t {
    kCausalityUndeclared = 0,  // no variable has this value reference
    kCausalityParameter,
    kCausalityCalculatedParameter,
    kCausalityStructuralParameter,
    kCausalityInput,
    kCausalityOutput,
    kCausalityLocal,
    kCausalityIndependent,
};

enum VariableVariability : uint8_t {
    kVariabilityConstant = 0,
    kVariabilityFixed,
    kVariabilityTunable,
    kVariabilityDiscrete,
    kVariabilityContinuous,
};

// The initial attribute with the standard's default filled in where the model
// description leaves it out; the independent variable has none.
enum VariableInitial : uint8_t {
    kInitialNone = 0,
    kInitialExact,
    kInitialApprox,
    kInitialCalculated,
};

// The states in which a variable of this kind may be set, as bits of the
// instance's state (core/component.h), by its kind alone: Instantiated takes
// every non-constant variable with initial exact or approx, Initialization
// Mode those with initial exact; Event Mode inputs and tunable parameters;
// Continuous-Time Mode continuous inputs; Step Mode inputs and tunable
// parameters. The independent variable and constants never. That a continuous
// state may also be set in Event and Continuous-Time Mode only the instance
// knows (fmi3/rules.h).
constexpr uint8_t settableStates(VariableCausality causality, VariableVariability variability,
                                 VariableInitial initial) {
    if (variability == kVariabilityConstant || causality == kCausalityIndependent || causality == kCausalityUndeclared)
        return 0;
    const bool input = causality == kCausalityInput;
    const bool tunable = causality == kCausalityParameter && variability == kVariabilityTunable;
    int32_t states = 0;
    if (initial == kInitialExact || initial == kInitialApprox) states |= StateInstantiated;
    if (initial == kInitialExact) states |= StateInitializationMode;
    if (input || tunable) states |= StateEventMode | StateStepComplete;
    if (input && variability == kVariabilityContinuous) states |= StateContinuousTimeMode;
    return static_cast<uint8_t>(states);
}
static_assert((StateInstantiated | StateInitializationMode | StateEventMode | StateContinuousTimeMode |
               StateStepComplete) <= 0xff,
              "the states a variable may be set in fit in a byte");

struct VariableKind {
    constexpr VariableKind(VariableCausality c, VariableVariability v, VariableInitial i)
        : causality(c), variability(v), initial(i), settable(settableStates(c, v, i)) {}
    VariableCausality causality;
    VariableVariability variability;
    VariableInitial initial;
    uint8_t settable;  // settableStates of the three
};

// Entry k is the variable with value reference k.
extern const VariableKind kVariableKinds[];
extern const uint32_t kVariableKindCount;

FMU_HIDDEN_END

#endif
