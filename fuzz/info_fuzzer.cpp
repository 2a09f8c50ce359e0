// `info` on a hostile model description: the text holds no control character
// and no byte that is not UTF-8, so nothing reaches a terminal that could move
// its cursor; the JSON is well-formed, is UTF-8, and gives back every text of
// the model that was UTF-8 as it was; for FMI 3.0 its version and each
// array's size as the model has them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "json_reader.h"
#include "reader_fuzzing.h"
#include "simulator/cli/info.h"
#include "simulator/model/failure.h"
#include "simulator/model/model_description.h"

namespace {

// A text of the model that was UTF-8 comes back from the JSON unchanged.
void checkKept(const std::string& original, const Json& value, const char* what) {
    check(value.type == Json::Type::String || (value.isNull() && original.empty()),
          std::string(what) + " is not a string");
    if (isCleanUtf8(original, false) && value.type == Json::Type::String)
        check(value.string == original, std::string(what) + " changed in the JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ModelDescription model;
    try {
        model = parseModelDescription(text, "modelDescription.xml");
    } catch (const Failure&) {
        return 0;
    }
    const std::string table = formatInfo(model);
    check(isCleanUtf8(table, true), "the text holds a control character or a byte that is not UTF-8");

    const std::string json = formatInfoJson(model);
    check(isCleanUtf8(json, true), "the JSON is not UTF-8 or holds a control character");
    Json document;
    try {
        document = parseJson(json);
    } catch (const std::runtime_error& e) {
        check(false, std::string("the JSON does not parse: ") + e.what());
    }
    checkKept(model.modelName, document["modelName"], "modelName");
    checkKept(model.description, document["description"], "description");
    checkKept(model.guid, document[model.majorVersion >= 3 ? "instantiationToken" : "guid"], "guid");
    const Json& variables = document["variables"];
    const std::vector<const ScalarVariable*> listed = variablesForInfo(model);
    check(variables.items.size() == listed.size(), "a variable missing from the JSON");
    checkKept(model.fmiVersion, document["fmiVersion"], "fmiVersion");
    for (size_t i = 0; i < listed.size(); ++i) {
        const std::vector<std::string>& keys = variables[i].keys;
        const bool sized = std::find(keys.begin(), keys.end(), "size") != keys.end();
        check(sized == listed[i]->isArray(), "an array without its size in the JSON, or a scalar with one");
        if (sized)
            check(variables[i]["size"].type == Json::Type::Number &&
                      variables[i]["size"].number == static_cast<double>(listed[i]->size),
                  "an array's size changed in the JSON");
        checkKept(listed[i]->name, variables[i]["name"], "a variable's name");
        checkKept(listed[i]->description, variables[i]["description"], "a variable's description");
        checkKept(listed[i]->unit, variables[i]["unit"], "a variable's unit");
    }
    return 0;
}
