// The FMI 3.0 modelDescription.xml against the library it describes: the
// instantiation token, the variables and their start values, the counts of
// states and event indicators, the log categories and the capability flags
// that are claims about the library's behaviour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

namespace {

// Reads the XML and loads the library a single time each, on first use, and lets the tests share
// both; what a test owns itself is its log and its instances. The fixture's helpers create
// instances with the token taken from the XML, record them for TearDown and wrap single reads,
// writes and steps. A test then looks up a claim in the XML and makes the library act on it. The
// document is static next to its root because a pugixml node is only a handle into the document
// that holds it.
const pugi::xml_node& description() {
    static pugi::xml_document document;
    static const pugi::xml_node root = [] {
        EXPECT_TRUE(document.load_file(MODEL_DESCRIPTION3)) << MODEL_DESCRIPTION3;
        return document.child("fmiModelDescription");
    }();
    return root;
}

// pugixml answers a missing element or attribute with an empty handle, so a flag that is not
// written reads as false. A test that asserts false therefore passes for an absent flag too.
bool flag(const char* interface, const char* name) {
    return description().child(interface).attribute(name).as_bool(false);
}

// The static's initialiser runs the load once for the process, so a failure is reported in the
// test that gets here first, not in each one.
Fmi3Library& library() {
    static Fmi3Library fmu;
    static const bool loaded = [] {
        std::string error;
        const bool ok = fmu.load(SIMPLETHERMAL3_SO, &error, true);
        EXPECT_TRUE(ok) << error;
        return ok;
    }();
    (void)loaded;
    return fmu;
}

// The log is passed to the instances as their environment and has to outlive them. It does, as
// TearDown frees them before the fixture's members are destroyed. Freeing there also covers a test
// that an ASSERT ended early.
class ModelDescription3Test : public ::testing::Test {
protected:
    Fmi3Library& fmu = library();
    LogRecorder log;

    void TearDown() override {
        for (fmi3Instance c : owned_) fmu.fmi3FreeInstance(c);
    }

    const char* token() const { return description().attribute("instantiationToken").value(); }

    fmi3Instance modelExchange(bool loggingOn = false, const char* token = nullptr) {
        return keep(fmu.fmi3InstantiateModelExchange("described", token ? token : this->token(), nullptr, false,
                                                     loggingOn, &log, LogRecorder::logMessage3));
    }
    fmi3Instance coSimulation(bool loggingOn = false, bool eventModeUsed = false, const char* token = nullptr) {
        return keep(fmu.fmi3InstantiateCoSimulation("described", token ? token : this->token(), nullptr, false,
                                                    loggingOn, eventModeUsed, false, nullptr, 0, &log,
                                                    LogRecorder::logMessage3, nullptr));
    }

    // A co-simulation instance with heatCapacity set, initialised with input u.
    fmi3Instance initialisedSlave(double u, double heatCapacity = 1.0) {
        // The checks are EXPECTs since an ASSERT returns without a value and would not compile in
        // a function that returns an instance.
        fmi3Instance c = coSimulation();
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(set(c, 6, heatCapacity), fmi3OK);
        EXPECT_EQ(fmu.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0), fmi3OK);
        EXPECT_EQ(set(c, 1, u), fmi3OK);
        EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        return c;
    }

    fmi3Status set(fmi3Instance c, fmi3ValueReference vr, double value) {
        return fmu.fmi3SetFloat64(c, &vr, 1, &value, 1);
    }
    double get(fmi3Instance c, fmi3ValueReference vr) {
        // NaN compares unequal to everything, itself included, so a read that wrote nothing cannot
        // match an expected value.
        double value = NAN;
        EXPECT_EQ(fmu.fmi3GetFloat64(c, &vr, 1, &value, 1), fmi3OK) << "value reference " << vr;
        return value;
    }
    fmi3Status step(fmi3Instance c, double t, double h) {
        bool eventHandlingNeeded = true, terminateSimulation = true, earlyReturn = true;
        double lastSuccessfulTime = NAN;
        return fmu.fmi3DoStep(c, t, h, true, &eventHandlingNeeded, &terminateSimulation, &earlyReturn,
                              &lastSuccessfulTime);
    }

private:
    // A refused instantiation gives NULL, which is returned for the test to check but not stored,
    // so TearDown has only real instances to free.
    fmi3Instance keep(fmi3Instance c) {
        if (c != nullptr) owned_.push_back(c);
        return c;
    }
    std::vector<fmi3Instance> owned_;
};

