// `fmu-simulator info`: what a user needs to know of an FMU before running it,
// as text for people and as JSON for scripts.
#ifndef FMU_SIMULATOR_INFO_H
#define FMU_SIMULATOR_INFO_H

#include <string>
#include <vector>

#include "simulator/model/model_description.h"

// The variables in the order info lists them: inputs, outputs, parameters,
// calculated parameters, locals, the independent variable, then any other
// causality; file order within each.
std::vector<const ScalarVariable*> variablesForInfo(const ModelDescription& model);

// Model, interfaces with their capability flags, default experiment and the
// variables table. Control characters from the model description (C0, DEL,
// C1) become spaces, bytes that are not UTF-8 U+FFFD.
std::string formatInfo(const ModelDescription& model);

// The same as one JSON object; absent attributes are null.
std::string formatInfoJson(const ModelDescription& model);

// text as a JSON string literal: quotes, backslashes and control characters
// (C0, DEL, C1) escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string jsonString(const std::string& text);

#endif
