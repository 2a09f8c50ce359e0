// What `info` shows of a model description, as text and as JSON, and the
// model description fields it needs.
#include "simulator/cli/info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures.h"
#include "json_reader.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each call reads the staged FMU's own modelDescription.xml again, so the expected texts and
// numbers of the tests that use it must change together with that file.
ModelDescription simpleThermal() { return readModelDescription(std::string(FMU_STAGE_DIR) + "/modelDescription.xml"); }

// Splits with getline, which drops the newline: "a\n\nb\n" gives "a", "" and "b", so inner blank
// lines stay and a closing newline adds no entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line of the variables table that starts with name.
std::string tableLine(const std::string& text, const std::string& name) {
    // The two spaces of indent and the space after the name are part of the match, so "u" cannot
    // find a row whose name merely begins with u. The whole text is searched and the first match
    // wins; asking for "name" returns the table's header.
    for (const std::string& line : lines(text))
        if (line.rfind("  " + name + " ", 0) == 0) return line;
    return "";
}

// The expected strings include the padding and the closing newline. General labels are padded to
// 19 characters and the flag lines place their value after 42, so a changed column width fails
// here, as does anything appended to a value.
TEST(Info, TextShowsSimpleThermalWithInputsAndOutputsFirst) {
    const std::string text = formatInfo(simpleThermal());
    EXPECT_THAT(text, HasSubstr("model              simpleThermal\n"));
    EXPECT_THAT(text, HasSubstr("description        Lumped thermal capacitor: der(x) = u / heatCapacity, y = x\n"));
    EXPECT_THAT(text, HasSubstr("FMI version        2.0\n"));
    EXPECT_THAT(text, HasSubstr("continuous states  1 (x)\n"));
    EXPECT_THAT(text, HasSubstr("event indicators   0\n"));
    EXPECT_THAT(text, HasSubstr("Model Exchange (modelIdentifier simpleThermal)\n"));
    EXPECT_THAT(text, HasSubstr("Co-Simulation (modelIdentifier simpleThermal)\n"));
    EXPECT_THAT(text, HasSubstr("  canSerializeFMUstate                    true\n"));
    EXPECT_THAT(text, HasSubstr("  maxOutputDerivativeOrder                1\n"));
    EXPECT_THAT(text, HasSubstr("  canInterpolateInputs                    false\n"));
    // One string over four lines also fixes their order and that nothing stands between them. The
    // missing tolerance is written out as "not given", where the JSON has null.
    EXPECT_THAT(text,
                HasSubstr("  start time  0 s\n  stop time   10 s\n  step size   0.1 s\n  tolerance   not given\n"));
    EXPECT_THAT(text, HasSubstr("variables (7)\n"));

    // Collects the first cell of each row below the header. Nothing switches inTable off again, so
    // the table has to be the last part of the text; a line after it would be taken for a
    // variable.
    std::vector<std::string> order;
    bool inTable = false;
    for (const std::string& line : lines(text)) {
        if (line.rfind("  name ", 0) == 0) {
            inTable = true;
            continue;
        }
        // Skips the indent and cuts at the next space: in "  u  1" that space is at index 3, which
        // leaves one character, "u". The line must have at least two characters, since substr
        // throws when its start lies past the end.
        if (inTable) order.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"u", "y", "capacitorInitialTemperature", "heatCapacity", "x", "der(x)",
                                               "time"}));
    const std::string heatCapacity = tableLine(text, "heatCapacity");
    // " +" leaves the column widths open, while "$" requires the description to be the last cell,
    // with no padding after it.
    EXPECT_THAT(
        heatCapacity,
        testing::ContainsRegex("heatCapacity +6 +parameter +fixed +Real +1\\.0 +J/K +Heat capacity of the capacitor$"));
    EXPECT_THAT(tableLine(text, "u"), testing::ContainsRegex("u +1 +input +continuous +Real +0\\.0 +W +Heat flow"));
    // Columns line up: each row starts its causality where the header does.
    const size_t column = tableLine(text, "name").find("causality");
    EXPECT_EQ(tableLine(text, "der(x)").find("local"), column);
    // This is the longest name of the seven, so its row would be the first to shift if the name
    // column were not sized to its widest entry.
    EXPECT_EQ(tableLine(text, "capacitorInitialTemperature").find("parameter"), column);
}

