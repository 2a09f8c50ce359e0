// What the simulator needs from an FMI 2.0 modelDescription.xml.
#ifndef FMU_HOST_SIMULATOR_MODEL_DESCRIPTION_H
#define FMU_HOST_SIMULATOR_MODEL_DESCRIPTION_H

#include <optional>
#include <string>
#include <vector>

#include "fmi2.h"

enum class VariableType { Real, Integer, Boolean, String };  // an Enumeration is read as Integer

struct ScalarVariable {
    std::string name;
    fmi2ValueReference valueReference = 0;
    VariableType type = VariableType::Real;
    std::string causality = "local";
    std::string variability = "continuous";
    std::string initial;  // as written; effectiveInitial() applies the defaults
    std::optional<std::string> start;
    std::string unit;
};

// The interface of one FMU type: the name of its library and the flags the simulator uses.
struct FmuInterface {
    bool present = false;
    std::string modelIdentifier;
    bool canHandleVariableCommunicationStepSize = false;  // co-simulation
    bool completedIntegratorStepNotNeeded = false;        // Model Exchange
};

struct ModelDescription {
    std::string fmiVersion;
    std::string modelName;
    std::string guid;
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
};

// The initial attribute, or the default FMI 2.0 gives for the variable's causality and variability.
std::string effectiveInitial(const ScalarVariable& variable);

// Parses the text of a model description; throws Failure with source in the message.
ModelDescription parseModelDescription(const std::string& text, const std::string& source);
ModelDescription readModelDescription(const std::string& path);

#endif
