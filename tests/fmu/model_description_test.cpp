// modelDescription.xml against the library it describes: the GUID, the start
// values, the log categories and the capability flags that are claims about
// the library's behaviour.
#include "simulator/model/model_description.h"

#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "fmu_fixture.h"

namespace {

using ::testing::IsEmpty;

// Checks the FMI 2.0 description as the simulator's own reader returns it, and the library's
// behaviour against that. The model is read once and shared by the tests, while the log categories
// are read from the XML directly. The fixture adds to FmuTest a list of instances and helpers that
// instantiate with the GUID of the description, so a test that uses them also relies on that GUID
// being accepted. Tests then run a claim through the C interface and compare values or the
// categories of the logged lines.
const ModelDescription& description() {
    static const ModelDescription model = readModelDescription(MODEL_DESCRIPTION);
    return model;
}

// The names are copied into strings because the text pugixml points to dies with the local
// document.
std::set<std::string> listedCategories() {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(MODEL_DESCRIPTION));
    std::set<std::string> names;
    for (const pugi::xml_node& category : document.child("fmiModelDescription").child("LogCategories").children())
        names.insert(category.attribute("name").value());
    return names;
}

class ModelDescriptionTest : public FmuTest {
protected:
    fmi2Component instantiateWithDescribedGuid(fmi2Type type, fmi2Boolean loggingOn = fmi2False) {
        fmi2Component c =
            fmu.fmi2Instantiate("described", type, description().guid.c_str(), "", &callbacks, fmi2False, loggingOn);
        if (c != nullptr) owned_.push_back(c);
        return c;
    }

    // This override replaces the base class's TearDown and so has to call it. The instances are
    // freed first, while what the base class set up is still there.
    void TearDown() override {
        for (fmi2Component c : owned_) fmu.fmi2FreeInstance(c);
        FmuTest::TearDown();
    }

    // A co-simulation instance with default parameters, initialised with input u.
    fmi2Component initialisedSlave(double u, double heatCapacity = 1.0) {
        // FMI 2.0 fixes the order: the experiment is set up before Initialization Mode is entered,
        // and the mode is left only after the input has its value. The heat capacity goes in
        // before all of that.
        fmi2Component c = instantiateWithDescribedGuid(fmi2CoSimulation);
        const fmi2ValueReference parameter = 6, input = 1;
        EXPECT_EQ(fmu.fmi2SetReal(c, &parameter, 1, &heatCapacity), fmi2OK);
        EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu.fmi2SetReal(c, &input, 1, &u), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        return c;
    }

    double real(fmi2Component c, fmi2ValueReference vr) {
        double value = NAN;
        EXPECT_EQ(fmu.fmi2GetReal(c, &vr, 1, &value), fmi2OK);
        return value;
    }

private:
    std::vector<fmi2Component> owned_;
};

TEST_F(ModelDescriptionTest, GuidIsTheLibrarysAndInstantiatesBothTypes) {
    EXPECT_EQ(description().guid, SIMPLETHERMAL_GUID);
    EXPECT_NE(instantiateWithDescribedGuid(fmi2ModelExchange), nullptr);
    EXPECT_NE(instantiateWithDescribedGuid(fmi2CoSimulation), nullptr);
}

TEST_F(ModelDescriptionTest, VariablesAreListedInValueReferenceOrder) {
    // The library addresses reals by position: index i of the list is value reference i.
    const std::vector<ScalarVariable>& variables = description().variables;
    ASSERT_EQ(variables.size(), 7u);
    for (size_t i = 0; i < variables.size(); ++i) {
        EXPECT_EQ(variables[i].valueReference, i) << variables[i].name;
        EXPECT_EQ(variables[i].type, VariableType::Float64) << variables[i].name;
    }
    ASSERT_EQ(description().derivatives.size(), 1u);
    // The reader's entry is used as an index from 0, whereas the index attribute in an FMI 2.0
    // ModelStructure counts from 1. The name check would show an entry that is off by one.
    EXPECT_EQ(variables[description().derivatives[0]].name, "der(x)");
}

TEST_F(ModelDescriptionTest, StartValuesAreWhatTheLibraryHoldsInInitializationMode) {
    for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation}) {
        fmi2Component c = instantiateWithDescribedGuid(type);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        size_t compared = 0;
        for (const ScalarVariable& variable : description().variables) {
            // A start value is optional; the count below makes sure that skipping does not leave
            // the loop with nothing to compare.
            if (!variable.start) continue;
            EXPECT_EQ(real(c, variable.valueReference), std::strtod(variable.start->c_str(), nullptr)) << variable.name;
            ++compared;
        }
        EXPECT_EQ(compared, 3u);  // u and the two parameters
    }
}

