// The SSD, SSV and SSM readers: XML into the system model of system.h, by
// namespace URI, with the version of each file read from its root.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "simulator/model/failure.h"
#include "simulator/system/system.h"
#include "simulator/system/xml.h"

namespace ssp {

// Searches in list order, so of two units with one name the earlier wins; bindings() relies on
// this when it appends the file's units behind a parameter set's own. The pointer leads into the
// vector and goes stale once units grows. Null means the name is unknown.
const Unit* Definitions::unit(const std::string& name) const {
    for (const Unit& u : units)
        if (u.name == name) return &u;
    return nullptr;
}

// Works like unit(): the first match in list order, or null, and the pointer holds only until
// enumerations is next changed. definitions() uses the null result as its test for a duplicate.
const Enumeration* Definitions::enumeration(const std::string& name) const {
    for (const Enumeration& e : enumerations)
        if (e.name == name) return &e;
    return nullptr;
}

namespace {

// The deepest nesting of systems inside one file.
constexpr size_t kMaxSystemDepth = 64;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Turns XML nodes into model structs by recursive descent. An error throws through fail() and ends
// the read, while a tolerated oddity goes through warn() and reading goes on. The reader keeps
// only a reference to the XmlFile, which must outlive it. system() and bindings() also need
// definitions_ to be set first.
class Reader {
public:
    explicit Reader(const XmlFile& file) : file_(file) {}

    // Puts the node's position in front of the message. Because it is marked noreturn, functions
    // such as boolean(), kind() and version() can end in a call to it without a return value.
    [[noreturn]] void fail(const pugi::xml_node& node, const std::string& what) const {
        throw Failure(file_.where(node) + ": " + what);
    }
    // Collects the message in the XmlFile, although the method is const and the file is held by
    // const reference. parseSsd copies the list into its result at the end.
    void warn(const pugi::xml_node& node, const std::string& what) const {
        file_.warnings.push_back(file_.where(node) + ": " + what);
    }

    // xs:double: digits, sign, point and exponent, or INF, -INF, NaN; finite where asked.
    std::optional<double> number(const pugi::xml_node& node, const char* attribute, bool finite = true) const {
        const pugi::xml_attribute a = node.attribute(attribute);
        // A missing attribute is no error here: the caller chooses the default with value_or or
        // keeps the empty optional. An attribute that is present but blank does fail, through ok.
        if (!a) return std::nullopt;
        const std::string text = trimmed(a.value());
        double value = 0;
        bool ok = !text.empty();
        if (text == "INF" || text == "+INF")
            value = HUGE_VAL;
        else if (text == "-INF")
            value = -HUGE_VAL;
        else if (text == "NaN")
            value = NAN;
        else {
            // The character check comes before strtod because strtod also takes forms that
            // xs:double does not have, such as hexadecimal numbers and "infinity".
            for (char ch : text)
                if (!std::strchr("0123456789+-.eE", ch)) ok = false;
            char* end = nullptr;
            // strtod sets errno on a range error but never clears it, so an old ERANGE would
            // otherwise condemn a good number.
            errno = 0;
            if (ok) value = std::strtod(text.c_str(), &end);
            // The end pointer catches text that passes the character check but is no single
            // number: for "1.5.2" strtod stops after "1.5". ERANGE refuses values beyond a double,
            // such as 1e999.
            ok = ok && end == text.c_str() + text.size() && errno != ERANGE;
        }
        if (!ok || (finite && !std::isfinite(value)))
            fail(node, std::string("<") + node.name() + "> " + attribute + " \"" + a.value() + "\" is not a " +
                           (finite ? "finite " : "") + "number");
        return value;
    }

    // xs:boolean: true, false, 1, 0.
    bool boolean(const pugi::xml_node& node, const char* attribute, bool fallback) const {
        const pugi::xml_attribute a = node.attribute(attribute);
        // The fallback stands in only for a missing attribute. An empty one fails below, as does
        // "True", since the comparison is case-sensitive.
        if (!a) return fallback;
        const std::string text = trimmed(a.value());
        if (text == "true" || text == "1") return true;
        if (text == "false" || text == "0") return false;
        fail(node, std::string("<") + node.name() + "> " + attribute + " \"" + a.value() +
                       "\" is not a boolean (true, false, 1 or 0)");
    }

