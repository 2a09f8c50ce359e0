// Reading model descriptions: what the simulator takes from them and what it refuses.
#include "simulator/model/model_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

// Reads the description from the FMU's stage directory, so the expected numbers follow the model
// and must change along with it.
TEST(ModelDescriptionReader, TakesWhatTheSimulatorNeedsFromSimpleThermal) {
    const ModelDescription model = readModelDescription(std::string(FMU_STAGE_DIR) + "/modelDescription.xml");
    EXPECT_EQ(model.fmiVersion, "2.0");
    EXPECT_EQ(model.modelName, "simpleThermal");
    EXPECT_TRUE(model.modelExchange.present && model.coSimulation.present);
    EXPECT_EQ(model.coSimulation.modelIdentifier, "simpleThermal");
    EXPECT_TRUE(model.coSimulation.canHandleVariableCommunicationStepSize);
    EXPECT_EQ(model.numberOfEventIndicators, 0u);
    // Defaults are optional values: reading one that the file lacks would be undefined, while the
    // tolerance below shows how an absent one looks.
    EXPECT_EQ(*model.defaultStopTime, 10.0);
    EXPECT_EQ(*model.defaultStepSize, 0.1);
    EXPECT_FALSE(model.defaultTolerance.has_value());
    ASSERT_EQ(model.outputs.size(), 1u);
    // outputs holds positions in variables, counted from 0, and not names or value references.
    EXPECT_EQ(model.variables[model.outputs[0]].name, "y");
    EXPECT_EQ(model.variables[model.outputs[0]].unit, "degC");
    const ScalarVariable* heatCapacity = model.find("heatCapacity");
    ASSERT_NE(heatCapacity, nullptr);
    EXPECT_EQ(heatCapacity->valueReference, 6u);
    // The start value stays the text of the XML, "1.0" and not 1, so it is compared as a string.
    EXPECT_EQ(*heatCapacity->start, "1.0");
    EXPECT_EQ(effectiveInitial(*heatCapacity), "exact");
    // An input has no initial in FMI 2.0, which comes back as an empty string.
    EXPECT_EQ(effectiveInitial(*model.find("u")), "");
    EXPECT_EQ(model.find("nothing"), nullptr);
}

// root is pasted in as the attributes of the root element and body as the elements before
// ModelVariables. A case can thus leave out one attribute, or pass an empty body to have no
// interface, while the rest stays acceptable.
std::string minimal(const std::string& root, const std::string& body = "<CoSimulation modelIdentifier=\"m\"/>") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fmiModelDescription " + root + ">" + body +
           "<ModelVariables><ScalarVariable name=\"v\" valueReference=\"3\"><Integer/></ScalarVariable>"
           "</ModelVariables><ModelStructure/></fmiModelDescription>";
}

// The variable in minimal states neither attribute, so both values are defaults. Variability
// becomes continuous even for an Integer, which is read as Int32.
TEST(ModelDescriptionReader, DefaultsCausalityAndVariability) {
    const ModelDescription model =
        parseModelDescription(minimal("fmiVersion=\"2.0\" modelName=\"m\" guid=\"{1}\""), "md");
    ASSERT_EQ(model.variables.size(), 1u);
    EXPECT_EQ(model.variables[0].causality, "local");
    EXPECT_EQ(model.variables[0].variability, "continuous");
    EXPECT_EQ(model.variables[0].type, VariableType::Int32);
    EXPECT_FALSE(model.modelExchange.present);
}

// message is only a part of the expected text; name is used as a test name and so has no spaces or
// punctuation.
struct BadDescription {
    const char* name;
    std::string text;
    const char* message;
};

void PrintTo(const BadDescription& b, std::ostream* os) { *os << b.name; }

// Exists to tie the parameter type to the TEST_P below; it has no state.
class ModelDescriptionRefused : public ::testing::TestWithParam<BadDescription> {};

TEST_P(ModelDescriptionRefused, WithOneLine) {
    try {
        parseModelDescription(GetParam().text, "modelDescription.xml");
        // Reached only when the parser accepts the text; only a Failure is caught, so an exception
        // of another kind also fails the case.
        FAIL() << "accepted";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

// Versions 1.0 and 4.0 lie on either side of the supported 2.0 and 3.0. The modelIdentifier names
// the model's library file in an FMU, so one with slashes and dots would lead to another
// directory. The last two cases write out the whole document because they need other variables
// than minimal has: a negative reference, and an empty list in which the index 1, counted from 1,
// finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelDescriptionRefused,
    ::testing::Values(
        BadDescription{"NotXml", "<fmiModelDescription", "modelDescription.xml: not well-formed XML"},
        BadDescription{"OtherRoot", "<html/>", "the root element is <html>"},
        BadDescription{"Fmi1", minimal("fmiVersion=\"1.0\" guid=\"{1}\""),
                       "not an FMI 2.0 or 3.0 FMU: fmiVersion is \"1.0\""},
        BadDescription{"Fmi4", minimal("fmiVersion=\"4.0\" guid=\"{1}\""),
                       "not an FMI 2.0 or 3.0 FMU: fmiVersion is \"4.0\""},
        BadDescription{"NoVersion", minimal("guid=\"{1}\""), "it has no fmiVersion"},
        BadDescription{"NoGuid", minimal("fmiVersion=\"2.0\""), "has no guid"},
        BadDescription{"NoInterface", minimal("fmiVersion=\"2.0\" guid=\"{1}\"", ""), "neither <ModelExchange>"},
        BadDescription{"IdentifierWithPath",
                       minimal("fmiVersion=\"2.0\" guid=\"{1}\"", "<ModelExchange modelIdentifier=\"../../x\"/>"),
                       "modelIdentifier \"../../x\" is not a name of letters, digits and underscores"},
        BadDescription{"BadReference",
                       "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"m\"/>"
                       "<ModelVariables><ScalarVariable name=\"v\" valueReference=\"-1\"><Real/></ScalarVariable>"
                       "</ModelVariables></fmiModelDescription>",
                       "ScalarVariable v: valueReference \"-1\" is not an unsigned integer"},
        BadDescription{"BadUnknown",
                       "<fmiModelDescription fmiVersion=\"2.0\" guid=\"g\"><CoSimulation modelIdentifier=\"m\"/>"
                       "<ModelVariables/><ModelStructure><Outputs><Unknown index=\"1\"/></Outputs></ModelStructure>"
                       "</fmiModelDescription>",
                       "Outputs Unknown index 1 names no variable"}),
    [](const ::testing::TestParamInfo<BadDescription>& info) { return std::string(info.param.name); });

}  // namespace
