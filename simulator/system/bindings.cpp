// Parameter bindings: every value of every binding (inline or .ssv, its
// prefix, its .ssm mapping) resolved by enumerating the names each system
// and component offers, converted to its target's unit and type, ordered so
// that a higher level, then a later binding, wins; values bound to system
// connectors travel along their connections to the FMU variables.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/system/graph.h"

namespace ssp {

namespace {

// Coarse kinds that decide whether a parameter may be set into a target at all. Widths within a
// kind are not told apart here, so an Int8 parameter gets through to an Int64 variable; the text
// meets the exact type only when apply() parses it.
enum class Family { Float, Integer, Boolean, String, Enumeration, Binary, Other };

// Takes the older unsized names (Real, Integer) as well as the sized ones. A name outside these
// lists becomes Other, which convert() turns into a failure.
Family familyOfElement(const std::string& element) {
    if (element == "Real" || element == "Float64" || element == "Float32") return Family::Float;
    if (element == "Integer" || element == "Int8" || element == "UInt8" || element == "Int16" || element == "UInt16" ||
        element == "Int32" || element == "UInt32" || element == "Int64" || element == "UInt64")
        return Family::Integer;
    if (element == "Boolean") return Family::Boolean;
    if (element == "String") return Family::String;
    if (element == "Enumeration") return Family::Enumeration;
    if (element == "Binary") return Family::Binary;
    return Family::Other;
}

// The enumeration flag is tested before the type, so whatever type an enumeration is held as, its
// values are matched as enumeration items and not as plain numbers.
Family familyOfType(VariableType type, bool enumeration) {
    if (enumeration) return Family::Enumeration;
    if (isFloat(type)) return Family::Float;
    if (isSignedInteger(type) || isUnsignedInteger(type)) return Family::Integer;
    if (type == VariableType::Boolean) return Family::Boolean;
    if (type == VariableType::String) return Family::String;
    if (type == VariableType::Binary) return Family::Binary;
    return Family::Other;
}

// Splits at any run of whitespace; an empty or blank text gives an empty vector, which convert()
// reports as a missing value.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string token; in >> token;) result.push_back(token);
    return result;
}

// Puts tokens back with single spaces between them, so "1   2" comes out of tokens() and joined()
// as "1 2".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];
    return text;
}

// What a value is set into: an FMU variable or a system connector.
struct Target {
    // A component of 0 or more selects the FMU variable at index `variable`; -1 means that `node`
    // holds the system connector instead.
    int component = -1;
    size_t variable = 0;
    int node = -1;
};

// What the conversion of a value needs to know of its target.
struct TargetInfo {
    std::string name;
    VariableType type = VariableType::Float64;
    bool enumeration = false;
    UnitInfo unit;
    // The lists an item name is looked up in. Either may be null, and convert() goes to fmuItems
    // only when items does not have the name.
    const Enumeration* items = nullptr;
    const EnumerationType* fmuItems = nullptr;
};

// One converted value on its way to one target, recorded before it is known whether it wins. A
// value set on a system connector gives one of these for the connector and one for each FMU
// variable it reaches.
struct Application {
    int depth = 0;
    size_t order = 0;
    Target target;
    std::string text;
    std::string name;
    std::string where;
};

// Works in two stages: bind() turns bindings into applications_ by way of convert() and add(),
// then apply() settles which of them win and writes those to the plan. applications_ and order_
// are not reset, so one Binder serves one run().
class Binder {
public:
    Binder(Graph& graph, const UnpackLimits& limits) : graph_(graph), limits_(limits) {}