    // Unlike number(), this treats a missing attribute as an error, so optional integers must be
    // tested for before the call, as definitions() does with the exponents.
    int64_t integer(const pugi::xml_node& node, const char* attribute) const {
        const pugi::xml_attribute a = node.attribute(attribute);
        const std::string text = trimmed(a.value());
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        const bool digits = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
        // The character test lets "12-3" through, but strtoll stops at the second sign and the end
        // pointer shows it. 9223372036854775808, one above the largest 64-bit value, is caught by
        // ERANGE.
        if (!a || !digits || end != text.c_str() + text.size() || errno == ERANGE)
            fail(node, std::string("<") + node.name() + "> " + attribute + " \"" + a.value() +
                           "\" is not an integer of 64 bits");
        return value;
    }

    // Checks presence only. An empty value passes, so callers that need a real name, such as
    // connectors(), system() and component(), test for emptiness themselves.
    std::string required(const pugi::xml_node& node, const char* attribute) const {
        const pugi::xml_attribute a = node.attribute(attribute);
        if (!a) fail(node, std::string("<") + node.name() + "> has no " + attribute);
        return a.value();
    }

    // The root's version: "1.0" for any 1.x, "2.0"; drafts and others refused.
    std::string version(const pugi::xml_node& root) const {
        const std::string text = required(root, "version");
        if (text == "2.0") return text;
        // Only the first three characters are examined, so "1.0.1" and "1.10" both count as 1.0,
        // with a warning. Returning the plain "1.0" lets the rest of the reader compare version_
        // with one string.
        if (text.size() >= 3 && text[0] == '1' && text[1] == '.' && text[2] >= '0' && text[2] <= '9') {
            if (text != "1.0") warn(root, "version \"" + text + "\" is read as SSP 1.0");
            return "1.0";
        }
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test. Drafts get their own message instead of the general one below.
        if (text.rfind("Draft", 0) == 0)
            fail(root, "version \"" + text + "\" is a draft of SSP before 1.0, which this reader does not read");
        fail(root, "version \"" + text + "\" is neither SSP 1.0 nor 2.0");
    }

    // The Units and Enumerations wrappers belong to the namespace of the surrounding format, which
    // the caller passes, while the entries inside are in ssc for all three formats. Results are
    // appended, so the duplicate checks cover several wrappers and whatever `into` already holds.
    void definitions(const pugi::xml_node& owner, Ns wrapperNs, Definitions& into) const {
        for (const pugi::xml_node& units : file_.children(owner, wrapperNs, "Units")) {
            for (const pugi::xml_node& node : file_.children(units, Ns::Ssc, "Unit")) {
                Unit unit;
                unit.name = required(node, "name");
                const pugi::xml_node base = file_.child(node, Ns::Ssc, "BaseUnit");
                if (!base) fail(node, "unit " + unit.name + " has no BaseUnit");
                // The position in this list is the index into unit.exponents, so the order is part
                // of the data layout. An exponent that is not given is left as Unit initialises
                // it.
                static const char* const kExponents[] = {"kg", "m", "s", "A", "K", "mol", "cd", "rad"};
                for (int i = 0; i < 8; ++i)
                    if (base.attribute(kExponents[i])) {
                        const int64_t e = integer(base, kExponents[i]);
                        // The bound is tested on the 64-bit value, before the cast to int could
                        // cut it down.
                        if (e < -1000 || e > 1000)
                            fail(base, std::string("exponent ") + kExponents[i] + " out of range");
                        unit.exponents[i] = static_cast<int>(e);
                    }
                // A BaseUnit without factor and offset has factor 1 and offset 0, so it equals its
                // base units. number() refuses INF and NaN for both here.
                unit.factor = number(base, "factor").value_or(1.0);
                unit.offset = number(base, "offset").value_or(0.0);
                // A factor of 0 would map every value to the same number, and the conversion could
                // not be inverted.
                if (unit.factor == 0) fail(base, "unit " + unit.name + " has factor 0");
                // The lookup has to come before the push: afterwards the unit would find itself,
                // and its name would have been moved away.
                if (into.unit(unit.name)) fail(node, "unit " + unit.name + " is defined twice");
                into.units.push_back(std::move(unit));
            }
        }
        for (const pugi::xml_node& enumerations : file_.children(owner, wrapperNs, "Enumerations")) {
            for (const pugi::xml_node& node : file_.children(enumerations, Ns::Ssc, "Enumeration")) {
                Enumeration enumeration;
                enumeration.name = required(node, "name");
                for (const pugi::xml_node& item : file_.children(node, Ns::Ssc, "Item"))
                    enumeration.items.emplace_back(required(item, "name"), integer(item, "value"));
                if (into.enumeration(enumeration.name))
                    fail(node, "enumeration " + enumeration.name + " is defined twice");
                into.enumerations.push_back(std::move(enumeration));
            }
        }
    }