// The expectations go through the parsed tree, so white space in the output is free to change;
// only keys, types and values are fixed.
TEST(Info, JsonOfSimpleThermalIsWellFormedAndComplete) {
    const Json info = parseJson(formatInfoJson(simpleThermal()));
    EXPECT_EQ(info["modelName"].string, "simpleThermal");
    EXPECT_EQ(info["fmiVersion"].string, "2.0");
    EXPECT_EQ(info["numberOfEventIndicators"].number, 0);
    // ASSERT rather than EXPECT, because the next line indexes the first item.
    ASSERT_EQ(info["continuousStates"].items.size(), 1u);
    EXPECT_EQ(info["continuousStates"][0].string, "x");
    const Json& cs = info["coSimulation"];
    EXPECT_EQ(cs["modelIdentifier"].string, "simpleThermal");
    EXPECT_TRUE(cs["canHandleVariableCommunicationStepSize"].boolean);
    EXPECT_TRUE(cs["canSerializeFMUstate"].boolean);
    EXPECT_EQ(cs["maxOutputDerivativeOrder"].number, 1);
    // A flag that belongs to the other interface has no key at all here, which differs from the
    // null given for a value the model leaves out.
    EXPECT_FALSE(cs.has("completedIntegratorStepNotNeeded"));
    EXPECT_TRUE(info["modelExchange"]["completedIntegratorStepNotNeeded"].boolean);
    EXPECT_EQ(info["defaultExperiment"]["stopTime"].number, 10);
    // Compared exactly: the step must be written with enough digits to read back as the same
    // double.
    EXPECT_EQ(info["defaultExperiment"]["stepSize"].number, 0.1);
    EXPECT_TRUE(info["defaultExperiment"]["tolerance"].isNull());

    const Json& variables = info["variables"];
    ASSERT_EQ(variables.items.size(), 7u);
    EXPECT_EQ(variables[0]["name"].string, "u");
    EXPECT_EQ(variables[0]["causality"].string, "input");
    EXPECT_EQ(variables[0]["start"].type, Json::Type::Number);
    EXPECT_EQ(variables[1]["name"].string, "y");
    EXPECT_TRUE(variables[1]["start"].isNull());
    EXPECT_EQ(variables[3]["name"].string, "heatCapacity");
    // The value reference is the model's own number, 6, and not the variable's position in the
    // array, 3.
    EXPECT_EQ(variables[3]["valueReference"].number, 6);
    EXPECT_EQ(variables[3]["start"].number, 1.0);
    EXPECT_EQ(variables[3]["unit"].string, "J/K");
    EXPECT_EQ(variables[3]["type"].string, "Real");
    EXPECT_EQ(variables[6]["name"].string, "time");
}

// A model description that reaches what simpleThermal does not: absent flags
// and experiment, declared types, enumerations, odd texts.
const char kOddModel[] = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<fmiModelDescription fmiVersion="2.0" modelName="odd &quot;one&quot;" guid="{g}"
    description="tab&#9;new&#10;line \ back \\ and &#x1b;[31m°C">
  <ModelExchange modelIdentifier="odd" canGetAndSetFMUstate="1"/>
  <TypeDefinitions>
    <SimpleType name="Temperature"><Real unit="K"/></SimpleType>
    <SimpleType name="Mode"><Enumeration><Item name="a" value="1"/></Enumeration></SimpleType>
  </TypeDefinitions>
  <ModelVariables>
    <ScalarVariable name="T" valueReference="1" causality="output"><Real declaredType="Temperature"/></ScalarVariable>
    <ScalarVariable name="der(T)" valueReference="2"><Real derivative="1" unit="K/s"/></ScalarVariable>
    <ScalarVariable name="mode" valueReference="3" causality="parameter" variability="fixed">
      <Enumeration declaredType="Mode" start="1"/></ScalarVariable>
    <ScalarVariable name="on" valueReference="4" causality="input" variability="discrete">
      <Boolean start="true"/></ScalarVariable>
    <ScalarVariable name="label" valueReference="5" causality="parameter" variability="fixed">
      <String start="say &quot;hi&quot;"/></ScalarVariable>
    <ScalarVariable name="n" valueReference="6" causality="parameter" variability="fixed">
      <Integer start="not a number"/></ScalarVariable>
  </ModelVariables>
  <ModelStructure>
    <Outputs><Unknown index="1"/></Outputs>
    <Derivatives><Unknown index="2"/></Derivatives>
  </ModelStructure>
