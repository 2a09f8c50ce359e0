/*
 * Turns a ModelDescription into two reports: aligned plain text from formatInfo and a JSON
 * document from formatInfoJson. Both list the variables in the order variablesForInfo gives and
 * name the states through stateNames. The text report replaces awkward characters with printable
 * before measuring columns, while the JSON report escapes them in jsonString; both rely on
 * utf8Sequence to tell characters from stray bytes. Nothing is kept between calls: the report is
 * built up in a local string and returned.
 */
#include "simulator/cli/info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "simulator/model/numbers.h"

namespace {

// The length of the well-formed UTF-8 sequence of a character beyond ASCII
// at bytes (no overlong form, no surrogate, nothing beyond U+10FFFF), its code
// in *code; 0 when the bytes there are no such sequence.
size_t utf8Sequence(const unsigned char* bytes, size_t available, unsigned long* code) {
    // The lead byte is read before available is looked at, so callers must offer at least one
    // byte.
    const unsigned char lead = bytes[0];
    size_t length = 0;
    unsigned long least = 0;
    // The ranges leave out bytes that can start nothing valid: 0x80 to 0xBF only continue a
    // sequence, 0xC0 and 0xC1 would be overlong, and 0xF5 upwards would pass U+10FFFF. For these
    // length stays 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, *code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, *code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, *code = lead & 0x07, least = 0x10000;
    }
    // Must come before the loop, which would otherwise read past the end when the text stops
    // inside a sequence.
    if (length == 0 || length > available) return 0;
    for (size_t k = 1; k < length; ++k) {
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. A
        // failure here leaves *code half built, so callers may use it only when the result is not
        // 0.
        if ((bytes[k] & 0xC0) != 0x80) return 0;
        *code = (*code << 6) | (bytes[k] & 0x3F);
    }
    // The lead byte alone can't rule these out: E0 80 80 decodes to 0, below the least of 0x800,
    // ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (*code < least || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
    return length;
}

