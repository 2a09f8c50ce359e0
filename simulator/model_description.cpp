/*
 * Reads the modelDescription.xml of an FMI 2.0 FMU into a ModelDescription and refuses one it
 * cannot use by throwing Failure. readModelDescription loads the file and hands its text to
 * parseModelDescription, which uses a Reader to check attributes and to put the source name before
 * each message. The order of the steps matters: units of declared types are gathered before the
 * variables that may borrow them, and indices of variables are resolved only once all variables
 * are known. Indices count from 1 in the XML and from 0 in the model.
 */
#include "model_description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "failure.h"

namespace {

// Accepts ASCII letters, digits and underscores only, whatever the locale, so a name with a dot, a
// blank or a path separator is refused. A leading digit is allowed; an empty name is not.
bool isIdentifier(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char ch : text) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return false;
    }
    return true;
}

class Reader {
public:
    explicit Reader(std::string source) : source_(std::move(source)) {}

    // Being noreturn, it lets the callers go straight on after a failed check without an else
    // branch.
    [[noreturn]] void fail(const std::string& what) const { throw Failure(source_ + ": " + what); }

    std::optional<double> optionalReal(const pugi::xml_node& node, const char* attribute) const {
        const pugi::xml_attribute a = node.attribute(attribute);
        // An absent attribute is no error and gives nullopt, while one that is present but empty
        // is refused below.
        if (!a) return std::nullopt;
        const std::string text = a.value();
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text has to be used up, so "1s" is refused. "1e400" fails on ERANGE, and "inf"
        // and "nan", which strtod accepts, fail on isfinite.
        if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
            fail(std::string(node.name()) + " " + attribute + " \"" + text + "\" is not a number");
        return value;
    }

    // The attribute is required: a missing one reads as empty text and is refused like a malformed
    // one. Callers with an optional attribute test for it first.
    unsigned long unsignedValue(const pugi::xml_node& node, const char* attribute, const std::string& owner) const {
        const std::string text = node.attribute(attribute).value();
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text.c_str(), &end, 10);
        // strtoul accepts a minus sign and wraps the value round, hence the test of the first
        // character. The limit keeps the result within 32 bits where unsigned long is wider, as on
        // 64-bit Linux; 4294967295 is the largest number accepted.
        if (text.empty() || text[0] == '-' || end != text.c_str() + text.size() || errno == ERANGE ||
            value > 0xFFFFFFFFul)
            fail(owner + ": " + attribute + " \"" + text + "\" is not an unsigned integer");
        return value;
    }

    FmuInterface interface(const pugi::xml_node& node) const {
        FmuInterface result;
        // The FMU does not offer this interface: the result goes back with its defaults and
        // `present` is not set, which is what parseModelDescription tests.
        if (!node) return result;
        result.present = true;
        result.modelIdentifier = node.attribute("modelIdentifier").value();
        if (!isIdentifier(result.modelIdentifier))
            fail(std::string(node.name()) + " modelIdentifier \"" + result.modelIdentifier +
                 "\" is not a name of letters, digits and underscores");
        // A missing flag reads as false, so attributes that belong to only one of the two
        // interfaces can be asked of both.
        const auto flag = [&](const char* name) { return node.attribute(name).as_bool(false); };
        result.canHandleVariableCommunicationStepSize = flag("canHandleVariableCommunicationStepSize");
        result.needsExecutionTool = flag("needsExecutionTool");
        result.canBeInstantiatedOnlyOncePerProcess = flag("canBeInstantiatedOnlyOncePerProcess");
        result.canNotUseMemoryManagementFunctions = flag("canNotUseMemoryManagementFunctions");
        result.canGetAndSetFMUstate = flag("canGetAndSetFMUstate");
        result.canSerializeFMUstate = flag("canSerializeFMUstate");
        result.providesDirectionalDerivative = flag("providesDirectionalDerivative");
        result.completedIntegratorStepNotNeeded = flag("completedIntegratorStepNotNeeded");
        result.canInterpolateInputs = flag("canInterpolateInputs");
        // The attribute name has to match the spelling in the FMI 2.0 schema; any other would find
        // nothing and read as false.
        result.canRunAsynchronuously = flag("canRunAsynchronuously");
        result.maxOutputDerivativeOrder = node.attribute("maxOutputDerivativeOrder").as_uint(0);
        return result;
    }

    // Turns the Unknown elements of one ModelStructure list into positions in the variables, in
    // document order. With 5 variables, index 3 becomes 2, while 0 and 6 are refused. A list that
    // is absent gives an empty vector.
    std::vector<size_t> unknowns(const pugi::xml_node& list, size_t variableCount) const {
        std::vector<size_t> indices;
        for (const pugi::xml_node& unknown : list.children("Unknown")) {
            const unsigned long index = unsignedValue(unknown, "index", std::string(list.name()) + " Unknown");
            if (index < 1 || index > variableCount)
                fail(std::string(list.name()) + " Unknown index " + std::to_string(index) + " names no variable");
            indices.push_back(index - 1);
        }
        return indices;
    }