    // Takes the first child element that is a known ssc type and skips others, such as
    // annotations. The result is empty if there is none, so a connector may have no type. Real and
    // Float64 both become Float64, and Integer and Int32 both become Int32; result.element keeps
    // the name that was written.
    std::optional<ConnectorType> connectorType(const pugi::xml_node& connector) const {
        static const std::pair<const char*, VariableType> kTypes[] = {
            {"Real", VariableType::Float64},    {"Float64", VariableType::Float64},
            {"Float32", VariableType::Float32}, {"Integer", VariableType::Int32},
            {"Int8", VariableType::Int8},       {"UInt8", VariableType::UInt8},
            {"Int16", VariableType::Int16},     {"UInt16", VariableType::UInt16},
            {"Int32", VariableType::Int32},     {"UInt32", VariableType::UInt32},
            {"Int64", VariableType::Int64},     {"UInt64", VariableType::UInt64},
            {"Boolean", VariableType::Boolean}, {"String", VariableType::String},
            {"Binary", VariableType::Binary},   {"Enumeration", VariableType::Int32},
            {"Clock", VariableType::Clock}};
        for (pugi::xml_node child = connector.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            const std::string local = XmlFile::localName(child);
            for (const auto& [name, type] : kTypes) {
                // The local name is compared first, and only a match is checked for its namespace.
                // An element of the same name from another namespace is thus passed over, not read
                // as a type.
                if (local != name || !file_.is(child, Ns::Ssc, name)) continue;
                ConnectorType result;
                result.element = name;
                result.type = type;
                // An enumeration shares Int32 with plain integers, so this flag and the name below
                // are what tells them apart. The name is required but not looked up in the
                // definitions here.
                result.enumeration = local == "Enumeration";
                result.unit = child.attribute("unit").value();
                if (result.enumeration) result.enumerationName = required(child, "name");
                // Names outside this list, such as Float32 or Clock, came with 2.0. In a 1.0 file
                // they only cause a warning and are read normally.
                if (version_ == "1.0" && local != "Real" && local != "Integer" && local != "Boolean" &&
                    local != "String" && local != "Enumeration" && local != "Binary")
                    warn(child, "ssc:" + local + " is SSP 2.0 in a file of version 1.0; read as 2.0");
                return result;
            }
        }
        return std::nullopt;
    }

    Kind kind(const pugi::xml_node& node) const {
        static const std::pair<const char*, Kind> kKinds[] = {{"input", Kind::Input},
                                                              {"output", Kind::Output},
                                                              {"parameter", Kind::Parameter},
                                                              {"calculatedParameter", Kind::CalculatedParameter},
                                                              {"inout", Kind::Inout},
                                                              {"structuralParameter", Kind::StructuralParameter},
                                                              {"constant", Kind::Constant},
                                                              {"local", Kind::Local},
                                                              {"unspecified", Kind::Unspecified}};
        const std::string text = required(node, "kind");
        for (const auto& [name, kind] : kKinds) {
            if (text != name) continue;
            // This compares the numeric order of the enum: every kind declared after Inout counts
            // as new in 2.0. Reordering Kind, or inserting a value before Inout, would change
            // which kinds warn.
            if (version_ == "1.0" && static_cast<int>(kind) > static_cast<int>(Kind::Inout))
                warn(node, "kind \"" + text + "\" is SSP 2.0 in a file of version 1.0; read as 2.0");
            return kind;
        }
        fail(node, "connector " + std::string(node.attribute("name").value()) + ": kind \"" + text +
                       "\" is no SSP connector kind");
    }

    // Reads the connectors of a system or a component; ownerName serves only the messages. The set
    // of names spans all Connectors wrappers of the owner, so a name cannot return in a second
    // wrapper.
    std::vector<Connector> connectors(const pugi::xml_node& owner, const std::string& ownerName) const {
        std::vector<Connector> result;
        std::set<std::string> names;
        for (const pugi::xml_node& wrapper : file_.children(owner, Ns::Ssd, "Connectors")) {
            for (const pugi::xml_node& node : file_.children(wrapper, Ns::Ssd, "Connector")) {
                Connector connector;
                connector.name = required(node, "name");
                if (connector.name.empty()) fail(node, ownerName + ": a connector with an empty name");
                if (!names.insert(connector.name).second)
                    fail(node, ownerName + ": connector " + connector.name + " is declared twice");
                connector.kind = kind(node);
                connector.type = connectorType(node);
                // Only the presence of an ssc:Dimension is recorded. Its size is not read.
                connector.array = static_cast<bool>(file_.child(node, Ns::Ssc, "Dimension"));
                connector.where = file_.where(node);
                result.push_back(std::move(connector));
            }
        }
        return result;
    }