    void run() {
        for (size_t s = 0; s < graph_.scopes.size(); ++s) {
            const Scope& scope = graph_.scopes[s];
            const System& system = *scope.system;
            const std::string owner =
                "system " + (scope.prefix.empty() ? system.name : scope.prefix.substr(0, scope.prefix.size() - 1));
            // Within a scope the order of these calls matters: the system's own bindings come
            // first and scope.componentBindings after them at the same depth, so on a clash the
            // latter win through their higher order number.
            for (const ParameterBinding& binding : system.bindings) bind(binding, static_cast<int>(s), -1, owner);
            if (scope.componentBindings != nullptr)
                for (const ParameterBinding& binding : *scope.componentBindings)
                    bind(binding, static_cast<int>(s), -1, owner);
            for (size_t e = 0; e < system.elements.size(); ++e) {
                const int c = scope.elementComponent[e];
                // No component here means a nested system, whose bindings are handled when the
                // outer loop reaches its own scope, or an element without an implementation. Only
                // a Placeholder gets a warning for its bindings.
                if (c < 0) {
                    if (system.elements[e].type == Element::Type::Placeholder)
                        for (const ParameterBinding& binding : system.elements[e].bindings)
                            graph_.plan.warnings.push_back(binding.where + ": component " + scope.prefix +
                                                           system.elements[e].name +
                                                           " has no implementation; its binding is ignored");
                    continue;
                }
                for (const ParameterBinding& binding : system.elements[e].bindings)
                    bind(binding, static_cast<int>(s), c, "component " + graph_.plan.components[c].name);
            }
        }
        // Has to wait until every scope is read, because a binding met late may still override one
        // met early.
        apply();
    }

private:
    using Names = std::map<std::string, std::vector<Target>>;

    // Collects the dotted names that can be bound from scope s, going down through nested systems:
    // a connector "in" of s itself is "in", and variable "level" of component "tank" in subsystem
    // "plant" is "plant.tank.level". One name may stand for several targets, hence the vectors.
    void addNames(int s, const std::string& prefix, Names& names) const {
        const Scope& scope = graph_.scopes[s];
        for (const Connector& connector : scope.system->connectors)
            names[prefix + connector.name].push_back(Target{-1, 0, graph_.node(s, -1, connector.name)});
        for (size_t e = 0; e < scope.system->elements.size(); ++e) {
            const Element& element = scope.system->elements[e];
            const std::string inner = prefix + element.name + ".";
            if (scope.elementScope[e] >= 0) {
                addNames(scope.elementScope[e], inner, names);
            } else if (scope.elementComponent[e] >= 0) {
                addComponentNames(scope.elementComponent[e], inner, names);
            } else {
                // An element with neither a scope nor a component still offers its connectors, so
                // a value bound to one can travel on along its connections.
                for (const Connector& connector : element.connectors)
                    names[inner + connector.name].push_back(
                        Target{-1, 0, graph_.node(s, static_cast<int>(e), connector.name)});
            }
        }
    }

    void addComponentNames(int c, const std::string& prefix, Names& names) const {
        const ModelDescription& model = graph_.plan.components[c].model;
        for (size_t v = 0; v < model.variables.size(); ++v)
            names[prefix + model.variables[v].name].push_back(Target{c, v, -1});
        // An alias leads to the same variable index as the main name, so values bound under either
        // name compete for the same entry in apply().
        for (const auto& [alias, v] : model.aliases) names[prefix + alias].push_back(Target{c, v, -1});
    }

    // Builds the name table on first use and keeps it, since several bindings often share a scope.
    // The returned reference stays valid while other tables are added, because a std::map does not
    // move its elements.
    const Names& namesOf(int scope, int component) {
        const auto key = std::make_pair(scope, component);
        auto found = names_.find(key);
        if (found != names_.end()) return found->second;
        Names names;
        if (component >= 0)
            addComponentNames(component, "", names);
        else
            addNames(scope, "", names);
        return names_.emplace(key, std::move(names)).first->second;
    }

