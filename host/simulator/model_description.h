// What the simulator needs from an FMI 2.0 modelDescription.xml.
#ifndef FMU_HOST_SIMULATOR_MODEL_DESCRIPTION_H
#define FMU_HOST_SIMULATOR_MODEL_DESCRIPTION_H

#include <optional>
#include <string>
#include <vector>

#include "fmi2/fmi2.h"

enum class VariableType { Real, Integer, Boolean, String };  // an Enumeration is read as Integer

struct ScalarVariable {
    std::string name;
    fmi2ValueReference valueReference = 0;
    VariableType type = VariableType::Real;
    std::string causality = "local";
    std::string variability = "continuous";
    std::string initial;  // as written; effectiveInitial() applies the defaults
    std::optional<std::string> start;
    std::string unit;  // the variable's own, else that of its declared type
    std::string description;
    std::string typeName;  // the type element as written: Real, Integer, Boolean, String or Enumeration
    std::string declaredType;
    std::optional<size_t> derivativeOf;  // for a derivative: the position of its state in `variables`
};

// The interface of one FMU type: the name of its library and its capability
// flags, each with the value FMI 2.0 gives it when the attribute is absent.
struct FmuInterface {
    bool present = false;
    std::string modelIdentifier;
    bool canHandleVariableCommunicationStepSize = false;
    bool needsExecutionTool = false;
    bool canBeInstantiatedOnlyOncePerProcess = false;
    bool canNotUseMemoryManagementFunctions = false;
    bool canGetAndSetFMUstate = false;
    bool canSerializeFMUstate = false;
    bool providesDirectionalDerivative = false;
    bool completedIntegratorStepNotNeeded = false;  // Model Exchange only
    bool canInterpolateInputs = false;              // co-simulation only, as are the two below
    unsigned long maxOutputDerivativeOrder = 0;
    bool canRunAsynchronuously = false;
};

struct ModelDescription {
    std::string fmiVersion;
    std::string modelName;
    std::string guid;
    std::string description;
    std::string version;
    std::string generationTool;
    FmuInterface modelExchange;
    FmuInterface coSimulation;
    size_t numberOfEventIndicators = 0;
    std::optional<double> defaultStartTime;
    std::optional<double> defaultStopTime;
    std::optional<double> defaultStepSize;
    std::optional<double> defaultTolerance;
    std::vector<ScalarVariable> variables;  // in file order: index i + 1 in the file
    std::vector<size_t> outputs;            // positions in `variables`
    std::vector<size_t> derivatives;        // positions in `variables`; their count is the number of states

    const ScalarVariable* find(const std::string& name) const;
    // The variable of causality "independent", if the model declares one.
    const ScalarVariable* independent() const;
};

// The initial attribute, or the default FMI 2.0 gives for the variable's causality and variability.
std::string effectiveInitial(const ScalarVariable& variable);

// Parses the text of a model description; throws Failure with source in the message.
ModelDescription parseModelDescription(const std::string& text, const std::string& source);
ModelDescription readModelDescription(const std::string& path);

#endif