    // Serves both connections and mapping entries. With no transformation child the result keeps
    // its initial state. Unknown elements and names from other namespaces are skipped, and a
    // second transformation is an error because the result has room for one.
    Transformation transformation(const pugi::xml_node& owner) const {
        Transformation result;
        int count = 0;
        for (pugi::xml_node child = owner.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            const std::string local = XmlFile::localName(child);
            Transformation::Type type = Transformation::Type::None;
            if (local == "LinearTransformation")
                type = Transformation::Type::Linear;
            else if (local == "BooleanMappingTransformation")
                type = Transformation::Type::BooleanMapping;
            else if (local == "IntegerMappingTransformation")
                type = Transformation::Type::IntegerMapping;
            else if (local == "EnumerationMappingTransformation")
                type = Transformation::Type::EnumerationMapping;
            // The chain above goes by local name alone, so the namespace is confirmed here, before
            // the child counts towards the limit of one.
            if (type == Transformation::Type::None || !file_.is(child, Ns::Ssc, local.c_str())) continue;
            if (++count > 1) fail(child, "a second transformation on one connection");
            result.type = type;
            result.where = file_.where(child);
            if (type == Transformation::Type::Linear) {
                // The defaults 1 and 0 make a LinearTransformation without attributes the
                // identity.
                result.factor = number(child, "factor").value_or(1.0);
                result.offset = number(child, "offset").value_or(0.0);
                continue;
            }
            // Holds each source in one normal form, so that different spellings of one value
            // collide: "true" and "1" are both stored as "1", and "+5" and "05" both as "5".
            std::set<std::string> sources;
            for (const pugi::xml_node& entry : file_.children(child, Ns::Ssc, "MapEntry")) {
                const std::string source = trimmed(required(entry, "source"));
                // Called only for its check. With source and target both known to be present, the
                // fallbacks given to boolean() below are never used, and the enumeration branch
                // can read its attributes directly.
                required(entry, "target");
                if (type == Transformation::Type::BooleanMapping) {
                    const bool from = boolean(entry, "source", false);
                    result.booleans.emplace_back(from, boolean(entry, "target", false));
                    if (!sources.insert(from ? "1" : "0").second)
                        fail(entry, "the source " + source + " is mapped twice");
                } else if (type == Transformation::Type::IntegerMapping) {
                    const int64_t from = integer(entry, "source");
                    result.integers.emplace_back(from, integer(entry, "target"));
                    if (!sources.insert(std::to_string(from)).second)
                        fail(entry, "the source " + source + " is mapped twice");
                } else {
                    // Enumeration names are kept and compared exactly as written, without
                    // trimming, so "On" and "On " are two sources. The trimmed form appears only
                    // in the message.
                    result.names.emplace_back(entry.attribute("source").value(), entry.attribute("target").value());
                    if (!sources.insert(entry.attribute("source").value()).second)
                        fail(entry, "the source " + source + " is mapped twice");
                }
            }
        }
        return result;
    }

    // Reads a set from the root of an SSV file or from inline ParameterValues in an SSD; the
    // version comes from the set's own element in both cases. Values stay as text beside the name
    // of their type element and are not converted here.
    ParameterSet parameterSet(const pugi::xml_node& node) const {
        ParameterSet set;
        set.version = version(node);
        set.name = node.attribute("name").value();
        definitions(node, Ns::Ssv, set.definitions);
        const pugi::xml_node parameters = file_.child(node, Ns::Ssv, "Parameters");
        if (!parameters) fail(node, "a ParameterSet without ssv:Parameters");
        std::set<std::string> names;
        for (const pugi::xml_node& p : file_.children(parameters, Ns::Ssv, "Parameter")) {
            Parameter parameter;
            parameter.name = required(p, "name");
            parameter.where = file_.where(p);
            if (!names.insert(parameter.name).second) fail(p, "parameter " + parameter.name + " is set twice");
            // The first child element in the ssv namespace is taken as the value and the loop ends
            // there; later ones are not looked at.
            for (pugi::xml_node value = p.first_child(); value; value = value.next_sibling()) {
                if (value.type() != pugi::node_element || file_.ns(value) != Ns::Ssv) continue;
                parameter.element = XmlFile::localName(value);
                // A scalar has its value in an attribute. Otherwise the Value children are joined
                // with single spaces, so children with 1, 2 and 3 give "1 2 3".
                if (const pugi::xml_attribute a = value.attribute("value")) {
                    parameter.value = a.value();
                } else {
                    size_t n = 0;
                    for (const pugi::xml_node& item : file_.children(value, Ns::Ssv, "Value")) {
                        if (n++ > 0) parameter.value += ' ';
                        parameter.value += item.attribute("value").value();
                    }
                    // A String with neither attribute nor Value children is accepted as the empty
                    // string. For other types there would be nothing to read.
                    if (n == 0 && parameter.element != "String")
                        fail(value, "parameter " + parameter.name + " has no value");
                }
                parameter.unit = value.attribute("unit").value();
                break;
            }
            // The element name is set only when the loop found an ssv child, so an empty one means
            // that the parameter has no value element.
            if (parameter.element.empty()) fail(p, "parameter " + parameter.name + " has no value element");
            set.parameters.push_back(std::move(parameter));
        }
        return set;
    }