private:
    std::string source_;
};

}  // namespace

// Looks through the variables one by one and returns the first of that name, or nullptr. The
// pointer leads into the model's own vector, so it is valid only while the model lives and its
// variables are not added to or moved.
const ScalarVariable* ModelDescription::find(const std::string& name) const {
    for (const ScalarVariable& variable : variables)
        if (variable.name == name) return &variable;
    return nullptr;
}

const ScalarVariable* ModelDescription::independent() const {
    for (const ScalarVariable& variable : variables)
        if (variable.causality == "independent") return &variable;
    return nullptr;
}

// An initial given in the XML wins; otherwise the default follows from causality and, for outputs
// and locals, variability. An output that is constant gives "exact", any other output
// "calculated".
std::string effectiveInitial(const ScalarVariable& variable) {
    if (!variable.initial.empty()) return variable.initial;
    const std::string& c = variable.causality;
    const std::string& v = variable.variability;
    if (c == "parameter") return "exact";
    if (c == "calculatedParameter") return "calculated";
    if (c == "output" || c == "local") return v == "constant" ? "exact" : "calculated";
    return "";  // inputs and the independent variable have none
}

ModelDescription parseModelDescription(const std::string& text, const std::string& source) {
    Reader reader(source);
    pugi::xml_document document;
    // load_buffer parses a copy of the text, and the nodes used below belong to `document`, so it
    // has to outlive them.
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed)
        reader.fail(std::string("not well-formed XML: ") + parsed.description() + " at offset " +
                    std::to_string(parsed.offset));
    const pugi::xml_node root = document.child("fmiModelDescription");
    if (!root)
        reader.fail(std::string("not an FMI model description: the root element is <") +
                    document.document_element().name() + ">");

    ModelDescription model;
    const pugi::xml_attribute version = root.attribute("fmiVersion");
    if (!version) reader.fail("not an FMI 2.0 FMU: it has no fmiVersion");
    model.fmiVersion = version.value();
    // Only the exact text "2.0" passes. The check stands before those of guid and interfaces, so
    // that an FMU of another FMI version is refused for its version and not for something its
    // format names differently.
    if (model.fmiVersion != "2.0") reader.fail("not an FMI 2.0 FMU: fmiVersion is \"" + model.fmiVersion + "\"");
    model.modelName = root.attribute("modelName").value();
    model.guid = root.attribute("guid").value();
    if (model.guid.empty()) reader.fail("the model description has no guid");
    model.description = root.attribute("description").value();
    model.version = root.attribute("version").value();
    model.generationTool = root.attribute("generationTool").value();
    model.modelExchange = reader.interface(root.child("ModelExchange"));
    model.coSimulation = reader.interface(root.child("CoSimulation"));
    // One of the two interfaces is enough; an FMU with both keeps both.
    if (!model.modelExchange.present && !model.coSimulation.present)
        reader.fail("the FMU offers neither <ModelExchange> nor <CoSimulation>");
    // The attribute is optional, but unsignedValue refuses a missing one, so its presence is
    // tested first.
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
    // Only Real types carry a unit. For other types child("Real") is a null node, whose attributes
    // are null too, so they are passed over without a test of their own. If a name occurs twice,
    // the later unit replaces the earlier one.
    for (const pugi::xml_node& type : root.child("TypeDefinitions").children("SimpleType")) {
        const pugi::xml_attribute unit = type.child("Real").attribute("unit");
        if (unit) typeUnits[type.attribute("name").value()] = unit.value();
    }

    std::vector<unsigned long> derivativeIndices;  // per variable; 0: none
    for (const pugi::xml_node& node : root.child("ModelVariables").children("ScalarVariable")) {
        ScalarVariable variable;
        variable.name = node.attribute("name").value();
        if (variable.name.empty()) reader.fail("a ScalarVariable has no name");
        const std::string owner = "ScalarVariable " + variable.name;
        // The cast loses nothing, because unsignedValue has already refused whatever does not fit
        // in 32 bits.
        variable.valueReference = static_cast<fmi2ValueReference>(reader.unsignedValue(node, "valueReference", owner));
        // Causality and variability are assigned only when given, so that the defaults of
        // ScalarVariable stand otherwise. A missing initial becomes empty text, which
        // effectiveInitial takes as the sign to work out the default.
        if (node.attribute("causality")) variable.causality = node.attribute("causality").value();
        if (node.attribute("variability")) variable.variability = node.attribute("variability").value();
        variable.initial = node.attribute("initial").value();
        variable.description = node.attribute("description").value();
        pugi::xml_node typeNode;
        for (const char* type : {"Real", "Integer", "Boolean", "String", "Enumeration"}) {
            // The assignment inside the condition is meant: the loop stops at the first type
            // element found, and typeNode stays null if there is none.
            if ((typeNode = node.child(type))) break;
        }
        if (!typeNode) reader.fail(owner + " has no type element");
        const std::string type = typeNode.name();
        // An Enumeration is handled as an Integer from here on; typeName below keeps the element's
        // own name, so the two can still be told apart.
        variable.type = type == "Real"      ? VariableType::Real
                        : type == "Boolean" ? VariableType::Boolean
                        : type == "String"  ? VariableType::String
                                            : VariableType::Integer;
        if (pugi::xml_attribute start = typeNode.attribute("start")) variable.start = start.value();
        variable.unit = typeNode.attribute("unit").value();
        variable.typeName = type;
        variable.declaredType = typeNode.attribute("declaredType").value();
        // The variable's own unit takes precedence over that of its declared type. A declared type
        // that is unknown or has no unit leaves the unit empty and is no error.
        if (variable.unit.empty() && !variable.declaredType.empty()) {
            const auto declared = typeUnits.find(variable.declaredType);
            if (declared != typeUnits.end()) variable.unit = declared->second;
        }
        // Only shown by `info`: an index that is not a number counts as none instead of refusing the FMU.
        derivativeIndices.push_back(typeNode.attribute("derivative").as_uint(0));
        // Each variable goes in together with its entry in derivativeIndices, so the same position
        // in both lists means the same variable. A step that skips one must skip the other.
        model.variables.push_back(std::move(variable));
    }
    // Waits until all variables are read, since a derivative may name a variable further down the
    // list. Index 2 on variable i makes it the derivative of variables[1]; 0 or an index past the
    // end leaves derivativeOf untouched.
    for (size_t i = 0; i < derivativeIndices.size(); ++i) {
        const unsigned long index = derivativeIndices[i];
        if (index >= 1 && index <= model.variables.size()) model.variables[i].derivativeOf = index - 1;
    }

    // Without a ModelStructure the child lookups give null nodes, and both lists come out empty.
    // The number of variables is the upper limit for the indices, so this has to follow the loop
    // above.
    const pugi::xml_node structure = root.child("ModelStructure");
    model.outputs = reader.unknowns(structure.child("Outputs"), model.variables.size());
    model.derivatives = reader.unknowns(structure.child("Derivatives"), model.variables.size());
    return model;
}

ModelDescription readModelDescription(const std::string& path) {
    // Binary mode keeps the bytes as they are, so that the offset in a parse error is a position
    // in the file itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("not an FMU: it has no modelDescription.xml");
    std::ostringstream text;
    // An empty file leaves the text empty, and parseModelDescription then refuses it as not
    // well-formed.
    text << in.rdbuf();
    return parseModelDescription(text.str(), "modelDescription.xml");
}
