// The frame runs only a model whose sizes fit what it relies on: the time in
// reals[0], the states, derivatives and the solver's workspace inside the
// real vector, the inputs and outputs with derivatives too. One test model
// whose layout each case sets before instantiating.
#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAre;

// Laid over the variable testLayout that the test model exports, so the order and type of the
// fields must match the model's own declaration. The case table fills them by position, which
// makes a swap of two fields silent.
struct TestLayout {
    int32_t nReals, nStates, solverIndex, stateIndex, derivativeIndex, workIndex;
    int32_t firstInputVr, nInputDerivatives, firstOutputVr, nOutputDerivatives;
    int32_t nEventIndicators, eventIndicatorIndex;
};

// One layout and what instantiating it must give. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits and underscores. Cases often sit right at a bound:
// RK4 with one state needs 4 reals from index 4, so 8 reals are accepted and 7 refused.
struct LayoutCase {
    const char* name;
    TestLayout layout;
    const char* error;  // nullptr: accepted
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Fields: nReals, nStates, solver, stateIndex, derivativeIndex, workIndex,
// firstInputVr, nInputDerivatives, firstOutputVr, nOutputDerivatives,
// nEventIndicators, eventIndicatorIndex (negative: no indicator equations).
const LayoutCase kCases[] = {
    {"Rk4WithItsWorkspace", {8, 1, 1, 1, 2, 4, 0, 0, 3, 1, 0, -1}, nullptr},
    {"Rk5TwoStatesWithItsWorkspace", {17, 2, 2, 1, 3, 5, 0, 0, 1, 2, 0, -1}, nullptr},
    {"EulerNeedsNoWorkspace", {3, 1, 0, 1, 2, 3, 1, 1, 2, 1, 0, -1}, nullptr},
    {"NoStatesNeedNoIndices", {1, 0, 1, 9, 9, 9, 0, 0, 0, 0, 0, -1}, nullptr},
    {"Rk4WithoutItsWorkspace",
     {7, 1, 1, 1, 2, 4, 0, 0, 3, 1, 0, -1},
     "fmi2Instantiate: The solver RK4 needs 4 reals of workspace from workIndex 4; the model has 7 reals."},
    {"TrapezoidWorkspaceBeforeTheVector",
     {8, 1, 3, 1, 2, -1, 0, 0, 3, 1, 0, -1},
     "fmi2Instantiate: The solver Trapezoid needs 2 reals of workspace from workIndex -1; the model has 8 reals."},
    {"NoTimeSlot",
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
     "fmi2Instantiate: The model has no time slot: it has 0 reals, and the time is reals[0]."},
    {"StatesPastTheVector",
     {4, 2, 0, 3, 1, 4, 0, 0, 0, 0, 0, -1},
     "fmi2Instantiate: The model's states (nStates 2, stateIndex 3, derivativeIndex 1) do not fit its 4 reals."},
    {"DerivativesPastTheVector",
     {4, 1, 0, 1, 4, 4, 0, 0, 0, 0, 0, -1},
     "fmi2Instantiate: The model's states (nStates 1, stateIndex 1, derivativeIndex 4) do not fit its 4 reals."},
    {"InputsPastTheVector",
     {4, 1, 0, 1, 2, 4, 3, 2, 0, 0, 0, -1},
     "fmi2Instantiate: The model's inputs with derivatives (firstInputVr 3, nInputDerivatives 2) do not fit its 4 "
     "reals."},
    {"OutputsPastTheVector",
     {4, 1, 0, 1, 2, 4, 0, 0, 4, 1, 0, -1},
     "fmi2Instantiate: The model's outputs with derivatives (firstOutputVr 4, nOutputDerivatives 1) do not fit its 4 "
     "reals."},
    {"IndicatorsInsideTheVector", {10, 1, 1, 1, 2, 4, 0, 0, 3, 1, 2, 8}, nullptr},
    {"IndicatorsPastTheVector",
     {9, 1, 1, 1, 2, 4, 0, 0, 3, 1, 2, 8},
     "fmi2Instantiate: The model's event indicators (nEventIndicators 2, eventIndicatorIndex 8) do not fit its 9 "
     "reals."},
};

// The layout is a global of the loaded library, not part of an instance, so it has to be written
// before instantiate() and put back afterwards, or the next test would inherit it.
class Layout : public FmuTest, public ::testing::WithParamInterface<LayoutCase> {
protected:
    Layout() : FmuTest(TEST_LAYOUT_SO, "{test-layout}") {}
    void SetUp() override {
        FmuTest::SetUp();
        auto* layout = static_cast<TestLayout*>(fmu.symbol("testLayout"));
        ASSERT_NE(layout, nullptr);
        saved_ = *layout;
        *layout = GetParam().layout;
        // Set last: a non-null layout_ means that saved_ holds the original values.
        layout_ = layout;
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is nothing to put
        // back.
        if (layout_ != nullptr) *layout_ = saved_;
        FmuTest::TearDown();
    }

private:
    TestLayout* layout_ = nullptr;
    TestLayout saved_{};
};

TEST_P(Layout, IsRefusedAtInstantiationOrRunsInsideItsVector) {
    const LayoutCase& c = GetParam();
    // Logging is on, yet a refusal must log its error alone, with no line for the call.
    fmi2Component comp = instantiate(fmi2CoSimulation, fmi2True);
    if (c.error != nullptr) {
        EXPECT_EQ(comp, nullptr);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << "the error alone";
        EXPECT_EQ(lines[0].text, c.error);
        EXPECT_EQ(lines[0].status, fmi2Error);
        EXPECT_EQ(lines[0].category, "logError");
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "the refused instance gave everything back";
        return;
    }
    ASSERT_NE(comp, nullptr);
    // The sanitizers and valgrind see any access past the vector.
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(comp), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(comp), fmi2OK);
    // One step through the solver the layout names, which is what makes it use its workspace.
    ASSERT_EQ(doStep(comp, 0.0, 0.5), fmi2OK);
    // Without states the index means nothing: NoStatesNeedNoIndices has stateIndex 9 in a vector
    // of 1 real, so the read would fall outside it.
    if (c.layout.nStates > 0) {
        // The state's index in the vector serves as its value reference. The comparison allows a
        // few units in the last place, since the solvers reach 0.5 by different sums.
        EXPECT_DOUBLE_EQ(getReal(comp, static_cast<fmi2ValueReference>(c.layout.stateIndex)), 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Layout, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