TEST_F(ModelDescription3Test, TokenIsTheLibrarysGuidAndInstantiatesBothInterfaces) {
    EXPECT_STREQ(token(), SIMPLETHERMAL_GUID);
    EXPECT_NE(modelExchange(), nullptr);
    EXPECT_NE(coSimulation(), nullptr);
    EXPECT_EQ(modelExchange(false, "{not the token}"), nullptr);
    EXPECT_EQ(coSimulation(false, false, "{not the token}"), nullptr);
    // No ScheduledExecution element, so no such instance.
    EXPECT_TRUE(description().child("ScheduledExecution").empty());
    EXPECT_EQ(fmu.fmi3InstantiateScheduledExecution("described", token(), nullptr, false, false, &log,
                                                    LogRecorder::logMessage3, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(ModelDescription3Test, VariablesAreTheLibrarysByValueReference) {
    // The library addresses values by position: value reference i is the i-th Float64.
    std::vector<pugi::xml_node> variables;
    for (const pugi::xml_node& variable : description().child("ModelVariables").children()) {
        EXPECT_STREQ(variable.name(), "Float64") << variable.attribute("name").value();
        variables.push_back(variable);
    }
    ASSERT_EQ(variables.size(), 7u);
    // Position and reference being equal is what lets the lookups below use a reference as an
    // index into variables.
    for (size_t i = 0; i < variables.size(); ++i)
        EXPECT_EQ(variables[i].attribute("valueReference").as_uint(), i) << variables[i].attribute("name").value();

    // One state, no event indicator, as the library counts them.
    const pugi::xml_node structure = description().child("ModelStructure");
    size_t states = 0, indicators = 0;
    for (const pugi::xml_node& entry : structure.children("ContinuousStateDerivative")) {
        ++states;
        // The entry names the derivative, whose own derivative attribute names the state it
        // belongs to. at() throws on a reference outside the list, which fails the test instead of
        // reading past the end.
        const pugi::xml_node derivative = variables.at(entry.attribute("valueReference").as_uint());
        EXPECT_STREQ(derivative.attribute("name").value(), "der(x)");
        EXPECT_STREQ(variables.at(derivative.attribute("derivative").as_uint()).attribute("name").value(), "x");
    }
    for (const pugi::xml_node& entry : structure.children("EventIndicator")) {
        (void)entry;
        ++indicators;
    }
    fmi3Instance c = modelExchange();
    ASSERT_NE(c, nullptr);
    size_t count = 99;
    EXPECT_EQ(fmu.fmi3GetNumberOfContinuousStates(c, &count), fmi3OK);
    EXPECT_EQ(count, states);
    EXPECT_EQ(fmu.fmi3GetNumberOfEventIndicators(c, &count), fmi3OK);
    EXPECT_EQ(count, indicators);
}

TEST_F(ModelDescription3Test, StartValuesAreWhatTheLibraryHoldsBeforeAndInInitializationMode) {
    for (bool cs : {false, true}) {
        fmi3Instance c = cs ? coSimulation() : modelExchange();
        ASSERT_NE(c, nullptr);
        // One instance goes through both rounds, so false must come first: it reads the values
        // before the mode is entered.
        for (bool initializing : {false, true}) {
            if (initializing) {
                ASSERT_EQ(fmu.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0), fmi3OK);
            }
            size_t compared = 0;
            for (const pugi::xml_node& variable : description().child("ModelVariables").children()) {
                if (!variable.attribute("start")) continue;
                EXPECT_EQ(get(c, variable.attribute("valueReference").as_uint()),
                          std::strtod(variable.attribute("start").value(), nullptr))
                    << variable.attribute("name").value() << (initializing ? " in" : " before")
                    << " Initialization Mode";
                ++compared;
            }
            // Guards against a loop that compared nothing, which would pass if the start
            // attributes were gone.
            EXPECT_EQ(compared, 3u);  // u and the two parameters
        }
    }
}

TEST_F(ModelDescription3Test, ListsEveryLogCategoryTheLibraryWrites) {
    std::set<std::string> listed;
    for (const pugi::xml_node& category : description().child("LogCategories").children())
        listed.insert(category.attribute("name").value());
    // A refused instantiation, a refused category, refused calls and a whole
    // traced run.
    EXPECT_EQ(coSimulation(true, false, "{not the token}"), nullptr);
    fmi3Instance c = coSimulation(true);
    ASSERT_NE(c, nullptr);
    const fmi3String unknown[] = {"noSuchCategory"};
    EXPECT_EQ(fmu.fmi3SetDebugLogging(c, true, 1, unknown), fmi3Error);
    // Reset takes the instance back to where it was after instantiation, so a whole run can start
    // whatever state the refused call left behind.
    EXPECT_EQ(fmu.fmi3Reset(c), fmi3OK);
    // No categories named means all of them, so the run below logs as much as it can.
    EXPECT_EQ(fmu.fmi3SetDebugLogging(c, true, 0, nullptr), fmi3OK);
    EXPECT_EQ(fmu.fmi3EnterInitializationMode(c, true, 1e-6, 0.0, true, 1.0), fmi3OK);
    EXPECT_EQ(set(c, 1, 1.0), fmi3OK);
    EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    EXPECT_EQ(step(c, 0.0, 0.5), fmi3OK);
    const fmi3ValueReference output = 2;
    const fmi3Int32 order = 1;
    double derivative = NAN;
    EXPECT_EQ(fmu.fmi3GetOutputDerivatives(c, &output, 1, &order, &derivative, 1), fmi3OK);
    // Value reference 0 is time, the independent variable. This comes last since a refused access
    // ends the run.
    EXPECT_EQ(set(c, 0, 1.0), fmi3Error);
    std::set<std::string> written;
    for (const LogLine& line : log.lines()) written.insert(line.category);
    // The check runs one way: a listed category that is never written passes. The minimum of two
    // keeps it from passing on an almost empty log.
    EXPECT_GE(written.size(), 2u);
    for (const std::string& category : written) EXPECT_TRUE(listed.count(category)) << category << " is not listed";
}

// canHandleVariableCommunicationStepSize and maxOutputDerivativeOrder="1":
// steps of changing size go through, and the output derivative of order 1 is
// the slope of y over the last step.
TEST_F(ModelDescription3Test, StepsOfAnySizeAndTheFirstOutputDerivative) {
    ASSERT_TRUE(flag("CoSimulation", "canHandleVariableCommunicationStepSize"));
    ASSERT_EQ(description().child("CoSimulation").attribute("maxOutputDerivativeOrder").as_int(), 1);
    fmi3Instance c = initialisedSlave(2.0, 4.0);
    double t = 0.0;
    // The steps are powers of two and add up to 1.875, so t has no rounding error. With u / C =
    // 2.0 / 4.0 = 0.5, y ends at 20.0 + 0.9375 = 20.9375.
    for (double h : {0.25, 0.5, 0.125, 1.0}) {
        ASSERT_EQ(step(c, t, h), fmi3OK) << "a step of " << h;
        t += h;
    }
    EXPECT_DOUBLE_EQ(get(c, 2), 20.0 + 2.0 * t / 4.0);
    const fmi3ValueReference output = 2;
    const fmi3Int32 order = 1;
    double derivative = NAN;
    ASSERT_EQ(fmu.fmi3GetOutputDerivatives(c, &output, 1, &order, &derivative, 1), fmi3OK);
    EXPECT_DOUBLE_EQ(derivative, 2.0 / 4.0);
}

// canBeInstantiatedOnlyOncePerProcess="false": interleaved instances keep their own values.
TEST_F(ModelDescription3Test, InstancesInOneProcessKeepTheirOwnValues) {
    ASSERT_FALSE(flag("CoSimulation", "canBeInstantiatedOnlyOncePerProcess"));
    fmi3Instance slow = initialisedSlave(2.0, 4.0);
    fmi3Instance fast = initialisedSlave(2.0, 1.0);
    for (int k = 0; k < 4; ++k) {
        // Alternating the steps would mix the two up if the library kept their values outside the
        // instances. At t = 2.0 slow must be at 21.0 and fast at 24.0.
        ASSERT_EQ(step(slow, k * 0.5, 0.5), fmi3OK);
        ASSERT_EQ(step(fast, k * 0.5, 0.5), fmi3OK);
    }
    EXPECT_DOUBLE_EQ(get(slow, 2), 20.0 + 2.0 * 2.0 / 4.0);
    EXPECT_DOUBLE_EQ(get(fast, 2), 20.0 + 2.0 * 2.0 / 1.0);
}

// canGetAndSetFMUState and canSerializeFMUState: a state serialized after one
// step and restored later continues as the first run did.
TEST_F(ModelDescription3Test, SerializedStatesContinueTheRun) {
    for (const char* interface : {"ModelExchange", "CoSimulation"}) {
        EXPECT_TRUE(flag(interface, "canGetAndSetFMUState")) << interface;
        EXPECT_TRUE(flag(interface, "canSerializeFMUState")) << interface;
    }
    fmi3Instance c = initialisedSlave(2.0, 4.0);
    ASSERT_EQ(step(c, 0.0, 0.5), fmi3OK);
    fmi3FMUState state = nullptr;
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &state), fmi3OK);
    size_t size = 0;
    ASSERT_EQ(fmu.fmi3SerializedFMUStateSize(c, state, &size), fmi3OK);
    std::vector<fmi3Byte> bytes(size);
    ASSERT_EQ(fmu.fmi3SerializeFMUState(c, state, bytes.data(), size), fmi3OK);
    // Freed at once, so the bytes alone carry the state from here on.
    ASSERT_EQ(fmu.fmi3FreeFMUState(c, &state), fmi3OK);
    ASSERT_EQ(step(c, 0.5, 0.5), fmi3OK);
    const double expected = get(c, 2);

    // Moves on to t = 1.5, where y is 20.75, so the restore has something to undo. Repeating the
    // step from 0.5 must then give the 20.5 of t = 1.0 again, bit for bit.
    ASSERT_EQ(step(c, 1.0, 0.5), fmi3OK);
    ASSERT_EQ(fmu.fmi3DeserializeFMUState(c, bytes.data(), size, &state), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetFMUState(c, state), fmi3OK);
    ASSERT_EQ(fmu.fmi3FreeFMUState(c, &state), fmi3OK);
    ASSERT_EQ(step(c, 0.5, 0.5), fmi3OK);
    EXPECT_EQ(get(c, 2), expected);
}