    ParameterMapping parameterMapping(const pugi::xml_node& node) const {
        ParameterMapping mapping;
        // Called only for its check: a mapping of a draft or unknown version is refused here, and
        // the returned string is not kept.
        version(node);
        definitions(node, Ns::Ssm, mapping.definitions);
        std::set<std::string> targets;
        for (const pugi::xml_node& e : file_.children(node, Ns::Ssm, "MappingEntry")) {
            MappingEntry entry;
            entry.source = required(e, "source");
            entry.target = required(e, "target");
            entry.suppressUnitConversion = boolean(e, "suppressUnitConversion", false);
            entry.transformation = transformation(e);
            entry.where = file_.where(e);
            // Targets must be unique, since two entries for one target would leave its value
            // undecided. A source may repeat, so one parameter can set several targets.
            if (!targets.insert(entry.target).second) fail(e, "two mapping entries set " + entry.target);
            mapping.entries.push_back(std::move(entry));
        }
        return mapping;
    }

    // Tells "no source" (an empty optional) from "an empty source" (a reference with an empty
    // path); the callers' tests for missing content depend on this. sourceBase is examined only
    // when there is a source, and defaults to SSD. The flag in the result is true for component.
    std::optional<SourceReference> sourceOf(const pugi::xml_node& node) const {
        const pugi::xml_attribute source = node.attribute("source");
        if (!source) return std::nullopt;
        const std::string base = node.attribute("sourceBase") ? node.attribute("sourceBase").value() : "SSD";
        if (base != "SSD" && base != "component")
            fail(node, "sourceBase \"" + base + "\" is neither SSD nor component");
        return SourceReference{source.value(), base == "component"};
    }

    // Returns the bindings of a system or component in document order. Each one has either a
    // source or inline values, never both and never neither, and the same holds for its mapping,
    // if it has one. Referenced files are not opened here; only the reference is stored.
    std::vector<ParameterBinding> bindings(const pugi::xml_node& owner) const {
        std::vector<ParameterBinding> result;
        for (const pugi::xml_node& wrapper : file_.children(owner, Ns::Ssd, "ParameterBindings")) {
            for (const pugi::xml_node& node : file_.children(wrapper, Ns::Ssd, "ParameterBinding")) {
                ParameterBinding binding;
                binding.where = file_.where(node);
                binding.prefix = node.attribute("prefix").value();
                const std::string type = node.attribute("type").value();
                if (!type.empty() && type != "application/x-ssp-parameter-set")
                    fail(node, "a parameter binding of type " + type + ", which is not an SSV parameter set");
                binding.source = sourceOf(node);
                const pugi::xml_node values = file_.child(node, Ns::Ssd, "ParameterValues");
                if (values && binding.source) fail(node, "a parameter binding with both a source and inline values");
                if (values) {
                    const pugi::xml_node set = file_.child(values, Ns::Ssv, "ParameterSet");
                    if (!set) fail(values, "ParameterValues without an ssv:ParameterSet");
                    binding.values = parameterSet(set);
                    // Inline values may use units of the surrounding file, so those are appended
                    // behind the set's own. With this order a unit defined in the set hides one of
                    // the same name in the file. It needs definitions_ to be set and already
                    // filled.
                    binding.values->definitions.units.insert(binding.values->definitions.units.end(),
                                                             definitions_->units.begin(), definitions_->units.end());
                } else if (!binding.source) {
                    fail(node, "a parameter binding with neither a source nor inline values");
                }
                // A mapping is optional. Without this element both mapping and mappingSource stay
                // empty.
                if (const pugi::xml_node m = file_.child(node, Ns::Ssd, "ParameterMapping")) {
                    const std::string mappingType = m.attribute("type").value();
                    if (!mappingType.empty() && mappingType != "application/x-ssp-parameter-mapping")
                        fail(m, "a parameter mapping of type " + mappingType + ", which is not SSM");
                    binding.mappingSource = sourceOf(m);
                    const pugi::xml_node inlineMapping = file_.child(m, Ns::Ssm, "ParameterMapping");
                    if (inlineMapping && binding.mappingSource)
                        fail(m, "a parameter mapping with both a source and an inline mapping");
                    if (inlineMapping)
                        binding.mapping = parameterMapping(inlineMapping);
                    else if (!binding.mappingSource)
                        fail(m, "a parameter mapping with neither source nor content");
                }
                result.push_back(std::move(binding));
            }
        }
        return result;
    }