</fmiModelDescription>)xml";

TEST(Info, ReadsFlagsTypesAndDerivativesWithFmiDefaults) {
    const ModelDescription model = parseModelDescription(kOddModel, "md");
    // The attribute is written "1" in the XML, which counts as true just as "true" does.
    EXPECT_TRUE(model.modelExchange.canGetAndSetFMUstate);
    EXPECT_FALSE(model.modelExchange.canSerializeFMUstate);
    // The field is the inverse of the XML attribute completedIntegratorStepNotNeeded: absent means
    // false there, and so true here.
    EXPECT_TRUE(model.modelExchange.needsCompletedIntegratorStep);
    EXPECT_FALSE(model.coSimulation.present);
    // T has no unit of its own; K comes from its declared type Temperature. der(T) below states
    // its unit itself.
    EXPECT_EQ(model.find("T")->unit, "K");
    EXPECT_EQ(model.find("der(T)")->unit, "K/s");
    // The XML counts variables from 1 and the field from 0, so derivative="1" becomes 0, the
    // position of T in the file.
    EXPECT_EQ(model.find("der(T)")->derivativeOf, std::optional<size_t>(0));
    // An enumeration is handled as a 32-bit integer, and typeName keeps the name the user is
    // shown.
    EXPECT_EQ(model.find("mode")->typeName, "Enumeration");
    EXPECT_EQ(model.find("mode")->type, VariableType::Int32);
    EXPECT_EQ(model.independent(), nullptr);
}

TEST(Info, OddTextsNeitherBreakTheTextNorTheJson) {
    const ModelDescription model = parseModelDescription(kOddModel, "md");
    const std::string text = formatInfo(model);
    // The cast is needed where char is signed: the bytes of the degree sign would be negative
    // there and count as control characters. A failure prints the code, as the character itself
    // may not be visible.
    for (char ch : text) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << int(ch);
    // Tab, newline and escape each become one space, hence two spaces after "and": the one in the
    // text and the one for the escape. Backslashes pass unchanged, one as one and two as two.
    EXPECT_THAT(text, HasSubstr("description        tab new line \\ back \\\\ and  [31m°C\n"));
    EXPECT_THAT(text, HasSubstr("continuous states  1 (T)\n"));
    EXPECT_THAT(text, HasSubstr("  start time  not given\n"));
    EXPECT_THAT(text, Not(HasSubstr("Co-Simulation")));

    const Json info = parseJson(formatInfoJson(model));
    EXPECT_EQ(info["modelName"].string, "odd \"one\"");
    // Unlike the text, the JSON loses nothing: the control characters are escaped in it and come
    // back from the reader as they were.
    EXPECT_EQ(info["description"].string, "tab\tnew\nline \\ back \\\\ and \x1b[31m°C");
    EXPECT_TRUE(info["coSimulation"].isNull());
    EXPECT_TRUE(info["defaultExperiment"].isNull());
    EXPECT_TRUE(info["version"].isNull());
    const Json& variables = info["variables"];
    // Inputs, then outputs, then parameters in file order, then locals.
    std::vector<std::string> names;
    for (const Json& variable : variables.items) names.push_back(variable["name"].string);
    // The file has T, der(T), mode, on, label, n. der(T) names no causality, which defaults to
    // local, so it moves to the end.
    EXPECT_EQ(names, (std::vector<std::string>{"on", "T", "mode", "label", "n", "der(T)"}));
    // A start value keeps the type of its variable: a JSON boolean here, a number for the
    // enumeration and a string for label.
    EXPECT_EQ(variables[0]["start"].type, Json::Type::Boolean);
    EXPECT_TRUE(variables[0]["start"].boolean);
    EXPECT_EQ(variables[1]["unit"].string, "K");
    EXPECT_EQ(variables[2]["start"].number, 1);
    EXPECT_EQ(variables[2]["type"].string, "Enumeration");
    EXPECT_EQ(variables[3]["start"].string, "say \"hi\"");
    EXPECT_EQ(variables[4]["start"].string, "not a number");  // kept as written rather than dropped
}

