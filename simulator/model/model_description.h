// What the simulator needs from a modelDescription.xml, FMI 2.0 or 3.0: one
// model for both versions, filled by each version's reader
// (fmi2/description.cpp, fmi3/description.cpp).
#ifndef FMU_SIMULATOR_MODEL_DESCRIPTION_H
#define FMU_SIMULATOR_MODEL_DESCRIPTION_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The type of a variable as its getter and setter take it: FMI 3.0's types.
// An FMI 2.0 Real is Float64, an Integer or Enumeration Int32; an FMI 3.0
// Enumeration is Int64 (typeName keeps what the file says).
enum class VariableType {
    Float32,
    Float64,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Boolean,
    String,
    Binary,
    Clock
};

// "Float64", "Int32", ...: the type's name in FMI 3.0.
const char* typeName(VariableType type);
// Inline: the master asks it of every value it moves.
inline bool isFloat(VariableType type) { return type == VariableType::Float32 || type == VariableType::Float64; }
bool isSignedInteger(VariableType type);
bool isUnsignedInteger(VariableType type);

// One dimension of an array variable: a fixed size, or the value reference of
// the structural parameter (or constant) that holds it.
struct Dimension {
    std::optional<uint64_t> start;
    std::optional<uint32_t> valueReference;
    uint64_t size = 0;  // once the model is sized: the extent, a structural parameter's at its start value
};

struct ScalarVariable {
    std::string name;
    uint32_t valueReference = 0;
    VariableType type = VariableType::Float64;
    std::string causality = "local";
    std::string variability = "continuous";
    std::string initial;  // as written; effectiveInitial() applies the defaults
    // As written: one value, or for an FMI 3.0 array the values separated by
    // spaces (Binary in hex, String values joined only when there is one).
    std::optional<std::string> start;
    std::string unit;  // the variable's own, else that of its declared type
    std::string description;
    std::string typeName;  // the type element as written: Real, Float64, Enumeration, ...
    std::string declaredType;
    std::optional<size_t> derivativeOf;  // for a derivative: the position of its state in `variables`
    std::vector<Dimension> dimensions;   // none for a scalar
    // The number of values: the product of the dimensions' sizes, those of
    // structural parameters at their start values; 1 for a scalar.
    uint64_t size = 1;
    // FMI 3.0 clocked variables name their clocks.
    bool clocked = false;

    bool isArray() const { return !dimensions.empty(); }
};

// The interface of one FMU type: the name of its library, the capability
// flags the simulator acts on (each as its version defaults it), and every
// flag the version lists, by name, for `info`.
struct FmuInterface {
    bool present = false;
    std::string modelIdentifier;
    bool canHandleVariableCommunicationStepSize = false;
    bool canGetAndSetFMUstate = false;
    bool canSerializeFMUstate = false;
    // Model Exchange: fmi*CompletedIntegratorStep is called after each step.
    // FMI 2.0 calls it unless completedIntegratorStepNotNeeded, FMI 3.0 only
    // with needsCompletedIntegratorStep.
    bool needsCompletedIntegratorStep = true;
    // The flags in the order the version lists them: name and value as text
    // ("true", "false" or a number).
    std::vector<std::pair<std::string, std::string>> flags;

    // A flag's value as listed, or "" when the version has no such flag.
    std::string flag(const std::string& name) const;
};

// A unit of <UnitDefinitions> with its BaseUnit: value in SI units =
// factor * value + offset, of the SI exponents kg m s A K mol cd rad.
struct UnitDefinition {
    std::string name;
    bool hasBaseUnit = false;
    int exponents[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double factor = 1.0;
    double offset = 0.0;
};

// An enumeration type of <TypeDefinitions>: its items' names and values.
struct EnumerationType {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> items;
};

// One entry of ModelStructure: a variable and the variables it depends on,
// as positions in `variables`; `on` unset when the model declares none
// (which counts as depending on all that may influence it).
struct Dependencies {
    size_t variable = 0;
    std::optional<std::vector<size_t>> on;
};

struct ModelDescription {
    std::string fmiVersion;  // "2.0", or "3.0" (3.x)
    int majorVersion = 2;
    std::string modelName;
    // The FMI 2.0 guid, or the FMI 3.0 instantiationToken: what instantiation passes on.
    std::string guid;
    std::string description;
    std::string version;
    std::string generationTool;
    FmuInterface modelExchange;
    FmuInterface coSimulation;
    // FMI 3.0 only: scheduled execution, refused by the simulator, and
    // whether the model has clocks (also refused), both shown by info.
    bool scheduledExecution = false;
    size_t clocks = 0;
    size_t numberOfEventIndicators = 0;  // FMI 3.0: the sum of the indicator variables' sizes
    std::optional<double> defaultStartTime;
    std::optional<double> defaultStopTime;
    std::optional<double> defaultStepSize;
    std::optional<double> defaultTolerance;
    std::vector<ScalarVariable> variables;  // in file order
    std::vector<size_t> outputs;            // positions in `variables`
    std::vector<size_t> derivatives;        // positions in `variables`, in the state vector's order
    std::vector<size_t> eventIndicators;    // FMI 3.0: positions in `variables`
    // ModelStructure's outputs (FMI 2.0 Outputs, 3.0 Output) and initial
    // unknowns (2.0 InitialUnknowns, 3.0 InitialUnknown) with their dependencies.
    std::vector<Dependencies> outputDependencies;
    std::vector<Dependencies> initialUnknowns;
    std::vector<UnitDefinition> units;
    std::vector<EnumerationType> enumerations;
    // FMI 3.0 <Alias> names, each with the position of its variable.
    std::vector<std::pair<std::string, size_t>> aliases;

    const ScalarVariable* find(const std::string& name) const;
    const ScalarVariable* byReference(uint32_t valueReference) const;
    const UnitDefinition* unit(const std::string& name) const;
    const EnumerationType* enumeration(const std::string& name) const;
    // The variable of causality "independent", if the model declares one.
    const ScalarVariable* independent() const;
    // The number of continuous states: the sum of the derivatives' sizes.
    size_t stateCount() const;
};

// The initial attribute, or the default the model's version gives for the
// variable's causality and variability.
std::string effectiveInitial(const ScalarVariable& variable, int majorVersion = 2);

// The limits every reader keeps to, whatever the file says.
constexpr uint64_t kMaxVariableValues = uint64_t{1} << 24;  // values of one array, and of all together

// Recomputes every array's size, and the number of event indicators, from
// its dimensions, those sized by a structural parameter at that parameter's
// start value (as a start value given to the simulator changes it), within
// the limits the readers keep. Throws Failure starting with source.
void resizeArrays(ModelDescription& model, const std::string& source);

// Parses the text of a model description of either version (by its
// fmiVersion); throws Failure with source in the message.
ModelDescription parseModelDescription(const std::string& text, const std::string& source);
ModelDescription readModelDescription(const std::string& path);

#endif