TEST_F(ModelDescriptionTest, ListsEveryLogCategoryTheLibraryWrites) {
    const std::set<std::string> listed = listedCategories();
    // Errors before an instance exists, warnings of fmi2SetDebugLogging, and traces.
    EXPECT_EQ(fmu.fmi2Instantiate("wrong", fmi2CoSimulation, "{not the guid}", "", &callbacks, fmi2False, fmi2True),
              nullptr);
    fmi2Component c = instantiateWithDescribedGuid(fmi2CoSimulation, fmi2True);
    const fmi2String unknown[] = {"noSuchCategory"};
    // An unknown category gets a warning in the log but still fmi2OK.
    EXPECT_EQ(fmu.fmi2SetDebugLogging(c, fmi2True, 1, unknown), fmi2OK);
    EXPECT_EQ(fmu.fmi2SetDebugLogging(c, fmi2True, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    // When this run is skipped, the three categories asked for below must come from the calls
    // above.
    if (fmu.missing.empty()) {
        // A whole run with every category on, and the errors of refused calls.
        const fmi2ValueReference input = 1, output = 2, time = 0;
        const double value = 1.0;
        const fmi2Integer order = 1;
        EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2True, 1.0), fmi2OK);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu.fmi2SetReal(c, &input, 1, &value), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu.fmi2SetRealInputDerivatives(c, &input, 1, &order, &value), fmi2OK);
        EXPECT_EQ(fmu.fmi2DoStep(c, 0.0, 0.5, fmi2True), fmi2OK);
        double derivative = 0;
        EXPECT_EQ(fmu.fmi2GetRealOutputDerivatives(c, &output, 1, &order, &derivative), fmi2OK);
        // The refused calls come after the successful ones. The instance still takes calls after
        // this error: the zero-length step that follows gets a warning, not an error.
        EXPECT_EQ(fmu.fmi2SetReal(c, &time, 1, &value), fmi2Error);
        EXPECT_EQ(fmu.fmi2DoStep(c, 0.5, 0.0, fmi2True), fmi2Warning);
        fmi2Status status;
        EXPECT_EQ(fmu.fmi2GetStatus(c, fmi2DoStepStatus, &status), fmi2Discard);
        EXPECT_EQ(fmu.fmi2GetDirectionalDerivative(c, nullptr, 0, nullptr, 0, nullptr, nullptr), fmi2Error);
        EXPECT_EQ(fmu.fmi2CancelStep(c), fmi2Error);
        EXPECT_EQ(fmu.fmi2DoStep(c, 0.5, -1.0, fmi2True), fmi2Error);
    }
    std::set<std::string> written;
    for (const LogLine& line : log.lines()) written.insert(line.category);
    // Without this the loop below could pass on an empty or one-sided log.
    EXPECT_TRUE(written.count("error") && written.count("logError") && written.count("logFmiCall"));
    for (const std::string& category : written) EXPECT_TRUE(listed.count(category)) << category << " is not listed";
}

// canInterpolateInputs="false": the input derivatives reach the model, but with
// its Euler solver they change no value a host can read.
TEST_F(ModelDescriptionTest, InputDerivativesChangeNoResult) {
    fmi2Component plain = initialisedSlave(2.0, 4.0);
    fmi2Component extrapolating = initialisedSlave(2.0, 4.0);
    const fmi2ValueReference input = 1;
    // The same input appears twice, once for each order: 3.0 is its first derivative and 5.0 its
    // second.
    const fmi2ValueReference inputs[] = {1, 1};
    const fmi2Integer orders[] = {1, 2};
    const double derivatives[] = {3.0, 5.0};
    const fmi2ValueReference readable[] = {0, 1, 2, 3, 4};
    const fmi2ValueReference output = 2;
    const fmi2Integer first = 1;
    double t = 0.0;
    for (int k = 0; k < 10; ++k) {
        // u rises by 3.0 per unit of time, matching the first derivative: 2.0 at t = 0, 2.75 after
        // the first step of 0.25, 4.25 after the next of 0.5.
        const double u = 2.0 + 3.0 * t;
        const double h = k % 2 == 0 ? 0.25 : 0.5;
        for (fmi2Component c : {plain, extrapolating}) ASSERT_EQ(fmu.fmi2SetReal(c, &input, 1, &u), fmi2OK);
        // Only this instance gets derivatives, between the input and the step, where they would
        // count if the solver made use of them.
        ASSERT_EQ(fmu.fmi2SetRealInputDerivatives(extrapolating, inputs, 2, orders, derivatives), fmi2OK);
        for (fmi2Component c : {plain, extrapolating}) ASSERT_EQ(fmu.fmi2DoStep(c, t, h, fmi2True), fmi2OK);
        t += h;
        double a[5], b[5], da = 0, db = 0;
        ASSERT_EQ(fmu.fmi2GetReal(plain, readable, 5, a), fmi2OK);
        ASSERT_EQ(fmu.fmi2GetReal(extrapolating, readable, 5, b), fmi2OK);
        ASSERT_EQ(fmu.fmi2GetRealOutputDerivatives(plain, &output, 1, &first, &da), fmi2OK);
        ASSERT_EQ(fmu.fmi2GetRealOutputDerivatives(extrapolating, &output, 1, &first, &db), fmi2OK);
        // Equality is exact: the two must reach the same doubles, not only come close.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], b[i]) << "value reference " << i << " after step " << k;
        EXPECT_EQ(da, db) << "output derivative after step " << k;
    }
}

// canBeInstantiatedOnlyOncePerProcess="false": interleaved instances keep their own values.
TEST_F(ModelDescriptionTest, InstancesInOneProcessKeepTheirOwnValues) {
    fmi2Component slow = initialisedSlave(2.0, 4.0);
    fmi2Component fast = initialisedSlave(2.0, 1.0);
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(fmu.fmi2DoStep(slow, k * 0.5, 0.5, fmi2True), fmi2OK);
        ASSERT_EQ(fmu.fmi2DoStep(fast, k * 0.5, 0.5, fmi2True), fmi2OK);
    }
    // Both end at t = 2.0 with y = 20.0 + u * t / C: 21.0 for a heat capacity of 4.0 and 24.0 for
    // 1.0. Values shared between the instances would spoil at least one of the two.
    EXPECT_DOUBLE_EQ(real(slow, 2), 20.0 + 2.0 * 2.0 / 4.0);
    EXPECT_DOUBLE_EQ(real(fast, 2), 20.0 + 2.0 * 2.0 / 1.0);
}

}  // namespace