// FMI 3.0's flags in JSON: a co-simulation without a fixed internal step has
// null there, one with it its exact value, as the text shows it too.
TEST(Info, Fmi3FlagsAreJsonWithTheFixedStepExactOrNull) {
    const std::string text = readFile(std::string(TEST_FMUS_DIR) + "/testTypes3.xml");
    const ModelDescription none = parseModelDescription(text, "md");
    EXPECT_TRUE(parseJson(formatInfoJson(none))["coSimulation"]["fixedInternalStepSize"].isNull());
    std::string stepped = text;
    const std::string flag = "canHandleVariableCommunicationStepSize=\"true\"";
    // Adds the step as a further attribute right after the flag. The flag must occur in the file
    // exactly as spelled above, or find returns npos and replace throws.
    stepped.replace(stepped.find(flag), flag.size(), flag + " fixedInternalStepSize=\"1e-9\"");
    const ModelDescription model = parseModelDescription(stepped, "md");
    EXPECT_EQ(parseJson(formatInfoJson(model))["coSimulation"]["fixedInternalStepSize"].number, 1e-9);
    EXPECT_THAT(formatInfo(model), HasSubstr("fixedInternalStepSize                   1e-09\n"));
}

// A terminal shown the text obeys no control character, C1 included, and
// meets no byte that could begin a sequence of its own.
TEST(Info, TextReplacesControlCharactersAndBytesThatAreNotUtf8) {
    struct Case {
        std::string description;
        std::string shown;
    };
    ModelDescription model = parseModelDescription(kOddModel, "md");
    for (const Case& c : {
             // The replacement is one space for each control character, not for each byte: U+009B
             // takes two bytes in UTF-8 and gives one space. A byte that belongs to no valid
             // sequence gives one U+FFFD of its own, so the two bytes of the cut-off euro sign
             // give two.
             Case{"clear\x1b[2J\x7f", "clear [2J "},
             Case{"csi\u009B31m next\u0085line", "csi 31m next line"},
             Case{"\u00B0C \u20AC", "\u00B0C \u20AC"},
             Case{"raw\x9Bm \xFF\xC0\xAF", "raw\uFFFDm \uFFFD\uFFFD\uFFFD"},
             Case{"cut\xE2\x82", "cut\uFFFD\uFFFD"},
         }) {
        // Set on the parsed model, so that these bytes reach formatInfo without passing through
        // the XML reader.
        model.description = c.description;
        EXPECT_THAT(formatInfo(model), HasSubstr("description        " + c.shown + "\n"));
    }
}

TEST(Info, JsonStringsEscapeWhatJsonForbidsAndReplaceWhatIsNotUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    for (const Case& c : {
             Case{"plain", "\"plain\""},
             Case{"q\"b\\s/", "\"q\\\"b\\\\s/\""},
             Case{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
             Case{"csi\u009B31m \u0085", "\"csi\\u009b31m \\u0085\""},  // C1 controls
             Case{std::string("nul\0!", 5), "\"nul\\u0000!\""},
             Case{"\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC2\xB0 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
             Case{"\xC0\x80", "\"\\ufffd\\ufffd\""},                        // overlong NUL
             Case{"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
             Case{"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
             Case{"end\xE2\x82", "\"end\\ufffd\\ufffd\""},                  // cut short
             Case{"\xFF", "\"\\ufffd\""},
         }) {
        EXPECT_EQ(jsonString(c.text), c.json);
        // A second check that does not rest on the spelling expected above: the reader must accept
        // the result.
        EXPECT_NO_THROW(parseJson(jsonString(c.text)));
    }
}

}  // namespace
