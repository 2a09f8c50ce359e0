/*
 * Works out how a value changes between units and types, and puts such changes together. Units are
 * reduced to exponents of base units with a factor and an offset, from which a linear conversion
 * follows or a message saying why there is none. A Conversion has one form, linear, integer map,
 * boolean map or none, and the functions here choose that form, test whether it changes anything,
 * merge two steps into one and write the result as text. They share no state.
 */
#include "simulator/system/conversion.h"

#include <algorithm>
#include <map>

#include "simulator/model/numbers.h"

namespace ssp {

// Looks in the FMU's model first and in the definitions only if the model has no such unit with a
// base unit. A name found in neither keeps `defined` false, so unitConversion() can still compare
// it by name.
UnitInfo unitInfo(const std::string& name, const Definitions* definitions, const ModelDescription* model) {
    UnitInfo info;
    info.name = name;
    if (name.empty()) return info;
    if (model != nullptr) {
        if (const UnitDefinition* unit = model->unit(name); unit != nullptr && unit->hasBaseUnit) {
            info.defined = true;
            std::copy(unit->exponents, unit->exponents + 8, info.exponents);
            info.factor = unit->factor;
            info.offset = unit->offset;
            return info;
        }
    }
    if (definitions != nullptr) {
        if (const Unit* unit = definitions->unit(name)) {
            info.defined = true;
            std::copy(unit->exponents, unit->exponents + 8, info.exponents);
            info.factor = unit->factor;
            info.offset = unit->offset;
        }
    }
    return info;
}

// Returns an empty string on success and otherwise the reason. factor and offset are reset first,
// so they hold the identity whenever no conversion is worked out.
std::string unitConversion(const UnitInfo& from, const UnitInfo& to, double& factor, double& offset) {
    factor = 1.0;
    offset = 0.0;
    if (from.name.empty() || to.name.empty()) return "";
    const bool sameBase = from.defined && to.defined && std::equal(from.exponents, from.exponents + 8, to.exponents);
    // Equal names suffice if either side is undefined. If both are defined with the same base but
    // a different factor or offset, the code goes on to convert between them; with different bases
    // it ends in the error below.
    if (from.name == to.name && (!from.defined || !to.defined || sameBase)) {
        if (!sameBase || (from.factor == to.factor && from.offset == to.offset)) return "";
    }
    if (!from.defined || !to.defined)
        return "the units " + from.name + " and " + to.name + " differ and " + (from.defined ? to.name : from.name) +
               " has no base unit";
    if (!sameBase) return "the units " + from.name + " and " + to.name + " have different base units";
    // SI = fa * a + oa = fb * b + ob, so b = (fa / fb) * a + (oa - ob) / fb.
    factor = from.factor / to.factor;
    // From a unit with factor 1 and offset 273.15 to one with factor 1 and offset 0, this gives
    // 273.15, so 20 becomes 293.15.
    offset = (from.offset - to.offset) / to.factor;
    return "";
}

Conversion::Form formFor(VariableType type) {
    if (isFloat(type)) return Conversion::Form::Linear;
    if (isSignedInteger(type) || isUnsignedInteger(type)) return Conversion::Form::Integer;
    if (type == VariableType::Boolean) return Conversion::Form::Boolean;
    return Conversion::Form::None;
}

// Compares factor and offset exactly, without a tolerance. A map whose entries all lead to
// themselves counts as the identity, as an empty one does.
bool isIdentity(const Conversion& c) {
    switch (c.form) {
        case Conversion::Form::Linear:
            return c.factor == 1.0 && c.offset == 0.0;
        case Conversion::Form::Integer:
            for (const auto& entry : c.integerMap)
                if (entry.first != entry.second) return false;
            return true;
        case Conversion::Form::Boolean:
            for (const auto& entry : c.booleanMap)
                if (entry.first != entry.second) return false;
            return true;
        case Conversion::Form::None:
            return true;
    }
    return true;
}

// Gives the conversion that applies first and then second. The order matters, and a step of form
// None is neutral.
Conversion compose(const Conversion& first, const Conversion& second) {
    if (first.form == Conversion::Form::None) return second;
    if (second.form == Conversion::Form::None) return first;
    Conversion result;
    result.form = second.form;
    if (second.form == Conversion::Form::Linear) {
        result.factor = second.factor * first.factor;
        // With first 2x + 1 and second 3x + 4 this gives factor 6 and offset 3 * 1 + 4 = 7.
        result.offset = second.factor * first.offset + second.offset;
    } else if (second.form == Conversion::Form::Integer) {
        // Every value either map names, sent through both; the rest pass unchanged.
        std::map<int64_t, int64_t> map;
        for (const auto& entry : first.integerMap) map[entry.first] = second.apply(entry.second);
        // emplace leaves existing keys alone, so the first map decides. With 1 -> 2 followed by 2
        // -> 3 and 1 -> 5, the result is 1 -> 3 and 2 -> 3.
        for (const auto& entry : second.integerMap) map.emplace(entry.first, entry.second);
        result.integerMap.assign(map.begin(), map.end());
    } else {
        for (bool value : {false, true}) {
            const bool mapped = second.apply(first.apply(value));
            // Only values that really change are stored, so two negations in a row leave an empty
            // map.
            if (mapped != value) result.booleanMap.emplace_back(value, mapped);
        }
    }
    return result;
}

void describe(Conversion& c, const std::string& units) {
    std::string formula;
    switch (c.form) {
        case Conversion::Form::Linear:
            if (c.factor != 1.0 || c.offset != 0.0) {
                formula = "y = ";
                if (c.factor != 1.0) formula += shortestNumber(c.factor) + " * ";
                formula += "x";
                // The sign is written as an operator and the number without it, giving "y = 2 * x
                // - 5" and not "+ -5".
                if (c.offset != 0.0)
                    formula += (c.offset < 0 ? " - " : " + ") + shortestNumber(c.offset < 0 ? -c.offset : c.offset);
            }
            break;
        case Conversion::Form::Integer:
            for (const auto& entry : c.integerMap) {
                if (entry.first == entry.second) continue;
                formula += (formula.empty() ? "map " : ", ") + std::to_string(entry.first) + " -> " +
                           std::to_string(entry.second);
            }
            break;
        case Conversion::Form::Boolean:
            for (const auto& entry : c.booleanMap)
                formula += std::string(formula.empty() ? "map " : ", ") + (entry.first ? "true" : "false") + " -> " +
                           (entry.second ? "true" : "false");
            break;
        case Conversion::Form::None:
            break;
    }
    // Joins the parts that exist: units alone, formula alone, "units: formula", or an empty text
    // if there is neither.
    c.text = units.empty() ? formula : formula.empty() ? units : units + ": " + formula;
}

}  // namespace ssp