    // The annotation of `type` among the node's ssd:Annotations, or a null node.
    pugi::xml_node annotation(const pugi::xml_node& node, const char* type) const {
        for (const pugi::xml_node& wrapper : file_.children(node, Ns::Ssd, "Annotations"))
            for (const pugi::xml_node& a : file_.children(wrapper, Ns::Ssc, "Annotation"))
                if (std::string(a.attribute("type").value()) == type) return a;
        return {};
    }

    // A step size in an annotation: the first descendant `element` with a
    // positive finite `attribute`. Never required: a bad value is a warning.
    std::optional<double> stepSizeIn(const pugi::xml_node& annotation, const char* element,
                                     const char* attribute) const {
        // annotation() returns a null node when nothing matches, so its result can be passed
        // straight in and simply gives no step size.
        if (!annotation) return std::nullopt;
        // Walks the tree with a stack of its own instead of recursion, so the nesting of an
        // annotation does not use up the call stack.
        std::vector<pugi::xml_node> stack{annotation};
        while (!stack.empty()) {
            const pugi::xml_node node = stack.back();
            stack.pop_back();
            // Only the local name is compared, so the namespace of the annotation's content does
            // not matter.
            if (XmlFile::localName(node) == element && node.attribute(attribute)) {
                const std::string text = trimmed(node.attribute(attribute).value());
                char* end = nullptr;
                const double value = std::strtod(text.c_str(), &end);
                if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value) && value > 0)
                    return value;
                // The first element that carries the attribute decides. If its value is unusable,
                // the search ends with a warning and no later element is tried.
                warn(node, std::string(element) + " " + attribute + " \"" + text + "\" is no step size; ignored");
                return std::nullopt;
            }
            // Children are pushed last to first, so the stack hands them back first to last. That
            // keeps the walk in document order, which "first descendant" depends on.
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
                if (child.type() == pugi::node_element) stack.push_back(child);
        }
        return std::nullopt;
    }

    // Reads one system and, through nestedSystem(), the systems inside it. The whole subtree is
    // built before it returns, and a failure at any depth abandons the file.
    std::shared_ptr<System> system(const pugi::xml_node& node, size_t depth) const {
        // Tested before anything else, so recursion is bounded. The outermost system has depth 0,
        // hence 64 levels below it are accepted and the next one fails.
        if (depth > kMaxSystemDepth) fail(node, "systems nested deeper than " + std::to_string(kMaxSystemDepth));
        auto result = std::make_shared<System>();
        result->name = required(node, "name");
        if (result->name.empty()) fail(node, "a system with an empty name");
        result->where = file_.where(node);
        // All systems of a file refer to the same Definitions, which parseSsd keeps inside the
        // SystemFile. That object has to live as long as its systems are used.
        result->definitions = definitions_;
        result->connectors = connectors(node, "system " + result->name);
        result->bindings = bindings(node);
        if (auto step = stepSizeIn(annotation(node, "org.openmodelica"), "FixedStepMaster", "stepSize")) {
            result->stepSize = step;
            result->stepSizeSource = "org.openmodelica FixedStepMaster stepSize";
        }
        // Components and nested systems share one set of names, because a connection refers to an
        // element by name alone.
        std::set<std::string> names;
        for (const pugi::xml_node& wrapper : file_.children(node, Ns::Ssd, "Elements")) {
            for (pugi::xml_node child = wrapper.first_child(); child; child = child.next_sibling()) {
                if (child.type() != pugi::node_element || file_.ns(child) != Ns::Ssd) continue;
                const std::string local = XmlFile::localName(child);
                // This element is refused loudly, while other unknown elements are skipped below.
                // Skipping it would leave connections to it pointing at nothing.
                if (local == "SignalDictionaryReference")
                    fail(child, "element " + std::string(child.attribute("name").value()) +
                                    ": signal dictionaries are not supported");
                if (local != "Component" && local != "System") continue;
                Element element = local == "System" ? nestedSystem(child, depth) : component(child);
                if (!names.insert(element.name).second)
                    fail(child, "system " + result->name + " has two elements named " + element.name);
                result->elements.push_back(std::move(element));
            }
        }
        for (const pugi::xml_node& wrapper : file_.children(node, Ns::Ssd, "Connections")) {
            for (const pugi::xml_node& c : file_.children(wrapper, Ns::Ssd, "Connection")) {
                Connection connection;
                connection.where = file_.where(c);
                // A missing attribute leaves the optional unset, which in SSP means a connector of
                // this system itself and not of one of its elements. The same goes for endElement.
                // Whether the named elements and connectors exist is not checked here.
                if (c.attribute("startElement")) connection.startElement = c.attribute("startElement").value();
                connection.startConnector = required(c, "startConnector");
                if (c.attribute("endElement")) connection.endElement = c.attribute("endElement").value();
                connection.endConnector = required(c, "endConnector");
                connection.suppressUnitConversion = boolean(c, "suppressUnitConversion", false);
                // Refused and not ignored, because without the indices the connection would be
                // read as one between whole connectors.
                if (c.attribute("startIndices") || c.attribute("endIndices"))
                    fail(c, "connections of array elements (startIndices, endIndices) are not supported");
                connection.transformation = transformation(c);
                result->connections.push_back(std::move(connection));
            }
        }
        return result;
    }

