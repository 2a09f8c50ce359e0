// The FMI 3.0 model description: a variable element per type, value
// references unique over all variables, arrays with dimensions of a fixed
// size or sized by a structural parameter, structure by value reference.
#include <cerrno>
#include <cstdlib>
#include <map>

#include "simulator/model/description_reader.h"
#include "simulator/model/numbers.h"

namespace {

// The element name alone picks the type. Enumeration shares Int64, so later code tells the two
// apart only by typeName, which keeps the element name.
const std::map<std::string, VariableType> kTypes = {
    {"Float32", VariableType::Float32}, {"Float64", VariableType::Float64},   {"Int8", VariableType::Int8},
    {"UInt8", VariableType::UInt8},     {"Int16", VariableType::Int16},       {"UInt16", VariableType::UInt16},
    {"Int32", VariableType::Int32},     {"UInt32", VariableType::UInt32},     {"Int64", VariableType::Int64},
    {"UInt64", VariableType::UInt64},   {"Boolean", VariableType::Boolean},   {"String", VariableType::String},
    {"Binary", VariableType::Binary},   {"Enumeration", VariableType::Int64}, {"Clock", VariableType::Clock},
};

// The most dimensions one array may have.
constexpr size_t kMaxDimensions = 32;

// Reads one interface element. If the element is absent, the result comes back untouched, and the
// caller tests present. The modelExchange argument picks which attributes count, as the two
// interfaces share most of them but not all.
FmuInterface interface(const pugi::xml_node& node, const DescriptionReader& reader, bool modelExchange) {
    FmuInterface result;
    if (!node) return result;
    result.present = true;
    result.modelIdentifier = reader.modelIdentifier(node);
    // An absent attribute reads as false, the same as one written as false.
    const auto flag = [&](const char* name) { return node.attribute(name).as_bool(false); };
    const auto listed = [&](const char* name) { result.flags.emplace_back(name, flag(name) ? "true" : "false"); };
    result.canGetAndSetFMUstate = flag("canGetAndSetFMUState");
    result.canSerializeFMUstate = flag("canSerializeFMUState");
    // FMI 3.0 calls fmi3CompletedIntegratorStep only when the FMU asks for it.
    result.needsCompletedIntegratorStep = modelExchange && flag("needsCompletedIntegratorStep");
    // Tied to the interface like the field before it: the attribute is ignored on a ModelExchange
    // element even if it is written there.
    result.canHandleVariableCommunicationStepSize = !modelExchange && flag("canHandleVariableCommunicationStepSize");
    // In the order FMI 3.0 lists them.
    for (const char* name : {"needsExecutionTool", "canBeInstantiatedOnlyOncePerProcess", "canGetAndSetFMUState",
                             "canSerializeFMUState", "providesDirectionalDerivatives", "providesAdjointDerivatives",
                             "providesPerElementDependencies", "providesEvaluateDiscreteStates"})
        listed(name);
    // Model Exchange stops here, so the step, smoothness and early-return entries below are listed
    // for Co-Simulation alone.
    if (modelExchange) {
        listed("needsCompletedIntegratorStep");
        return result;
    }
    listed("canHandleVariableCommunicationStepSize");
    const std::optional<double> fixedStep = reader.optionalReal(node, "fixedInternalStepSize");
    // The step exactly (1e-09, not 0.000000); "none" where the FMU gives none.
    result.flags.emplace_back("fixedInternalStepSize", fixedStep ? shortestNumber(*fixedStep) : "none");
    result.flags.emplace_back("maxOutputDerivativeOrder",
                              std::to_string(node.attribute("maxOutputDerivativeOrder").as_uint(0)));
    result.flags.emplace_back("recommendedIntermediateInputSmoothness",
                              std::to_string(node.attribute("recommendedIntermediateInputSmoothness").as_int(0)));
    for (const char* name : {"providesIntermediateUpdate", "mightReturnEarlyFromDoStep",
                             "canReturnEarlyAfterIntermediateUpdate", "hasEventMode"})
        listed(name);
    return result;
}

// The default variability of FMI 3.0: fixed for parameters, continuous for
// other floats, discrete for the rest.
std::string defaultVariability(VariableType type, const std::string& causality) {
    // Causality is tested before the type, so a Float64 parameter is fixed, while a Float64 of
    // another causality is continuous and an Int32 is discrete.
    if (causality == "parameter" || causality == "calculatedParameter" || causality == "structuralParameter")
        return "fixed";
    return isFloat(type) ? "continuous" : "discrete";
}

// Position of the variable with this value reference.
size_t positionOf(const std::map<uint32_t, size_t>& positions, uint32_t valueReference, const std::string& owner,
                  const DescriptionReader& reader) {
    // Turns a reference from the XML into an index into model.variables. The lookup relies on
    // reader.fail not returning, since found would otherwise be the end iterator when it is
    // dereferenced.
    const auto found = positions.find(valueReference);
    if (found == positions.end())
        reader.fail(owner + ": valueReference " + std::to_string(valueReference) + " names no variable");
    return found->second;
}

}  // namespace