    // Reads a file named by a binding from the component's unpacked FMU. The URI is checked before
    // the path is put together; each refusal throws, so the code below a check may rely on it.
    std::string readInside(int component, const SourceReference& source, const std::string& where) const {
        const std::string& uri = source.uri;
        const auto refuse = [&](const std::string& why) { throw Failure(where + ": source \"" + uri + "\" " + why); };
        if (component < 0) refuse("is relative to the component, and a system has no files of its own");
        if (uri.empty() || uri[0] == '/' || uri.find(':') != std::string::npos || uri.find('\\') != std::string::npos)
            refuse("is no relative path inside the FMU");
        // Goes through the URI one path segment at a time and refuses only a segment that is
        // exactly "..": "a/../b" is refused, while "a..b/c" passes. The <= lets the last, possibly
        // empty, segment after a final slash be looked at without reading past the end.
        for (size_t start = 0; start <= uri.size();) {
            const size_t slash = std::min(uri.find('/', start), uri.size());
            if (uri.compare(start, slash - start, "..") == 0 && slash - start == 2) refuse("leaves the FMU");
            start = slash + 1;
        }
        const std::string path = graph_.plan.components[component].unpackedDir + "/" + uri;
        std::ifstream in(path, std::ios::binary);
        if (!in) refuse("names no file of the FMU");
        std::ostringstream text;
        text << in.rdbuf();
        // The limit counts the bytes of the whole file, and a file of exactly maxBytes is still
        // accepted.
        if (text.str().size() > limits_.maxBytes) refuse("is too large");
        return text.str();
    }

    TargetInfo infoOf(const Target& target) const {
        TargetInfo info;
        if (target.component >= 0) {
            const PlanComponent& component = graph_.plan.components[target.component];
            const ScalarVariable& variable = component.model.variables[target.variable];
            info.name = component.name + "." + variable.name;
            info.type = variable.type;
            info.enumeration = variable.typeName == "Enumeration";
            info.unit = unitInfo(variable.unit, nullptr, &component.model);
            info.fmuItems = component.model.enumeration(variable.declaredType);
        } else {
            const Node& node = graph_.nodes[target.node];
            info.name = node.name;
            info.type = node.type;
            info.enumeration = node.enumeration;
            info.unit = node.unit;
            info.items = node.enumerationType;
            info.fmuItems = node.fmuEnumerationType;
            // A connector without a type of its own is treated as Float64, so convert() has a
            // definite type to check against.
            if (!node.typed) info.type = VariableType::Float64;
        }
        return info;
    }

