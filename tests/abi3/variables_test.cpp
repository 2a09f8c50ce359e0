// Variable access through the FMI 3.0 getters and setters: one table of the
// errors (bad references, counts that do not match, NULL pointers, the wrong
// type, the independent variable), each an fmi3Error with a line naming the
// call that leaves the instance in Terminated; and the values as they are.
#include <cmath>
#include <cstdint>

#include "fmu3_fixture.h"

namespace {

using namespace fmi3test;
using ::testing::ElementsAre;

// Drives the FMI 3.0 access functions with invalid arguments from a table, then with valid ones in
// two plain tests. Each row holds a function that makes a single call on the instance it is given,
// so one parameterised test can put every row through the same checks. That test builds a new
// instance for each combination of interface and tracing, because the failed call ends the
// instance's run. The plain tests pin down neighbouring cases that must not fail.
struct AccessError {
    const char* name;
    const char* call;
    fmi3Status (*run)(Fmi3Library&, fmi3Instance);
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessError. Without it a failing case would be printed as the raw bytes of three pointers.
void PrintTo(const AccessError& p, std::ostream* os) { *os << p.name; }

// References run from 0, so the count itself is the first one past the end and catches a check
// that is off by one. UINT32_MAX catches a check that adds to the reference first: in 32 bits,
// UINT32_MAX + 1 wraps to 0.
const fmi3ValueReference kBadRefs[] = {kVariableCount, UINT32_MAX};
// The first reference is valid, so the error can come only from a check that goes on to the
// second. The 9 must stay outside the model's references for the row to mean anything.
const fmi3ValueReference kOutputThenBad[] = {kY, 9};
const fmi3ValueReference kInputRef[] = {kU};
const fmi3ValueReference kTimeRef[] = {kTime};
const fmi3ValueReference kTwoRefs[] = {kY, kX};

// The lambdas capture nothing and so convert to the plain function pointer in run. Each name
// becomes part of a test name and has to be unique, with letters, digits and underscores only.
const AccessError kErrors[] = {
    {"GetReferenceEqualToCount", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         double v = 0;
         return f.fmi3GetFloat64(c, &kBadRefs[0], 1, &v, 1);
     }},
    {"GetLargestReference", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         double v = 0;
         return f.fmi3GetFloat64(c, &kBadRefs[1], 1, &v, 1);
     }},
    {"GetGoodThenBadReference", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         double v[2] = {};
         return f.fmi3GetFloat64(c, kOutputThenBad, 2, v, 2);
     }},
    {"SetBadReference", "fmi3SetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         const double v = 1;
         return f.fmi3SetFloat64(c, &kBadRefs[0], 1, &v, 1);
     }},
    {"SetTheIndependentVariable", "fmi3SetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         const double v = 1;
         return f.fmi3SetFloat64(c, kTimeRef, 1, &v, 1);
     }},
    {"GetMoreValuesThanReferences", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         double v[2] = {};
         return f.fmi3GetFloat64(c, kTwoRefs, 1, v, 2);
     }},
    {"GetFewerValuesThanReferences", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         // Two references, but a count of one value. The array still has room for two, so a
         // library that went by the first count would fail the test without writing past the
         // array.
         double v[2] = {};
         return f.fmi3GetFloat64(c, kTwoRefs, 2, v, 1);
     }},
    {"GetNoValuesForAReference", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         double v = 0;
         return f.fmi3GetFloat64(c, kTwoRefs, 1, &v, 0);
     }},
    {"SetValuesMismatch", "fmi3SetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         const double v[2] = {1, 2};
         return f.fmi3SetFloat64(c, kInputRef, 1, v, 2);
     }},
    {"GetNullReferences", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         // The count stays 1: with a count of 0 a NULL pointer is accepted, as
         // NoReferencesNeedNoPointers checks.
         double v = 0;
         return f.fmi3GetFloat64(c, nullptr, 1, &v, 1);
     }},
    {"GetNullValues", "fmi3GetFloat64",
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3GetFloat64(c, kTwoRefs, 1, nullptr, 1); }},
    {"SetNullValues", "fmi3SetFloat64",
     [](Fmi3Library& f, fmi3Instance c) { return f.fmi3SetFloat64(c, kInputRef, 1, nullptr, 1); }},
    {"SetNullReferences", "fmi3SetFloat64",
     [](Fmi3Library& f, fmi3Instance c) {
         const double v = 1;
         return f.fmi3SetFloat64(c, nullptr, 1, &v, 1);
     }},
    {"FloatAsFloat32", "fmi3GetFloat32",
     [](Fmi3Library& f, fmi3Instance c) {
         // The reference is valid and the counts match here and in the rows below, leaving the
         // type as the only thing to refuse.
         float v = 0;
         return f.fmi3GetFloat32(c, kInputRef, 1, &v, 1);
     }},
    {"FloatAsInt32", "fmi3GetInt32",
     [](Fmi3Library& f, fmi3Instance c) {
         int32_t v = 0;
         return f.fmi3GetInt32(c, kInputRef, 1, &v, 1);
     }},
    {"FloatAsBoolean", "fmi3GetBoolean",
     [](Fmi3Library& f, fmi3Instance c) {
         bool v = false;
         return f.fmi3GetBoolean(c, kTimeRef, 1, &v, 1);
     }},
    {"FloatAsString", "fmi3GetString",
     [](Fmi3Library& f, fmi3Instance c) {
         fmi3String v = nullptr;
         return f.fmi3GetString(c, kInputRef, 1, &v, 1);
     }},
    {"FloatAsBinary", "fmi3GetBinary",
     [](Fmi3Library& f, fmi3Instance c) {
         size_t size = 0;
         fmi3Binary v = nullptr;
         return f.fmi3GetBinary(c, kInputRef, 1, &size, &v, 1);
     }},
    {"SetFloatAsInt64", "fmi3SetInt64",
     [](Fmi3Library& f, fmi3Instance c) {
         const int64_t v = 1;
         return f.fmi3SetInt64(c, kInputRef, 1, &v, 1);
     }},
    {"SetFloatAsUInt8", "fmi3SetUInt8",
     [](Fmi3Library& f, fmi3Instance c) {
         const uint8_t v = 1;
         return f.fmi3SetUInt8(c, kInputRef, 1, &v, 1);
     }},
    {"SetFloatAsBoolean", "fmi3SetBoolean",
     [](Fmi3Library& f, fmi3Instance c) {
         const bool v = true;
         return f.fmi3SetBoolean(c, kInputRef, 1, &v, 1);
     }},
    {"SetFloatAsString", "fmi3SetString",
     [](Fmi3Library& f, fmi3Instance c) {
         const fmi3String v = "x";
         return f.fmi3SetString(c, kInputRef, 1, &v, 1);
     }},
};