// Works in passes because references may point forward: first it reads all variables and notes
// their positions, then it works out sizes, then it resolves derivatives and the model structure.
// It appends to the lists and adds to the counters of model, and derivatives is indexed from 0
// alongside model.variables, so model has to arrive empty.
void readFmi3Description(const pugi::xml_node& root, const DescriptionReader& reader, ModelDescription& model) {
    model.modelName = root.attribute("modelName").value();
    model.guid = root.attribute("instantiationToken").value();
    // The token is stored in guid. pugixml gives an empty string for a missing attribute, so this
    // test catches both an absent and an empty token.
    if (model.guid.empty()) reader.fail("the model description has no instantiationToken");
    model.description = root.attribute("description").value();
    model.version = root.attribute("version").value();
    model.generationTool = root.attribute("generationTool").value();
    model.modelExchange = interface(root.child("ModelExchange"), reader, true);
    model.coSimulation = interface(root.child("CoSimulation"), reader, false);
    model.scheduledExecution = static_cast<bool>(root.child("ScheduledExecution"));
    // The result is dropped: the call matters only for a failure it may raise, as the model keeps
    // no more than a bool for this interface.
    if (model.scheduledExecution) reader.modelIdentifier(root.child("ScheduledExecution"));
    // One interface is enough, so an FMU with ScheduledExecution alone passes.
    if (!model.modelExchange.present && !model.coSimulation.present && !model.scheduledExecution)
        reader.fail("the FMU offers none of <ModelExchange>, <CoSimulation> and <ScheduledExecution>");

    if (const pugi::xml_node experiment = root.child("DefaultExperiment")) {
        model.defaultStartTime = reader.optionalReal(experiment, "startTime");
        model.defaultStopTime = reader.optionalReal(experiment, "stopTime");
        model.defaultStepSize = reader.optionalReal(experiment, "stepSize");
        model.defaultTolerance = reader.optionalReal(experiment, "tolerance");
    }

    // The units of the declared float types, for variables that name no unit of their own.
    std::map<std::string, std::string> typeUnits;
    // Filled before the variables are read, since they look up their declaredType here. If two
    // types share a name, the later unit replaces the earlier one.
    for (const pugi::xml_node& type : root.child("TypeDefinitions").children()) {
        const pugi::xml_attribute unit = type.attribute("unit");
        if (unit) typeUnits[type.attribute("name").value()] = unit.value();
        if (std::string(type.name()) == "EnumerationType") {
            EnumerationType enumeration{type.attribute("name").value(), {}};
            // An Item without a value attribute counts as 0.
            for (const pugi::xml_node& item : type.children("Item"))
                enumeration.items.emplace_back(item.attribute("name").value(), item.attribute("value").as_llong(0));
            model.enumerations.push_back(std::move(enumeration));
        }
    }

    std::map<uint32_t, size_t> positions;  // value reference to position in model.variables
    // Holds one entry per variable, in the same order as model.variables. The references are kept
    // raw here because the variable they name may not have been read yet.
    std::vector<std::optional<uint32_t>> derivatives;
    for (const pugi::xml_node& node : root.child("ModelVariables").children()) {
        // Skips XML comments and text, which have no element name and would fail the type lookup
        // below.
        if (node.type() != pugi::node_element) continue;
        const auto type = kTypes.find(node.name());
        if (type == kTypes.end()) reader.fail(std::string("<") + node.name() + "> is no variable type of FMI 3.0");
        ScalarVariable variable;
        variable.name = node.attribute("name").value();
        if (variable.name.empty()) reader.fail(std::string("a <") + node.name() + "> variable has no name");
        const std::string owner = std::string(node.name()) + " " + variable.name;
        variable.type = type->second;
        variable.typeName = node.name();
        variable.valueReference = static_cast<uint32_t>(reader.unsignedValue(node, "valueReference", owner));
        // The size of the list before the push is the index this variable will get. emplace leaves
        // an existing entry alone and reports false, which is how a duplicate reference shows up.
        if (!positions.emplace(variable.valueReference, model.variables.size()).second)
            reader.fail(owner + ": valueReference " + std::to_string(variable.valueReference) +
                        " belongs to another variable too");
        // Has to come before variability, whose default depends on causality. Without the
        // attribute the member keeps its initial value.
        if (node.attribute("causality")) variable.causality = node.attribute("causality").value();
        variable.variability = node.attribute("variability") ? node.attribute("variability").value()
                                                             : defaultVariability(variable.type, variable.causality);
        variable.initial = node.attribute("initial").value();
        variable.description = node.attribute("description").value();
        variable.unit = node.attribute("unit").value();
        variable.declaredType = node.attribute("declaredType").value();
        // A unit on the variable itself wins over that of its declared type. A declaredType with
        // no recorded unit is no error and leaves the unit empty.
        if (variable.unit.empty() && !variable.declaredType.empty()) {
            const auto declared = typeUnits.find(variable.declaredType);
            if (declared != typeUnits.end()) variable.unit = declared->second;
        }
        if (variable.type == VariableType::Clock) ++model.clocks;
        variable.clocked = static_cast<bool>(node.attribute("clocks"));
        // start stays unset when the attribute is missing, so an empty start value and no start
        // value remain different.
        if (pugi::xml_attribute start = node.attribute("start")) variable.start = start.value();
        // String and Binary start values are children, one per element.
        std::string starts;
        size_t startCount = 0;
        for (const pugi::xml_node& start : node.children("Start")) {
            // Counts elements instead of testing starts for emptiness, because the first value may
            // be empty: the values "" and "a" give " a", with the separator kept.
            if (startCount++ > 0) starts += ' ';
            starts += start.attribute("value").value();
        }
        // Several String values are not joined, since a string may contain spaces and the borders
        // between elements would be lost. Binary values "0a" and "ff" become "0a ff".
        if (startCount > 0 && (variable.type != VariableType::String || startCount == 1)) variable.start = starts;
        for (const pugi::xml_node& dimension : node.children("Dimension")) {
            // Tested before the push, so the 32nd dimension is accepted and the 33rd fails.
            if (variable.dimensions.size() == kMaxDimensions)
                reader.fail(owner + " has more than " + std::to_string(kMaxDimensions) + " dimensions");
            Dimension d;
            const bool fixed = static_cast<bool>(dimension.attribute("start"));
            const bool referenced = static_cast<bool>(dimension.attribute("valueReference"));
            // The two flags are equal both when neither attribute is given and when both are, so
            // one test refuses both cases. After it, exactly one member of d gets set.
            if (fixed == referenced)
                reader.fail(owner + ": a Dimension gives either start or valueReference, and not both");
            if (fixed)
                d.start = reader.unsignedValue(dimension, "start", owner + " Dimension", UINT64_MAX);
            else
                d.valueReference =
                    static_cast<uint32_t>(reader.unsignedValue(dimension, "valueReference", owner + " Dimension"));
            variable.dimensions.push_back(d);
        }
        // Must run before the variable is pushed: the current list size is the index the variable
        // is about to get, and the alias points to it.
        for (const pugi::xml_node& alias : node.children("Alias"))
            model.aliases.emplace_back(alias.attribute("name").value(), model.variables.size());
        // An empty entry is pushed as well, or the indexes would drift away from those of
        // model.variables.
        if (node.attribute("derivative"))
            derivatives.push_back(static_cast<uint32_t>(reader.unsignedValue(node, "derivative", owner)));
        else
            derivatives.push_back(std::nullopt);
        model.variables.push_back(std::move(variable));
    }

    // Sizes: a dimension's structural parameter at its start value, checked
    // before any array of that size is made.
    uint64_t total = 0;
    // A separate pass, because a Dimension may name a variable that is declared after the array it
    // sizes.
    for (ScalarVariable& variable : model.variables) {
        uint64_t size = 1;
        for (Dimension& dimension : variable.dimensions) {
            uint64_t extent = 0;
            if (dimension.start) {
                extent = *dimension.start;
            } else {
                const ScalarVariable& sizer = model.variables[positionOf(positions, *dimension.valueReference,
                                                                         variable.name + " Dimension", reader)];
                // Requiring a scalar sizer also means its own size is not needed here, so the
                // order in which variables are sized does not matter.
                if (sizer.type != VariableType::UInt64 || sizer.isArray() ||
                    (sizer.causality != "structuralParameter" && sizer.variability != "constant"))
                    reader.fail(variable.name + ": a Dimension names " + sizer.name +
                                ", which is no scalar UInt64 structural parameter or constant");
                const std::string text = sizer.start.value_or("");
                char* end = nullptr;
                // strtoull sets errno on overflow but does not clear it on success, so an old
                // ERANGE would look like a failure of this call.
                errno = 0;
                const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
                // strtoull itself skips leading spaces and accepts a sign, turning "-1" into a
                // huge number, so the first character must be a digit. The end test refuses
                // trailing text such as "3x".
                if (text.empty() || text[0] < '0' || text[0] > '9' || end != text.c_str() + text.size() ||
                    errno == ERANGE)
                    reader.fail(variable.name + ": its size " + sizer.name +
                                " has no start value of an unsigned integer");
                extent = value;
            }
            // Must precede the next check, which divides by extent.
            if (extent == 0) reader.fail(variable.name + " has a dimension of size 0");
            dimension.size = extent;
            // Dividing avoids a product that could overflow. With a limit of 1000, a size of 30
            // and an extent of 40, 1000 / 40 is 25; 30 is more than that, so the 1200 values are
            // refused without being multiplied out.
            if (extent > kMaxVariableValues || size > kMaxVariableValues / extent)
                reader.fail(variable.name + " has more than " + std::to_string(kMaxVariableValues) + " values");
            size *= extent;
        }
        // A variable without dimensions never enters the loop above and has size 1.
        variable.size = size;
        // Tested after each addition, so total passes the limit by at most one variable's size
        // before the read fails.
        total += size;
        if (total > kMaxVariableValues)
            reader.fail("the variables have more than " + std::to_string(kMaxVariableValues) + " values together");
    }
    // Runs once positions is complete, so a derivative may be declared before or after its state.
    for (size_t i = 0; i < derivatives.size(); ++i) {
        if (!derivatives[i]) continue;
        const auto found = positions.find(*derivatives[i]);
        // Only shown by `info`: a reference that names nothing counts as none.
        if (found != positions.end()) model.variables[i].derivativeOf = found->second;
    }

    const pugi::xml_node structure = root.child("ModelStructure");
    // Stores positions in model.variables, not value references, in document order. An element
    // that does not occur leaves the list empty, while an unknown reference fails.
    const auto list = [&](const char* element, std::vector<size_t>& into) {
        for (const pugi::xml_node& entry : structure.children(element)) {
            const uint32_t vr = static_cast<uint32_t>(reader.unsignedValue(entry, "valueReference", element));
            into.push_back(positionOf(positions, vr, element, reader));
        }
    };
    list("Output", model.outputs);
    list("ContinuousStateDerivative", model.derivatives);
    list("EventIndicator", model.eventIndicators);
    // Keeps two cases apart: on stays nullopt when numberList returns nothing, and becomes a list,
    // perhaps an empty one, when it returns one.
    const auto dependencies = [&](const char* element, std::vector<Dependencies>& into) {
        for (const pugi::xml_node& entry : structure.children(element)) {
            const uint32_t vr = static_cast<uint32_t>(reader.unsignedValue(entry, "valueReference", element));
            Dependencies item{positionOf(positions, vr, element, reader), std::nullopt};
            if (auto on = reader.numberList(entry, "dependencies", element)) {
                item.on.emplace();
                for (uint64_t reference : *on) {
                    // Checked before the cast, which would cut 4294967296 down to 0 and quietly
                    // match the variable with reference 0.
                    if (reference > 0xFFFFFFFFu)
                        reader.fail(std::string(element) + ": dependency " + std::to_string(reference) +
                                    " names no variable");
                    item.on->push_back(positionOf(positions, static_cast<uint32_t>(reference),
                                                  std::string(element) + " dependencies", reader));
                }
            }
            into.push_back(std::move(item));
        }
    };
    // Walks the same Output elements as the list call above, so outputDependencies and outputs
    // have matching indexes.
    dependencies("Output", model.outputDependencies);
    dependencies("InitialUnknown", model.initialUnknowns);
    for (size_t position : model.derivatives)
        if (!isFloat(model.variables[position].type))
            reader.fail("ContinuousStateDerivative " + model.variables[position].name + " is not a float");
    for (size_t position : model.eventIndicators) {
        if (!isFloat(model.variables[position].type))
            reader.fail("EventIndicator " + model.variables[position].name + " is not a float");
        // Counts values, not variables, and so needs the sizes worked out earlier: a scalar and a
        // 2 by 3 array add up to 1 + 6 = 7 indicators.
        model.numberOfEventIndicators += model.variables[position].size;
    }
}