    // The parameter's value as the target's type reads it, in its unit.
    std::string convert(const Parameter& parameter, const Definitions& definitions, const MappingEntry* entry,
                        const TargetInfo& target, const std::string& where) const {
        const Family from = familyOfElement(parameter.element);
        Family to = familyOfType(target.type, target.enumeration);
        const auto fail = [&](const std::string& why) { throw Failure(where + ": " + why); };
        if (from == Family::Other) fail("ssv:" + parameter.element + " is no SSP value type");
        // Kinds must match exactly, with one exception: an Integer parameter may set an
        // enumeration. Its value is then taken as the item's number and goes through the integer
        // code at the end, with no lookup by name.
        if (from != to && !(from == Family::Integer && to == Family::Enumeration))
            fail("a type mismatch: " + parameter.name + " is given as " + parameter.element + ", " + target.name +
                 " is " + (target.enumeration ? std::string("Enumeration") : typeName(target.type)));
        const Transformation* t = entry != nullptr ? &entry->transformation : nullptr;
        // Passes when there is no mapping entry, when its transformation is None, or when it is of
        // the type asked for; otherwise it throws.
        const auto allowed = [&](Transformation::Type type) {
            if (t != nullptr && t->type != Transformation::Type::None && t->type != type)
                fail("the mapping's transformation does not apply to " + parameter.element + " values");
        };
        std::vector<std::string> values = tokens(parameter.value);
        // Strings and binaries leave here untouched, before the check for missing values. Their
        // inner spaces are kept and an empty string counts as a value.
        if (from == Family::String || from == Family::Binary) return parameter.value;
        if (values.empty()) fail(parameter.name + " has no value");
        if (from == Family::Float) {
            allowed(Transformation::Type::Linear);
            double factor = 1.0;
            double offset = 0.0;
            // Without conversion the factor stays 1 and the offset 0, so the value keeps its
            // number. unitConversion() also leaves them so when either side names no unit.
            if (entry == nullptr || !entry->suppressUnitConversion) {
                const std::string why =
                    unitConversion(unitInfo(parameter.unit, &definitions, nullptr), target.unit, factor, offset);
                if (!why.empty()) fail(parameter.name + " for " + target.name + ": " + why);
            }
            for (std::string& value : values) {
                double x = 0;
                // These three spellings are handled apart because the character check below would
                // refuse their letters.
                if (value == "INF" || value == "-INF" || value == "NaN") {
                    x = value == "NaN" ? NAN : value[0] == '-' ? -HUGE_VAL : HUGE_VAL;
                } else {
                    char* end = nullptr;
                    errno = 0;
                    x = std::strtod(value.c_str(), &end);
                    // strtod alone would also take hexadecimal numbers and words such as
                    // "infinity", so the characters are limited first. A number with trailing text
                    // such as "1.5-2" fails the end test, and one too large for a double, such as
                    // 1e400, fails on ERANGE.
                    if (value.find_first_not_of("0123456789+-.eE") != std::string::npos ||
                        end != value.c_str() + value.size() || errno == ERANGE)
                        fail(parameter.name + ": \"" + value + "\" is not a number");
                }
                x = factor * x + offset;
                // The mapping's transformation works on the value already converted to the
                // target's unit. With a unit offset of 273.15 and a transformation of factor 2 and
                // offset 1, 20 becomes 293.15 and then 587.3; the other order would give a
                // different number.
                if (t != nullptr && t->type == Transformation::Type::Linear) x = t->factor * x + t->offset;
                value = shortestNumber(x);
            }
            return joined(values);
        }
        if (from == Family::Boolean) {
            allowed(Transformation::Type::BooleanMapping);
            for (std::string& value : values) {
                if (value != "true" && value != "false" && value != "1" && value != "0")
                    fail(parameter.name + ": \"" + value + "\" is not a boolean (true, false, 1 or 0)");
                bool b = value == "true" || value == "1";
                if (t != nullptr)
                    for (const auto& [source, mapped] : t->booleans)
                        if (source == b) {
                            // b is also what the loop compares with, so the break is needed: with
                            // true -> false and false -> true both listed, going on would turn
                            // true into false and back into true.
                            b = mapped;
                            break;
                        }
                value = b ? "true" : "false";
            }
            return joined(values);
        }
        if (from == Family::Enumeration) {
            // Two transformations fit an enumeration, so allowed(), which knows one type, cannot
            // be used: an EnumerationMapping renames the item before the lookup, and an
            // IntegerMapping changes the number found by it.
            if (t != nullptr && t->type != Transformation::Type::None &&
                t->type != Transformation::Type::EnumerationMapping && t->type != Transformation::Type::IntegerMapping)
                fail("the mapping's transformation does not apply to Enumeration values");
            for (std::string& value : values) {
                if (t != nullptr && t->type == Transformation::Type::EnumerationMapping)
                    for (const auto& [source, mapped] : t->names)
                        if (source == value) {
                            // As with booleans, the loop compares with the value it has just
                            // changed, so it must stop at the first match or a pair of swapped
                            // names would cancel out.
                            value = mapped;
                            break;
                        }
                // A value is an item's name; its number is the target's.
                bool found = false;
                int64_t number = 0;
                if (target.items != nullptr)
                    for (const auto& item : target.items->items)
                        if (item.first == value) found = true, number = item.second;
                // Reached only if the target's own item list is absent or lacks the name. In both
                // searches a name listed twice takes the number of its last entry.
                if (!found && target.fmuItems != nullptr)
                    for (const auto& item : target.fmuItems->items)
                        if (item.first == value) found = true, number = item.second;
                if (!found)
                    fail(parameter.name + ": \"" + value + "\" is no item of " + target.name + "'s enumeration");
                if (t != nullptr && t->type == Transformation::Type::IntegerMapping)
                    for (const auto& [source, mapped] : t->integers)
                        if (source == number) {
                            // Stops at the first match, so a mapped number is not mapped again by
                            // a later entry.
                            number = mapped;
                            break;
                        }
                value = std::to_string(number);
            }
            return joined(values);
        }
        // What is left are Integer parameters, for integer and enumeration targets alike. Without
        // an IntegerMapping their tokens pass on as written and are not parsed here.
        allowed(Transformation::Type::IntegerMapping);
        if (t != nullptr && t->type == Transformation::Type::IntegerMapping)
            for (std::string& value : values) {
                char* end = nullptr;
                errno = 0;
                const long long number = std::strtoll(value.c_str(), &end, 10);
                if (end != value.c_str() + value.size() || errno == ERANGE)
                    fail(parameter.name + ": \"" + value + "\" is not an integer");
                // Numbers that no entry names keep their original text; the first matching entry
                // decides the others.
                for (const auto& [source, mapped] : t->integers)
                    if (source == number) {
                        value = std::to_string(mapped);
                        break;
                    }
            }
        return joined(values);
    }