class AccessErrors3 : public Fmu3Test, public ::testing::WithParamInterface<AccessError> {};

// In Model Exchange's Event Mode and in co-simulation's Step Mode, where every
// valid access is allowed; traced and untraced, as the one-element Float64
// calls have a path of their own.
TEST_P(AccessErrors3, ErrorNamingTheCallThenTerminated) {
    const AccessError& k = GetParam();
    for (Interface interface : {Interface::ModelExchange, Interface::CoSimulation})
        for (bool traced : {true, false}) {
            SCOPED_TRACE(testing::Message() << name(interface) << (traced ? ", traced" : ", untraced"));
            fmi3Instance c =
                inState(interface, interface == Interface::ModelExchange ? State::Event : State::Step, traced);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(k.run(fmu, c), fmi3Error);
            EXPECT_TRUE(errorNames(k.call)) << ::testing::PrintToString(texts());
            // Terminating is used as a probe: an instance still in Event Mode or Step Mode would
            // accept it. It comes after the log check, as this refused call may log an error of
            // its own.
            EXPECT_EQ(fmu.fmi3Terminate(c), fmi3Error) << "the instance is in Terminated";
            EXPECT_EQ(getFloat64(c, kX), 20.0) << "getters still answer";
            freeInstance(c);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessErrors3, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

using Variables3 = Fmu3Test;

TEST_F(Variables3, NoReferencesNeedNoPointers) {
    fmi3Instance c = inState(Interface::CoSimulation, State::Step);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(fmu.fmi3GetFloat64(c, nullptr, 0, nullptr, 0), fmi3OK);
    EXPECT_EQ(fmu.fmi3SetFloat64(c, nullptr, 0, nullptr, 0), fmi3OK);
    EXPECT_EQ(fmu.fmi3GetInt32(c, nullptr, 0, nullptr, 0), fmi3OK);
    EXPECT_EQ(fmu.fmi3GetBoolean(c, nullptr, 0, nullptr, 0), fmi3OK);
    EXPECT_THAT(linesWith(fmi3Error), ::testing::IsEmpty());
    EXPECT_EQ(doStep(c, 0.0, 0.1).status, fmi3OK) << "still in Step Mode";
}

// Several references in one call, in the order given, with repeats.
TEST_F(Variables3, ValuesComeInTheOrderOfTheReferences) {
    fmi3Instance c = instantiateME(false);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(enterInitialization(c), fmi3OK);
    const fmi3ValueReference set[] = {kC, kT0, kU};
    const double values[] = {4.0, 12.5, 2.0};
    ASSERT_EQ(fmu.fmi3SetFloat64(c, set, 3, values, 3), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    // der(x) is u / C = 2.0 / 4.0 = 0.5, and x and y both show the 12.5 given to kT0. kU is asked
    // for at the second and the last place and must fill both, so a library that sorted or merged
    // the references would fail.
    EXPECT_THAT(getFloat64s(c, {kDer, kU, kY, kX, kT0, kC, kU}), ElementsAre(0.5, 2.0, 12.5, 12.5, 12.5, 4.0, 2.0));
}

}  // namespace