// needsCompletedIntegratorStep="false": a Model Exchange run that never calls
// fmi3CompletedIntegratorStep gives what a run that calls it after every step
// gives.
TEST_F(ModelDescription3Test, ModelExchangeNeedsNoCompletedIntegratorStep) {
    ASSERT_FALSE(flag("ModelExchange", "needsCompletedIntegratorStep"));
    std::vector<double> results[2];
    for (int calls = 0; calls < 2; ++calls) {
        fmi3Instance c = modelExchange();
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmu.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0), fmi3OK);
        ASSERT_EQ(set(c, 1, 3.0), fmi3OK);
        ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        bool need = true, terminate = true, nominalsChanged = true, valuesChanged = true, timeDefined = true;
        double next = 0.0;
        ASSERT_EQ(
            fmu.fmi3UpdateDiscreteStates(c, &need, &terminate, &nominalsChanged, &valuesChanged, &timeDefined, &next),
            fmi3OK);
        ASSERT_EQ(fmu.fmi3EnterContinuousTimeMode(c), fmi3OK);
        double x = NAN, dx = NAN;
        ASSERT_EQ(fmu.fmi3GetContinuousStates(c, &x, 1), fmi3OK);
        // The host integrates here, by Euler's method: with u = 3.0 and a heat capacity of 1.0 the
        // derivative is 3.0, so each step adds 0.3 and x goes from 20.0 to 23.0 in ten.
        for (int k = 1; k <= 10; ++k) {
            ASSERT_EQ(fmu.fmi3GetContinuousStateDerivatives(c, &dx, 1), fmi3OK);
            x += 0.1 * dx;
            // Time is computed afresh from k, not added up, so it gathers no rounding error from
            // step to step.
            ASSERT_EQ(fmu.fmi3SetTime(c, 0.1 * k), fmi3OK);
            ASSERT_EQ(fmu.fmi3SetContinuousStates(c, &x, 1), fmi3OK);
            if (calls == 1) {
                // Both start as true, so the false expected below has to have been written by the
                // library.
                bool enterEventMode = true, terminateSimulation = true;
                ASSERT_EQ(fmu.fmi3CompletedIntegratorStep(c, true, &enterEventMode, &terminateSimulation), fmi3OK);
                EXPECT_FALSE(enterEventMode);
                EXPECT_FALSE(terminateSimulation);
            }
            results[calls].push_back(get(c, 2));
        }
    }
    // Two runs of the same arithmetic must agree exactly, while the comparison with 23.0 leaves a
    // little room for the rounding of ten additions.
    EXPECT_EQ(results[0], results[1]);
    EXPECT_DOUBLE_EQ(results[0].back(), 20.0 + 3.0 * 1.0);
}

// hasEventMode="false": co-simulation with Event Mode is refused at instantiation.
TEST_F(ModelDescription3Test, CoSimulationWithoutEventMode) {
    ASSERT_FALSE(flag("CoSimulation", "hasEventMode"));
    // Logging is on so that the reason can reach the log although no instance comes into being.
    EXPECT_EQ(coSimulation(true, true), nullptr);
    EXPECT_FALSE(log.lines().empty()) << "the refusal says why";
}

}  // namespace
