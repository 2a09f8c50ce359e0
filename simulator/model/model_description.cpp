/*
 * Turns the XML text of a model description into a ModelDescription and answers questions about
 * it. readModelDescription loads the file and passes its text to parseModelDescription, which
 * checks the root element and fmiVersion, hands the root to that version's reader and then reads
 * the units itself. One DescriptionReader, which holds the source name for messages, goes along
 * that path and checks attributes as they are read. resizeArrays can work on the filled model
 * again after a start value has changed. Whatever is refused leaves as a Failure. The lookups scan
 * the model's vectors and return pointers into them, which hold only while those vectors don't
 * change.
 */
#include "simulator/model/model_description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "simulator/model/description_reader.h"
#include "simulator/model/failure.h"

namespace {

// Compares against ASCII ranges, so the locale has no say. A leading digit passes; an empty text
// does not.
bool isIdentifier(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char ch : text) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'))
            return false;
    }
    return true;
}

}  // namespace

const char* typeName(VariableType type) {
    switch (type) {
        case VariableType::Float32:
            return "Float32";
        case VariableType::Float64:
            return "Float64";
        case VariableType::Int8:
            return "Int8";
        case VariableType::UInt8:
            return "UInt8";
        case VariableType::Int16:
            return "Int16";
        case VariableType::UInt16:
            return "UInt16";
        case VariableType::Int32:
            return "Int32";
        case VariableType::UInt32:
            return "UInt32";
        case VariableType::Int64:
            return "Int64";
        case VariableType::UInt64:
            return "UInt64";
        case VariableType::Boolean:
            return "Boolean";
        case VariableType::String:
            return "String";
        case VariableType::Binary:
            return "Binary";
        case VariableType::Clock:
            return "Clock";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// Works in place, variable by variable, so a Failure midway leaves the earlier variables with
// their new sizes. A parameter's start text is read directly, so it may stand before or after the
// arrays it sizes. Dimensions of 3 and of a parameter starting at "4" give 12 values; a scalar has
// no dimensions and keeps 1.
void resizeArrays(ModelDescription& model, const std::string& source) {
    uint64_t total = 0;
    for (ScalarVariable& variable : model.variables) {
        uint64_t size = 1;
        for (Dimension& dimension : variable.dimensions) {
            uint64_t extent = dimension.start.value_or(0);
            if (!dimension.start) {
                // An unknown reference or a parameter without a start value yields an empty text,
                // which the check below refuses.
                const ScalarVariable* sizer = model.byReference(dimension.valueReference.value_or(0));
                const std::string text = sizer != nullptr ? sizer->start.value_or("") : "";
                char* end = nullptr;
                errno = 0;
                extent = std::strtoull(text.c_str(), &end, 10);
                // strtoull skips leading blanks and takes a sign, turning "-1" into a huge number,
                // so the first character has to be a digit. The end pointer catches trailing text
                // such as "3x" or "3 4".
                if (text.empty() || text[0] < '0' || text[0] > '9' || end != text.c_str() + text.size() ||
                    errno == ERANGE)
                    throw Failure(source + ": " + variable.name + " has no size of an unsigned integer");
            }
            dimension.size = extent;
            // One empty dimension empties the whole array. Skipping the rest of the pass also
            // keeps the division below from dividing by zero, while later dimensions still get
            // their own extents stored and checked.
            if (extent == 0) {
                size = 0;
                continue;
            }
            // Dividing the limit instead of multiplying the sizes can't overflow. With size 4096,
            // an extent of 4096 just reaches 16777216 and passes; for 4097 the quotient is 4095,
            // so 4096 is too many.
            if (extent > kMaxVariableValues || size > kMaxVariableValues / extent)
                throw Failure(source + ": " + variable.name + " has more than " + std::to_string(kMaxVariableValues) +
                              " values");
            size *= extent;
        }
        variable.size = size;
        total += size;
        // Checked after each addition, so the sum stays far below the range of 64 bits.
        if (total > kMaxVariableValues)
            throw Failure(source + ": the variables have more than " + std::to_string(kMaxVariableValues) +
                          " values together");
    }
    if (model.majorVersion < 3) return;  // FMI 2.0 gives the count itself
    // Starts from zero so that a repeated call doesn't add to the earlier count.
    model.numberOfEventIndicators = 0;
    for (size_t position : model.eventIndicators) model.numberOfEventIndicators += model.variables[position].size;
}

bool isSignedInteger(VariableType type) {
    return type == VariableType::Int8 || type == VariableType::Int16 || type == VariableType::Int32 ||
           type == VariableType::Int64;
}

bool isUnsignedInteger(VariableType type) {
    return type == VariableType::UInt8 || type == VariableType::UInt16 || type == VariableType::UInt32 ||
           type == VariableType::UInt64;
}

std::string FmuInterface::flag(const std::string& name) const {
    for (const auto& [flagName, value] : flags)
        if (flagName == name) return value;
    return "";
}

void DescriptionReader::fail(const std::string& what) const { throw Failure(source_ + ": " + what); }

// An absent attribute is fine, but one that is present and empty fails. strtod also accepts "inf"
// and "nan", hence the test for a finite value.
std::optional<double> DescriptionReader::optionalReal(const pugi::xml_node& node, const char* attribute) const {
    const pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return std::nullopt;
    const std::string text = a.value();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        fail(std::string(node.name()) + " " + attribute + " \"" + text + "\" is not a number");
    return value;
}

// The attribute is required: pugixml gives an empty text for a missing one, which fails here. The
// default max keeps the result within 32 bits, so 4294967295 passes and 4294967296 does not.
uint64_t DescriptionReader::unsignedValue(const pugi::xml_node& node, const char* attribute, const std::string& owner,
                                          uint64_t max) const {
    const std::string text = node.attribute(attribute).value();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || end != text.c_str() + text.size() || errno == ERANGE ||
        value > max)
        fail(owner + ": " + attribute + " \"" + text + "\" is not an unsigned integer");
    return value;
}

// An absent attribute and an empty one differ: the first gives nothing, the second an empty list.
// For dependencies that separates "not declared" from "depends on none".
std::optional<std::vector<uint64_t>> DescriptionReader::numberList(const pugi::xml_node& node, const char* attribute,
                                                                   const std::string& owner) const {
    const pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return std::nullopt;
    std::vector<uint64_t> numbers;
    const char* p = a.value();
    while (true) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (*p == '\0') break;
        if (*p < '0' || *p > '9') fail(owner + ": " + attribute + " \"" + a.value() + "\" is no list of numbers");
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(p, &end, 10);
        // A number has to end at a blank or at the end of the text, so "1 2" gives two numbers and
        // "1,2" fails at the comma.
        if (errno == ERANGE || (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r'))
            fail(owner + ": " + attribute + " \"" + a.value() + "\" is no list of numbers");
        numbers.push_back(value);
        p = end;
    }
    return numbers;
}

std::string DescriptionReader::modelIdentifier(const pugi::xml_node& node) const {
    const std::string identifier = node.attribute("modelIdentifier").value();
    if (!isIdentifier(identifier))
        fail(std::string(node.name()) + " modelIdentifier \"" + identifier +
             "\" is not a name of letters, digits and underscores");
    return identifier;
}

// Looks only at the variables' own names, not at aliases.
const ScalarVariable* ModelDescription::find(const std::string& name) const {
    for (const ScalarVariable& variable : variables)
        if (variable.name == name) return &variable;
    return nullptr;
}

// When several variables share a reference, the first in file order is returned.
const ScalarVariable* ModelDescription::byReference(uint32_t valueReference) const {
    for (const ScalarVariable& variable : variables)
        if (variable.valueReference == valueReference) return &variable;
    return nullptr;
}

const UnitDefinition* ModelDescription::unit(const std::string& name) const {
    for (const UnitDefinition& definition : units)
        if (definition.name == name) return &definition;
    return nullptr;
}

const EnumerationType* ModelDescription::enumeration(const std::string& name) const {
    for (const EnumerationType& type : enumerations)
        if (type.name == name) return &type;
    return nullptr;
}

const ScalarVariable* ModelDescription::independent() const {
    for (const ScalarVariable& variable : variables)
        if (variable.causality == "independent") return &variable;
    return nullptr;
}

// Relies on the sizes being set: a scalar derivative and an array of 3 make 4 states.
size_t ModelDescription::stateCount() const {
    size_t n = 0;
    for (size_t derivative : derivatives) n += variables[derivative].size;
    return n;
}

// A written attribute wins unchecked. A ScalarVariable left at its defaults, local and continuous,
// comes out as "calculated".
std::string effectiveInitial(const ScalarVariable& variable, int majorVersion) {
    if (!variable.initial.empty()) return variable.initial;
    const std::string& c = variable.causality;
    const std::string& v = variable.variability;
    if (c == "parameter" || c == "structuralParameter") return "exact";
    if (c == "calculatedParameter") return "calculated";
    if (c == "output" || c == "local") return v == "constant" ? "exact" : "calculated";
    // FMI 3.0 inputs start exact; FMI 2.0 inputs and the independent variable have none.
    if (c == "input" && majorVersion >= 3) return "exact";
    return "";
}

ModelDescription parseModelDescription(const std::string& text, const std::string& source) {
    DescriptionReader reader(source);
    pugi::xml_document document;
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
    if (!version) reader.fail("not an FMI 2.0 or 3.0 FMU: it has no fmiVersion");
    model.fmiVersion = version.value();
    // 3.0 files carry major.minor, with a patch or a suffix on prototypes ("3.0-alpha.2").
    const bool three = model.fmiVersion.size() >= 3 && model.fmiVersion.compare(0, 2, "3.") == 0 &&
                       model.fmiVersion[2] >= '0' && model.fmiVersion[2] <= '9';
    // FMI 2.0 has to match exactly, while "3.0" and "3.1-beta" both count as version 3.
    // majorVersion is set before the reader runs.
    if (model.fmiVersion == "2.0") {
        model.majorVersion = 2;
        readFmi2Description(root, reader, model);
    } else if (three) {
        model.majorVersion = 3;
        readFmi3Description(root, reader, model);
    } else {
        reader.fail("not an FMI 2.0 or 3.0 FMU: fmiVersion is \"" + model.fmiVersion + "\"");
    }
    // Both versions write UnitDefinitions alike; the BaseUnit is optional.
    for (const pugi::xml_node& node : root.child("UnitDefinitions").children("Unit")) {
        UnitDefinition unit;
        unit.name = node.attribute("name").value();
        if (const pugi::xml_node base = node.child("BaseUnit")) {
            unit.hasBaseUnit = true;
            // The order has to match UnitDefinition's exponents, which are filled by index. An
            // exponent left out counts as 0, so a speed has m 1, s -1 and zeros elsewhere.
            static const char* const kExponents[] = {"kg", "m", "s", "A", "K", "mol", "cd", "rad"};
            for (int i = 0; i < 8; ++i) unit.exponents[i] = base.attribute(kExponents[i]).as_int(0);
            unit.factor = reader.optionalReal(base, "factor").value_or(1.0);
            unit.offset = reader.optionalReal(base, "offset").value_or(0.0);
            // A factor of 0 would turn every value into the offset, and no conversion back would
            // exist.
            if (unit.factor == 0) reader.fail("unit " + unit.name + ": a BaseUnit of factor 0");
        }
        model.units.push_back(std::move(unit));
    }
    return model;
}

ModelDescription readModelDescription(const std::string& path) {
    // Binary mode keeps the bytes as they are, so the parser's error offsets fit the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("not an FMU: it has no modelDescription.xml");
    std::ostringstream text;
    text << in.rdbuf();
    return parseModelDescription(text.str(), "modelDescription.xml");
}
