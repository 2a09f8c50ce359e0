// The FMI 2.0 model description: ScalarVariables with one type element each,
// structure by 1-based indices, the capability flags of 2.0.
#include <map>

#include "simulator/model/description_reader.h"

namespace {

// Reads one interface element into an FmuInterface. A missing element returns at once with present
// not set here, and readFmi2Description tests that flag to see what the FMU offers. Besides the
// typed fields, flags collects names and texts, built in a fixed order.
FmuInterface interface(const pugi::xml_node& node, const DescriptionReader& reader, bool modelExchange) {
    FmuInterface result;
    if (!node) return result;
    result.present = true;
    result.modelIdentifier = reader.modelIdentifier(node);
    // An absent attribute counts as false, so a capability has to be declared to be used.
    const auto flag = [&](const char* name) { return node.attribute(name).as_bool(false); };
    const auto text = [](bool value) { return std::string(value ? "true" : "false"); };
    result.canHandleVariableCommunicationStepSize = flag("canHandleVariableCommunicationStepSize");
    result.canGetAndSetFMUstate = flag("canGetAndSetFMUstate");
    result.canSerializeFMUstate = flag("canSerializeFMUstate");
    // The attribute says the call is not needed, so it is inverted: when it is absent the call is
    // needed. For co-simulation the result is false whatever the element says.
    result.needsCompletedIntegratorStep = modelExchange && !flag("completedIntegratorStepNotNeeded");
    // In the order FMI 2.0 lists them.
    result.flags.emplace_back("needsExecutionTool", text(flag("needsExecutionTool")));
    if (modelExchange) {
        result.flags.emplace_back("completedIntegratorStepNotNeeded", text(flag("completedIntegratorStepNotNeeded")));
    } else {
        result.flags.emplace_back("canHandleVariableCommunicationStepSize",
                                  text(result.canHandleVariableCommunicationStepSize));
        result.flags.emplace_back("canInterpolateInputs", text(flag("canInterpolateInputs")));
        result.flags.emplace_back("maxOutputDerivativeOrder",
                                  std::to_string(node.attribute("maxOutputDerivativeOrder").as_uint(0)));
        // The spelling is that of the FMI 2.0 standard. Correcting it would make the lookup miss
        // the attribute and report false.
        result.flags.emplace_back("canRunAsynchronuously", text(flag("canRunAsynchronuously")));
    }
    // These five apply to both interfaces and come after the specific ones, so each list keeps a
    // stable order.
    for (const char* name : {"canBeInstantiatedOnlyOncePerProcess", "canNotUseMemoryManagementFunctions",
                             "canGetAndSetFMUstate", "canSerializeFMUstate", "providesDirectionalDerivative"})
        result.flags.emplace_back(name, text(flag(name)));
    return result;
}

// Turns the 1-based index of each Unknown into a position in model.variables, in document order. A
// list that is absent gives an empty vector, as iterating a null pugixml node visits nothing.
std::vector<size_t> unknowns(const pugi::xml_node& list, size_t variableCount, const DescriptionReader& reader) {
    std::vector<size_t> indices;
    for (const pugi::xml_node& unknown : list.children("Unknown")) {
        const uint64_t index = reader.unsignedValue(unknown, "index", std::string(list.name()) + " Unknown");
        // The check comes before the subtraction, because index 0 would wrap to a huge unsigned
        // position. With 5 variables, indices 1 to 5 pass and become 0 to 4.
        if (index < 1 || index > variableCount)
            reader.fail(std::string(list.name()) + " Unknown index " + std::to_string(index) + " names no variable");
        indices.push_back(index - 1);
    }
    return indices;
}

// Each Unknown of the list with its dependencies, 1-based indices made positions.
std::vector<Dependencies> dependencies(const pugi::xml_node& list, size_t variableCount,
                                       const DescriptionReader& reader) {
    std::vector<Dependencies> result;
    const std::string owner = std::string(list.name()) + " Unknown";
    for (const pugi::xml_node& unknown : list.children("Unknown")) {
        const uint64_t index = reader.unsignedValue(unknown, "index", owner);
        if (index < 1 || index > variableCount)
            reader.fail(owner + " index " + std::to_string(index) + " names no variable");
        // The list starts as nullopt and is created only if numberList returns one. An empty list
        // therefore stays distinct from no list, a difference FMI gives meaning to: no list means
        // the dependencies are unknown.
        Dependencies entry{index - 1, std::nullopt};
        if (auto on = reader.numberList(unknown, "dependencies", owner)) {
            entry.on.emplace();
            // Each dependency obeys the same range as the index itself. With 3 variables, the list
            // 1 3 is stored as positions 0 and 2, while a 4 is refused.
            for (uint64_t i : *on) {
                if (i < 1 || i > variableCount)
                    reader.fail(owner + " " + std::to_string(index) + ": dependency " + std::to_string(i) +
                                " names no variable");
                entry.on->push_back(i - 1);
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

}  // namespace

// Fills the model in dependent steps: types come before variables, which borrow their units, and
// variables come before the structure, whose indices are checked against the variable count.
void readFmi2Description(const pugi::xml_node& root, const DescriptionReader& reader, ModelDescription& model) {
    model.modelName = root.attribute("modelName").value();
    model.guid = root.attribute("guid").value();
    if (model.guid.empty()) reader.fail("the model description has no guid");
    model.description = root.attribute("description").value();
    model.version = root.attribute("version").value();
    model.generationTool = root.attribute("generationTool").value();
    model.modelExchange = interface(root.child("ModelExchange"), reader, true);
    model.coSimulation = interface(root.child("CoSimulation"), reader, false);
    if (!model.modelExchange.present && !model.coSimulation.present)
        reader.fail("the FMU offers neither <ModelExchange> nor <CoSimulation>");
    // Without the attribute the model keeps the value it came with, so unsignedValue is asked only
    // when there is something to parse.
    if (root.attribute("numberOfEventIndicators"))
        model.numberOfEventIndicators = reader.unsignedValue(root, "numberOfEventIndicators", "fmiModelDescription");

    if (const pugi::xml_node experiment = root.child("DefaultExperiment")) {
        model.defaultStartTime = reader.optionalReal(experiment, "startTime");
        model.defaultStopTime = reader.optionalReal(experiment, "stopTime");
        model.defaultStepSize = reader.optionalReal(experiment, "stepSize");
        model.defaultTolerance = reader.optionalReal(experiment, "tolerance");
    }

    // The units of the declared types, for variables that name no unit of their own.
    std::map<std::string, std::string> typeUnits;
    // A type without a Real child yields a null attribute and adds no unit. Missing
    // TypeDefinitions make the loop run zero times.
    for (const pugi::xml_node& type : root.child("TypeDefinitions").children("SimpleType")) {
        const pugi::xml_attribute unit = type.child("Real").attribute("unit");
        if (unit) typeUnits[type.attribute("name").value()] = unit.value();
        if (const pugi::xml_node items = type.child("Enumeration")) {
            // Items keep their document order. An item without a readable value gets 0.
            EnumerationType enumeration{type.attribute("name").value(), {}};
            for (const pugi::xml_node& item : items.children("Item"))
                enumeration.items.emplace_back(item.attribute("name").value(), item.attribute("value").as_llong(0));
            model.enumerations.push_back(std::move(enumeration));
        }
    }

    // Indices are held back until all variables are read, because a derivative may refer to a
    // variable further down the list.
    std::vector<unsigned> derivativeIndices;  // per variable; 0: none
    for (const pugi::xml_node& node : root.child("ModelVariables").children("ScalarVariable")) {
        ScalarVariable variable;
        variable.name = node.attribute("name").value();
        if (variable.name.empty()) reader.fail("a ScalarVariable has no name");
        const std::string owner = "ScalarVariable " + variable.name;
        variable.valueReference = static_cast<uint32_t>(reader.unsignedValue(node, "valueReference", owner));
        // Causality and variability are overwritten only when the attribute exists, so the
        // defaults of ScalarVariable remain otherwise. The initial attribute has no such test and
        // becomes empty when absent.
        if (node.attribute("causality")) variable.causality = node.attribute("causality").value();
        if (node.attribute("variability")) variable.variability = node.attribute("variability").value();
        variable.initial = node.attribute("initial").value();
        variable.description = node.attribute("description").value();
        pugi::xml_node typeNode;
        // The assignment inside the condition leaves typeNode at the first type element found, or
        // null after the last miss, which the next check refuses.
        for (const char* type : {"Real", "Integer", "Boolean", "String", "Enumeration"}) {
            if ((typeNode = node.child(type))) break;
        }
        if (!typeNode) reader.fail(owner + " has no type element");
        const std::string type = typeNode.name();
        // Integer and Enumeration both end up as Int32. The element name kept in typeName still
        // tells them apart.
        variable.type = type == "Real"      ? VariableType::Float64
                        : type == "Boolean" ? VariableType::Boolean
                        : type == "String"  ? VariableType::String
                                            : VariableType::Int32;
        if (pugi::xml_attribute start = typeNode.attribute("start")) variable.start = start.value();
        variable.unit = typeNode.attribute("unit").value();
        variable.typeName = type;
        variable.declaredType = typeNode.attribute("declaredType").value();
        // The variable's own unit wins. A Real without one but with declaredType "Angle" gets
        // "rad" if that type declares it; an unknown type leaves the unit empty.
        if (variable.unit.empty() && !variable.declaredType.empty()) {
            const auto declared = typeUnits.find(variable.declaredType);
            if (declared != typeUnits.end()) variable.unit = declared->second;
        }
        // Only shown by `info`: an index that is not a number counts as none instead of refusing the FMU.
        derivativeIndices.push_back(typeNode.attribute("derivative").as_uint(0));
        model.variables.push_back(std::move(variable));
    }
    // If the second variable has derivative="1", then i is 1 and its derivativeOf becomes 0, the
    // position of the first. Index 0 or one beyond the last variable leaves derivativeOf
    // untouched.
    for (size_t i = 0; i < derivativeIndices.size(); ++i) {
        const unsigned index = derivativeIndices[i];
        if (index >= 1 && index <= model.variables.size()) model.variables[i].derivativeOf = index - 1;
    }

    const pugi::xml_node structure = root.child("ModelStructure");
    // Outputs are walked twice, here for bare positions and below with their dependencies. Both
    // walks follow document order, so entry k of one belongs to entry k of the other.
    model.outputs = unknowns(structure.child("Outputs"), model.variables.size(), reader);
    model.derivatives = unknowns(structure.child("Derivatives"), model.variables.size(), reader);
    model.outputDependencies = dependencies(structure.child("Outputs"), model.variables.size(), reader);
    model.initialUnknowns = dependencies(structure.child("InitialUnknowns"), model.variables.size(), reader);
}