    // A variable that no start value can ever reach: the same rule as --start-value's.
    static std::string unsettable(const ScalarVariable& variable, int majorVersion) {
        // Returns the reason as text, or an empty string when the variable can be set. An input is
        // let off the test on `initial` but not the one on constant variability; any other
        // variable needs initial exact or approx.
        const std::string initial = effectiveInitial(variable, majorVersion);
        const bool input = variable.causality == "input";
        if (variable.variability == "constant" || variable.causality == "independent" ||
            (!input && initial != "exact" && initial != "approx"))
            return "causality " + variable.causality + ", variability " + variable.variability +
                   (initial.empty() ? "" : ", initial " + initial);
        return "";
    }

    // Takes values written inline before a source file, and likewise for the mapping; with neither
    // values nor source the set is empty and nothing is bound. component is -1 for a system's
    // binding, whose names are then relative to the scope.
    void bind(const ParameterBinding& binding, int scope, int component, const std::string& owner) {
        // A component counts as one level below the system that holds it, so the system's binding
        // for a variable beats the component's own.
        const int depth = graph_.scopes[scope].depth + (component >= 0 ? 1 : 0);
        ParameterSet set;
        if (binding.values) {
            set = *binding.values;
        } else if (binding.source) {
            set = parseSsv(readInside(component, *binding.source, binding.where), binding.source->uri);
        }
        std::optional<ParameterMapping> mapping = binding.mapping;
        if (!mapping && binding.mappingSource)
            mapping =
                parseSsm(readInside(component, *binding.mappingSource, binding.where), binding.mappingSource->uri);
        const Names& names = namesOf(scope, component);
        for (const Parameter& parameter : set.parameters) {
            const std::string name = binding.prefix + parameter.name;
            std::vector<std::pair<std::string, const MappingEntry*>> targets;
            if (mapping) {
                // With a mapping, only names it lists as a source are bound, and one source may
                // feed several targets. The comparison includes the binding's prefix: prefix
                // "tank." and parameter "level" need an entry with source "tank.level". Parameters
                // without an entry are dropped without a warning.
                for (const MappingEntry& entry : mapping->entries)
                    if (entry.source == name) targets.emplace_back(entry.target, &entry);
            } else {
                targets.emplace_back(name, nullptr);
            }
            for (const auto& [targetName, entry] : targets) {
                const std::string where = (entry != nullptr ? entry->where : parameter.where);
                const auto found = names.find(targetName);
                // An unknown name is only a warning, unlike a value that cannot be converted,
                // which throws and ends the resolving.
                if (found == names.end()) {
                    graph_.plan.warnings.push_back(where + ": " + owner + ": the bound name " + targetName +
                                                   " matches no variable or connector; ignored");
                    continue;
                }
                // Conversion is done afresh for each target, since targets sharing a name may
                // differ in type and unit.
                for (const Target& target : found->second) {
                    const TargetInfo info = infoOf(target);
                    const std::string what = where + ": parameter " + targetName;
                    const std::string text = convert(parameter, set.definitions, entry, info, what);
                    add(depth, target, text, targetName, where, set.definitions, parameter.unit);
                }
            }
        }
    }

