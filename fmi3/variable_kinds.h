// What the FMI 3.0 model description says of each variable, as the face needs
// it to tell which variables may be set in which state (FMI 3.0, 2.3: the
// states' lists of allowed calls). The build writes the table from the
// model's 3.0 model description (cmake/fmu.cmake, fmu_fmi3_variables), indexed
// by value reference; a library built without one has an empty table, and its
// face then checks no variable's kind.
#ifndef FMU_FRAME_FMI3_VARIABLE_KINDS_H
#define FMU_FRAME_FMI3_VARIABLE_KINDS_H

#include <stdint.h>

#include "core/export.h"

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

struct VariableKind {
    VariableCausality causality;
    VariableVariability variability;
    VariableInitial initial;
};

// Entry k is the variable with value reference k.
extern const VariableKind kVariableKinds[];
extern const uint32_t kVariableKindCount;

FMU_HIDDEN_END

#endif