// The control characters: C0, DEL and C1 (U+0080 to U+009F).
bool isControl(unsigned long code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Model texts reach a terminal: no control character may move the cursor or
// break the table, and no byte that is not UTF-8 may start a sequence of the
// terminal's. Controls become spaces, such bytes U+FFFD.
std::string printable(const std::string& text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        unsigned long code = bytes[i];
        // An ASCII byte is its own code already; otherwise utf8Sequence overwrites code with the
        // decoded character.
        const size_t length = code < 0x80 ? 1 : utf8Sequence(bytes + i, text.size() - i, &code);
        if (length == 0) {
            // Only one byte is skipped, so that a good character right after a broken sequence
            // survives: E2 82 41 gives two U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // A C1 control takes two bytes but becomes one space, because i moves on by the whole
        // length.
        if (isControl(code))
            out += ' ';
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

// Characters, not bytes, so that names in UTF-8 keep the columns straight.
size_t width(const std::string& text) {
    // Counts the bytes that are not continuation bytes, so C3 A9 counts as one. Each code point is
    // taken as one column.
    size_t n = 0;
    for (unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

std::string padded(const std::string& text, size_t columns) {
    const size_t w = width(text);
    // Text that is too long is returned uncut. The comparison also keeps the unsigned columns - w
    // from wrapping round to a huge count.
    return w >= columns ? text : text + std::string(columns - w, ' ');
}

// The states in the order of ModelStructure's Derivatives.
std::vector<std::string> stateNames(const ModelDescription& model) {
    std::vector<std::string> names;
    for (size_t derivative : model.derivatives) {
        // Both derivative and derivativeOf are positions in model.variables, not value references,
        // and are used here without a range check. A derivative that names no state still yields
        // an entry, so the count of states stays right.
        const std::optional<size_t>& state = model.variables[derivative].derivativeOf;
        names.push_back(state ? model.variables[*state].name : "der of " + model.variables[derivative].name);
    }
    return names;
}

std::string timeUnit(const ModelDescription& model) {
    // Falls back to seconds both when there is no independent variable and when it has no unit.
    const ScalarVariable* time = model.independent();
    return time != nullptr && !time->unit.empty() ? time->unit : "s";
}

// A start value as JSON: a number, a boolean or, when the text is neither, a string.
std::string jsonStart(const ScalarVariable& variable) {
    // The caller must have checked that a start value is present; formatInfoJson writes null
    // itself otherwise.
    const std::string& text = *variable.start;
    const char* begin = text.c_str();
    char* end = nullptr;
    // The strto functions set errno on a range error but never clear it, so an old ERANGE would
    // make a good number look out of range.
    errno = 0;
    if (variable.isArray()) return jsonString(text);
    if (isFloat(variable.type)) {
        const double value = std::strtod(begin, &end);
        // The whole text must be consumed, so "1.5 m" stays a string. So do "1e999", which
        // overflows, and "nan" or "inf", which parse but have no JSON number.
        if (!text.empty() && end == begin + text.size() && errno != ERANGE && std::isfinite(value))
            return shortestNumber(value);
    } else if (isSignedInteger(variable.type)) {
        const long long value = std::strtoll(begin, &end, 10);
        // The parsed value is written, not the text, since JSON allows no leading zeros or plus
        // sign: "+007" becomes 7.
        if (!text.empty() && end == begin + text.size() && errno != ERANGE) return std::to_string(value);
    } else if (isUnsignedInteger(variable.type)) {
        const unsigned long long value = std::strtoull(begin, &end, 10);
        // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, hence
        // the look at the first character.
        if (!text.empty() && text[0] != '-' && end == begin + text.size() && errno != ERANGE)
            return std::to_string(value);
    } else if (variable.type == VariableType::Boolean) {
        if (text == "true" || text == "1") return "true";
        if (text == "false" || text == "0") return "false";
    }
    return jsonString(text);
}

std::string jsonOptional(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// The test is for presence, not for the value, so a given 0 is written as a number and not as
// null.
std::string jsonOptional(const std::optional<double>& value) { return value ? shortestNumber(*value) : "null"; }

}  // namespace

std::vector<const ScalarVariable*> variablesForInfo(const ModelDescription& model) {
    static const char* const kOrder[] = {"input", "output", "parameter", "calculatedParameter", "local", "independent"};
    const auto rank = [](const ScalarVariable* variable) {
        // A causality not in the list finds the end and gets rank 6, so such variables come last
        // instead of being dropped.
        const auto* found = std::find(std::begin(kOrder), std::end(kOrder), variable->causality);
        return found - std::begin(kOrder);
    };
    // The pointers refer into model.variables, so the list is valid only while the model lives and
    // that vector is unchanged.
    std::vector<const ScalarVariable*> list;
    for (const ScalarVariable& variable : model.variables) list.push_back(&variable);
    // The sort is stable so that variables of equal causality keep the order they have in the
    // model.
    std::stable_sort(list.begin(), list.end(),
                     [&](const ScalarVariable* a, const ScalarVariable* b) { return rank(a) < rank(b); });
    return list;
}

std::string formatInfo(const ModelDescription& model) {
    std::vector<std::pair<std::string, std::string>> head = {
        {"model", model.modelName},
        {"description", model.description},
        {"FMI version", model.fmiVersion},
        {model.majorVersion >= 3 ? "token" : "GUID", model.guid},
    };
    if (!model.version.empty()) head.emplace_back("version", model.version);
    if (!model.generationTool.empty()) head.emplace_back("generation tool", model.generationTool);
    const std::vector<std::string> states = stateNames(model);
    std::string stateList;
    // The closing bracket is added with the count below: states x and v give "2 (x, v)", and no
    // states give a bare "0".
    for (const std::string& name : states) stateList += (stateList.empty() ? " (" : ", ") + name;
    head.emplace_back("continuous states", std::to_string(states.size()) + (states.empty() ? "" : stateList + ")"));
    head.emplace_back("event indicators", std::to_string(model.numberOfEventIndicators));

    std::string out;
    // The longest key, "continuous states", has 17 characters, so 19 columns leave at least two
    // spaces before the value.
    for (const auto& [key, value] : head) out += padded(key, 19) + printable(value) + "\n";

    const auto interface = [&](const char* title, const FmuInterface& fmu) {
        if (!fmu.present) return;
        out += "\n" + std::string(title) + " (modelIdentifier " + printable(fmu.modelIdentifier) + ")\n";
        for (const auto& [name, value] : fmu.flags) out += "  " + padded(name, 40) + value + "\n";
    };
    interface("Model Exchange", model.modelExchange);
    interface("Co-Simulation", model.coSimulation);

    const std::string unit = " " + printable(timeUnit(model));
    out += "\ndefault experiment\n";
    // The suffix follows only a value that is there; "not given" stands without a unit.
    const auto setting = [&](const char* name, const std::optional<double>& value, const std::string& suffix) {
        out += "  " + padded(name, 12) + (value ? shortestNumber(*value) + suffix : "not given") + "\n";
    };
    setting("start time", model.defaultStartTime, unit);
    setting("stop time", model.defaultStopTime, unit);
    setting("step size", model.defaultStepSize, unit);
    setting("tolerance", model.defaultTolerance, "");

    out += "\nvariables (" + std::to_string(model.variables.size()) + ")\n";
    // The titles are the first row of the table, so they count towards the column widths like the
    // data.
    std::vector<std::vector<std::string>> table = {
        {"name", "vr", "causality", "variability", "type", "start", "unit", "description"}};
    for (const ScalarVariable* variable : variablesForInfo(model)) {
        table.push_back({printable(variable->name), std::to_string(variable->valueReference),
                         printable(variable->causality), printable(variable->variability),
                         variable->typeName + (variable->isArray() ? "[" + std::to_string(variable->size) + "]" : ""),
                         printable(variable->start.value_or("")), printable(variable->unit),
                         printable(variable->description)});
    }
    // All rows must be measured before the first is written. The cells went through printable
    // beforehand, so the widths are those of the text as shown.
    std::vector<size_t> widths(table[0].size(), 0);
    for (const auto& row : table)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
    for (const auto& row : table) {
        // With value references 7 and 120 the column is 3 wide and 7 gets two spaces in front. The
        // last column is not padded, and the spaces left by empty cells at the end are trimmed.
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += "  ";
            // Value references line up on the right, as numbers do.
            if (c == 1)
                line += std::string(widths[c] - width(row[c]), ' ') + row[c];
            else
                line += c + 1 == row.size() ? row[c] : padded(row[c], widths[c]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string formatInfoJson(const ModelDescription& model) {
    std::string out = "{\n";
    out += "  \"modelName\": " + jsonString(model.modelName) + ",\n";
    out += "  \"description\": " + jsonOptional(model.description) + ",\n";
    out += "  \"fmiVersion\": " + jsonString(model.fmiVersion) + ",\n";
    // The key itself depends on the FMI major version, so readers of the JSON must expect either
    // name.
    out += std::string("  \"") + (model.majorVersion >= 3 ? "instantiationToken" : "guid") +
           "\": " + jsonString(model.guid) + ",\n";
    out += "  \"version\": " + jsonOptional(model.version) + ",\n";
    out += "  \"generationTool\": " + jsonOptional(model.generationTool) + ",\n";
    out += "  \"numberOfEventIndicators\": " + std::to_string(model.numberOfEventIndicators) + ",\n";
    out += "  \"continuousStates\": [";
    const std::vector<std::string> states = stateNames(model);
    for (size_t i = 0; i < states.size(); ++i) out += (i > 0 ? ", " : "") + jsonString(states[i]);
    out += "],\n";
    // Both outcomes end in a comma, which is valid only because further members always follow.
    // Flag values go out without quotes, so they must already read as JSON values.
    const auto interface = [&](const char* key, const FmuInterface& fmu) {
        out += "  \"" + std::string(key) + "\": ";
        if (!fmu.present) {
            out += "null,\n";
            return;
        }
        out += "{\n    \"modelIdentifier\": " + jsonString(fmu.modelIdentifier);
        // A flag without a value ("none") is null: JSON has no such word.
        for (const auto& [name, value] : fmu.flags)
            out += ",\n    \"" + name + "\": " + (value == "none" ? std::string("null") : value);
        out += "\n  },\n";
    };
    interface("modelExchange", model.modelExchange);
    interface("coSimulation", model.coSimulation);
    // With none of the four settings the whole object is null; with at least one, the object is
    // written and the missing ones are null inside it.
    const bool experiment =
        model.defaultStartTime || model.defaultStopTime || model.defaultStepSize || model.defaultTolerance;
    out += "  \"defaultExperiment\": ";
    if (experiment) {
        out += "{\"startTime\": " + jsonOptional(model.defaultStartTime) +
               ", \"stopTime\": " + jsonOptional(model.defaultStopTime) +
               ", \"stepSize\": " + jsonOptional(model.defaultStepSize) +
               ", \"tolerance\": " + jsonOptional(model.defaultTolerance) + "},\n";
    } else {
        out += "null,\n";
    }
    out += "  \"variables\": [";
    bool first = true;
    for (const ScalarVariable* variable : variablesForInfo(model)) {
        // The separator goes before each element but the first, as JSON forbids a comma after the
        // last.
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"name\": " + jsonString(variable->name) +
               ", \"valueReference\": " + std::to_string(variable->valueReference) +
               ", \"causality\": " + jsonString(variable->causality) +
               ", \"variability\": " + jsonString(variable->variability) +
               ", \"type\": " + jsonString(variable->typeName) +
               (variable->isArray() ? ", \"size\": " + std::to_string(variable->size) : "") +
               ", \"start\": " + (variable->start ? jsonStart(*variable) : "null") +
               ", \"unit\": " + jsonOptional(variable->unit) +
               ", \"description\": " + jsonOptional(variable->description) + "}";
    }
    // If first is still true there were no variables, and the array closes on the same line as
    // "[]".
    out += first ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

// The result includes the quotes and is well-formed UTF-8 whatever bytes come in, so callers can
// join it straight into the document.
std::string jsonString(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char ch = bytes[i];
        if (ch < 0x80) {
            switch (ch) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (isControl(ch)) {
                        out += "\\u00";
                        out += kHex[ch >> 4];
                        out += kHex[ch & 0xF];
                    } else {
                        out += static_cast<char>(ch);
                    }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence passes as it is, but for the C1
        // controls, which some terminals obey.
        unsigned long code = 0;
        const size_t length = utf8Sequence(bytes + i, n - i, &code);
        if (length > 0 && !isControl(code)) {
            out.append(text, i, length);
            i += length;
        } else if (length > 0) {
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
            i += length;
        } else {
            // As in printable, each bad byte gets its own replacement and the scan resumes at the
            // very next byte.
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}