    void add(int depth, const Target& target, const std::string& text, const std::string& name,
             const std::string& where, const Definitions& definitions, const std::string& unit) {
        // Drawn once per value and target, then shared by everything propagate() derives from it,
        // so a value that spreads from a connector competes as a single binding.
        const size_t order = order_++;
        if (target.component >= 0) {
            const PlanComponent& component = graph_.plan.components[target.component];
            const ScalarVariable& variable = component.model.variables[target.variable];
            const std::string why = unsettable(variable, component.fmiVersion);
            // Thrown while collecting, so naming an unsettable variable fails even if a higher
            // level also binds it.
            if (!why.empty())
                throw Failure(where + ": parameter " + name + ": " + component.name + "." + variable.name +
                              " can never be set (" + why + ")");
            applications_.push_back(Application{depth, order, target, text, name, where});
            return;
        }
        // The connector itself is recorded too, because apply() needs the winning text for the
        // root's connectors.
        applications_.push_back(Application{depth, order, target, text, name, where});
        // A value on a system connector reaches every FMU variable its connections lead to.
        // The value is in the connector's unit, or where it has none, still in the parameter's.
        const Node& node = graph_.nodes[target.node];
        const UnitInfo start = node.unit.name.empty() ? unitInfo(unit, &definitions, nullptr) : node.unit;
        std::vector<int> path;
        // Marks the start node as well, so a loop of connections that leads back to it ends there.
        std::vector<bool> reached(graph_.nodes.size(), false);
        reached[target.node] = true;
        propagate(target.node, path, reached, depth, order, text, name, where, start);
    }

    // Along every connection from the node; each node has one source, so a
    // node reached twice closes a loop of system connectors, which ends there.
    void propagate(int at, std::vector<int>& path, std::vector<bool>& reached, int depth, size_t order,
                   const std::string& text, const std::string& name, const std::string& where, const UnitInfo& unit) {
        // path holds the edges from the first connector to the current node. It grows before the
        // step down and shrinks after it, so the next outgoing edge starts from the same path
        // again; the skip above the push keeps the two in balance.
        for (int e : graph_.nodes[at].outgoing) {
            const int to = graph_.edges[e].to;
            if (reached[to]) continue;
            reached[to] = true;
            path.push_back(e);
            const Node& node = graph_.nodes[to];
            if (node.component >= 0) {
                const ScalarVariable& variable = graph_.plan.components[node.component].model.variables[node.variable];
                // The chain covers the whole path from the first connector, so it is applied to
                // the original text. Applying it to a value already converted at a connector in
                // between would convert twice.
                const Conversion conversion = graph_.chain(path, variable.type, &unit);
                std::vector<std::string> values = tokens(text);
                if (conversion.form == Conversion::Form::Linear) {
                    for (std::string& value : values)
                        value = shortestNumber(conversion.apply(std::strtod(value.c_str(), nullptr)));
                } else if (conversion.form == Conversion::Form::Integer) {
                    for (std::string& value : values)
                        value = std::to_string(
                            conversion.apply(static_cast<int64_t>(std::strtoll(value.c_str(), nullptr, 10))));
                } else if (conversion.form == Conversion::Form::Boolean) {
                    for (std::string& value : values)
                        value = conversion.apply(value == "true" || value == "1") ? "true" : "false";
                }
                const Target target{node.component, node.variable, -1};
                const PlanComponent& component = graph_.plan.components[node.component];
                const std::string why = unsettable(variable, component.fmiVersion);
                if (!why.empty())
                    throw Failure(where + ": parameter " + name + " reaches " + node.name +
                                  ", which can never be set (" + why + ")");
                // With Form::None the original text is passed on and not the joined tokens, which
                // would squeeze the spaces inside a string.
                applications_.push_back(Application{depth, order, target,
                                                    conversion.form == Conversion::Form::None ? text : joined(values),
                                                    name, where});
            } else {
                propagate(to, path, reached, depth, order, text, name, where, unit);
            }
            path.pop_back();
        }
    }