    Element nestedSystem(const pugi::xml_node& node, size_t depth) const {
        Element element;
        element.type = Element::Type::System;
        // This is the one place where depth grows, so each level of nesting counts once towards
        // the limit in system().
        element.system = system(node, depth + 1);
        // Name, connectors and position are copied up so that a nested system can be handled like
        // a component. Its bindings are not copied: they stay in element.system.
        element.name = element.system->name;
        element.connectors = element.system->connectors;
        element.where = element.system->where;
        return element;
    }

    // Reads a component and decides what it stands for: the declared type counts first, then the
    // ending of the source, and a missing source overrides both. The source itself is not opened.
    Element component(const pugi::xml_node& node) const {
        Element element;
        element.name = required(node, "name");
        if (element.name.empty()) fail(node, "a component with an empty name");
        element.where = file_.where(node);
        element.connectors = connectors(node, "component " + element.name);
        element.bindings = bindings(node);
        if (node.attribute("source")) element.source = node.attribute("source").value();
        element.mimeType = node.attribute("type").value();
        const std::string& type = element.mimeType;
        const std::string source = element.source.value_or("");
        // Compares without regard to case, but lowers only the path, so the suffix must be given
        // in lower case. A fragment is cut off first: "Sub.SSP#main" is tested as "Sub.SSP" and
        // matches ".ssp".
        const auto endsWith = [&](const char* suffix) {
            const size_t n = std::strlen(suffix);
            const std::string path = source.substr(0, source.find('#'));
            if (path.size() < n) return false;
            for (size_t i = 0; i < n; ++i)
                if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i]) return false;
            return true;
        };
        // The ending counts only when no type is given, so a declared FMU type wins even over a
        // source ending in ".ssd". Without a type, every other ending is taken as an FMU.
        if (type == "application/x-ssp-definition" || (type.empty() && endsWith(".ssd")))
            element.type = Element::Type::Ssd;
        else if (type == "application/x-ssp-package" || (type.empty() && endsWith(".ssp")))
            element.type = Element::Type::Ssp;
        else if (type.empty() || type == "application/x-fmu-sharedlibrary")
            element.type = Element::Type::Fmu;
        else
            fail(node, "component " + element.name + ": type " + type + " is not supported");
        // No implementation yet: no source in 2.0, and in 1.0 also an empty one.
        if (!element.source || (version_ == "1.0" && element.source->empty()))
            element.type = Element::Type::Placeholder;
        // A missing attribute means "any". One that is present but empty matches no branch and
        // fails.
        const std::string implementation =
            node.attribute("implementation") ? node.attribute("implementation").value() : "any";
        if (implementation == "any")
            element.implementation = Implementation::Any;
        else if (implementation == "ModelExchange")
            element.implementation = Implementation::ModelExchange;
        else if (implementation == "CoSimulation")
            element.implementation = Implementation::CoSimulation;
        else if (implementation == "ScheduledExecution")
            element.implementation = Implementation::ScheduledExecution;
        else
            fail(node, "component " + element.name + ": implementation \"" + implementation +
                           "\" is none of any, ModelExchange, CoSimulation, ScheduledExecution");
        element.stepSizeHint = stepSizeIn(annotation(node, "com.opensimulationplatform"), "StepSizeHint", "value");
        return element;
    }

    const XmlFile& file_;
    // parseSsd replaces this with the file's version. It controls the warnings about 2.0 features
    // in 1.0 files and the rule for empty sources.
    std::string version_ = "2.0";
    // Null until parseSsd sets it. bindings() dereferences it for inline values without a test, so
    // system() must not run before that.
    const Definitions* definitions_ = nullptr;
};

