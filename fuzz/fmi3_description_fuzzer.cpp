// Arbitrary bytes as an FMI 3.0 modelDescription.xml, seeded with 3.0
// descriptions of arrays and structural parameters: a model whose every size
// is the product of its dimensions, whose arrays keep to the limit however a
// structural parameter is set afterwards, and whose start values come back
// from their CSV cells as they went in; or a Failure that names the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "reader_fuzzing.h"
#include "simulator/model/failure.h"
#include "simulator/model/model_description.h"
#include "simulator/model/values.h"

namespace {

// A cell of appendCell read back as a file's reader reads it: without the
// quotes of an array or a String, "" inside a String for one quote.
std::string cellText(const ScalarVariable& variable, const std::string& cell) {
    if (!variable.isArray() && variable.type != VariableType::String) return cell;
    check(cell.size() >= 2 && cell.front() == '"' && cell.back() == '"', "a quoted cell without its quotes");
    std::string text;
    for (size_t i = 1; i + 1 < cell.size(); ++i) {
        text += cell[i];
        if (cell[i] == '"') ++i;
    }
    return text;
}

void checkStartRoundTrip(const ScalarVariable& variable) {
    if (!variable.start || !cellRefusal(variable).empty()) return;
    Values values;
    try {
        parseValues(variable, *variable.start, variable.size, "start", values);
    } catch (const UsageError&) {
        return;  // a start value the simulator refuses when it is used
    }
    std::string cell;
    try {
        appendCell(cell, variable.type, variable.isArray(), values, 0, variable.size);
    } catch (const Failure&) {
        return;  // a String with a line break, which no CSV line holds
    }
    Values back;
    try {
        parseValues(variable, cellText(variable, cell), variable.size, "cell", back);
    } catch (const UsageError& e) {
        check(false, "the cell " + cell + " of " + variable.name + " does not read back: " + e.what());
    }
    for (size_t i = 0; i < variable.size; ++i)
        check(sameValue(variable.type, values, i, back, i),
              "the cell " + cell + " of " + variable.name + " reads back as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ModelDescription model;
    try {
        model = parseModelDescription(text, "modelDescription.xml");
    } catch (const Failure& e) {
        const std::string message = e.what();
        const std::string prefix = "modelDescription.xml: ";
        check(message.rfind(prefix, 0) == 0 && message.size() > prefix.size(), "an error without its source");
        return 0;
    }
    if (model.majorVersion < 3) return 0;
    check(!model.guid.empty(), "an FMI 3.0 FMU without an instantiation token");
    uint64_t total = 0;
    size_t indicators = 0;
    for (const ScalarVariable& variable : model.variables) {
        uint64_t product = 1;
        for (const Dimension& dimension : variable.dimensions) {
            check(dimension.start.has_value() != dimension.valueReference.has_value(),
                  "a dimension with both or neither of start and valueReference");
            if (dimension.start) {
                product *= *dimension.start;
                continue;
            }
            const ScalarVariable* sizer = model.byReference(*dimension.valueReference);
            check(sizer != nullptr && sizer->type == VariableType::UInt64 && !sizer->isArray(),
                  "a dimension sized by no scalar UInt64");
            product *= std::stoull(sizer->start.value_or("0"));
        }
        check(variable.size == product, "a size that is not the product of the dimensions");
        check(variable.size >= 1 && variable.size <= kMaxVariableValues, "an array beyond the readers' limit");
        total += variable.size;
        checkStartRoundTrip(variable);
    }
    check(total <= kMaxVariableValues, "variables beyond the readers' limit together");
    for (size_t position : model.eventIndicators) indicators += model.variables[position].size;
    check(indicators == model.numberOfEventIndicators, "a count of event indicators that is not their sizes' sum");

    // The sizes anew, as a start value of a structural parameter makes them:
    // first as they are, then with each structural parameter at the first byte's value.
    ModelDescription resized = model;
    resizeArrays(resized, "--start-value");
    for (size_t i = 0; i < model.variables.size(); ++i)
        check(resized.variables[i].size == model.variables[i].size, "sizes that change when made anew");
    for (ScalarVariable& variable : resized.variables)
        if (variable.causality == "structuralParameter" && !variable.isArray())
            variable.start = std::to_string(size > 0 ? data[0] * 4099u : 0u);
    try {
        resizeArrays(resized, "--start-value");
    } catch (const Failure& e) {
        check(std::string(e.what()).rfind("--start-value: ", 0) == 0, "a resize error without its source");
        return 0;
    }
    total = 0;
    for (const ScalarVariable& variable : resized.variables) {
        check(variable.size <= kMaxVariableValues, "a resized array beyond the limit");
        total += variable.size;
    }
    check(total <= kMaxVariableValues, "resized variables beyond the limit together");
    return 0;
}