    void apply() {
        // Puts the strongest application last, as later ones overwrite earlier ones below. A value
        // at depth 2 with order 7 comes before one at depth 0 with order 3, so depth 0 wins; at
        // equal depth the higher order wins.
        std::stable_sort(applications_.begin(), applications_.end(), [](const Application& a, const Application& b) {
            return a.depth != b.depth ? a.depth > b.depth : a.order < b.order;
        });
        Plan& plan = graph_.plan;
        std::map<std::pair<int, size_t>, size_t> position;  // FMU variable: its entry in plan.bindings
        // Parallel to bindings: an entry that is overridden is marked false and stays in place, so
        // the indexes kept in position remain right.
        std::vector<bool> live;
        std::vector<PlanBinding> bindings;
        for (const Application& a : applications_) {
            if (a.target.component < 0) {
                // The root's connectors keep the value that wins.
                for (size_t r = 0; r < plan.rootConnectors.size(); ++r)
                    if (graph_.rootNodes[r] == a.target.node) plan.rootConnectors[r].text = a.text;
                continue;
            }
            const auto key = std::make_pair(a.target.component, a.target.variable);
            const auto found = position.find(key);
            if (found != position.end()) live[found->second] = false;
            PlanBinding binding;
            binding.component = static_cast<size_t>(a.target.component);
            binding.variable = a.target.variable;
            binding.text = a.text;
            binding.name = a.name;
            binding.origin = a.where;
            position[key] = bindings.size();
            bindings.push_back(std::move(binding));
            live.push_back(true);
        }
        // Only winners are parsed into typed values, so an overridden text is not checked against
        // the variable's size. The winners keep the order of the sort.
        for (size_t i = 0; i < bindings.size(); ++i) {
            if (!live[i]) continue;
            PlanBinding& binding = bindings[i];
            const PlanComponent& component = plan.components[binding.component];
            const ScalarVariable& variable = component.model.variables[binding.variable];
            // Inputs are set during initialization and structural parameters in configuration;
            // every other causality is set before initialization.
            binding.phase = variable.causality == "structuralParameter" ? Phase::Configuration
                            : variable.causality == "input"             ? Phase::DuringInitialization
                                                                        : Phase::BeforeInitialization;
            try {
                parseValues(variable, binding.text, variable.size, binding.origin + ": parameter " + binding.name,
                            binding.value);
            } catch (const Failure& e) {
                throw Failure(e.what());
            }
            plan.bindings.push_back(std::move(binding));
        }
        for (RootConnector& root : plan.rootConnectors) {
            if (!root.text) continue;
            // A string is one value however many words it has. For other types the number of
            // tokens is the size, "1 2 3" giving 3, and at least 1 so that an empty text is still
            // put to the parser.
            const size_t count = root.type == VariableType::String ? 1 : std::max<size_t>(1, tokens(*root.text).size());
            parseValues(root.type, root.name, *root.text, count, root.origin + ": system connector " + root.name,
                        root.value);
        }
    }

    Graph& graph_;
    const UnpackLimits& limits_;
    // Keyed by scope and component, with component -1 for the names of the system itself.
    std::map<std::pair<int, int>, Names> names_;
    std::vector<Application> applications_;
    size_t order_ = 0;
};

}  // namespace

void resolveBindings(Graph& graph, const UnpackLimits& limits) { Binder(graph, limits).run(); }

}  // namespace ssp