// Runs before any other reading, so that a file of the wrong kind gets one clear message. A right
// name in a wrong namespace is reported with both namespaces, since the element name alone would
// look correct.
void requireRoot(const XmlFile& xml, Ns ns, const char* local, const char* what) {
    const pugi::xml_node root = xml.root();
    if (xml.is(root, ns, local)) return;
    std::string message = xml.where(root) + ": not " + what + ": the root element is <" + root.name() + ">";
    const std::string uri = xml.uri(root);
    if (uri.find("pmsf.net") != std::string::npos)
        message += " in the draft namespace " + uri + ", which neither SSP 1.0 nor 2.0 uses";
    else if (XmlFile::localName(root) == local)
        message += " in the namespace \"" + uri + "\", not " + namespaceUri(ns);
    throw Failure(message);
}

}  // namespace

std::shared_ptr<SystemFile> parseSsd(const std::string& text, const std::string& name) {
    const XmlFile xml(text, name);
    requireRoot(xml, Ns::Ssd, "SystemStructureDescription", "a system structure description");
    auto file = std::make_shared<SystemFile>();
    file->name = name;
    Reader reader(xml);
    const pugi::xml_node root = xml.root();
    file->version = reader.version(root);
    // Both members must be set before reader.system() runs: version_ steers warnings and
    // placeholders, and definitions_ is stored in every system. The pointer leads into the shared
    // SystemFile, so it stays valid after this function returns.
    reader.version_ = file->version;
    reader.definitions_ = &file->definitions;
    file->modelName = reader.required(root, "name");
    // Has to come before the systems are read, because bindings() copies the units as they stand
    // at that moment.
    reader.definitions(root, Ns::Ssd, file->definitions);
    const std::vector<pugi::xml_node> systems = xml.children(root, Ns::Ssd, "System");
    if (systems.size() != 1)
        reader.fail(root, "the description holds " + std::to_string(systems.size()) + " ssd:System elements, not one");
    file->system = reader.system(systems[0], 0);
    if (const pugi::xml_node experiment = xml.child(root, Ns::Ssd, "DefaultExperiment")) {
        file->startTime = reader.number(experiment, "startTime");
        file->stopTime = reader.number(experiment, "stopTime");
        // Compared only when both times are given. Equal times pass, so an experiment of zero
        // length is allowed.
        if (file->startTime && file->stopTime && *file->stopTime < *file->startTime)
            reader.fail(experiment, "the default experiment stops before it starts");
        if (auto step = reader.stepSizeIn(reader.annotation(experiment, "com.opensimulationplatform"),
                                          "FixedStepAlgorithm", "baseStepSize")) {
            // This step size belongs to the file as a whole. One found in a system's own
            // annotation is kept in that System, and no choice between them is made here.
            file->stepSize = step;
            file->stepSizeSource = "com.opensimulationplatform FixedStepAlgorithm baseStepSize";
        }
    }
    // Copied last, because every step above may add warnings and the XmlFile that collects them
    // ends with this function.
    file->warnings = xml.warnings;
    return file;
}

ParameterSet parseSsv(const std::string& text, const std::string& name) {
    const XmlFile xml(text, name);
    requireRoot(xml, Ns::Ssv, "ParameterSet", "a parameter set");
    // The reader keeps its default version_ and a null definitions_ here; parameterSet() uses
    // neither, since it takes the version from its own node.
    return Reader(xml).parameterSet(xml.root());
}

ParameterMapping parseSsm(const std::string& text, const std::string& name) {
    const XmlFile xml(text, name);
    requireRoot(xml, Ns::Ssm, "ParameterMapping", "a parameter mapping");
    // Also runs without definitions_: the mapping's units and enumerations come from its own root.
    return Reader(xml).parameterMapping(xml.root());
}

}  // namespace ssp
