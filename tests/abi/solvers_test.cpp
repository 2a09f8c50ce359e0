// Each solver's one-step result and what it leaves in the derivative slot and
// the workspace, on the solver test model: der(x) = 2 + 4 * (ts - t), so each
// stage derivative records its stage time. One library per solver index.
#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAreArray;

constexpr fmi2ValueReference kTime = 0, kX = 1, kDx = 2, kY = 3;
constexpr fmi2ValueReference kWork[] = {4, 5, 6, 7, 8, 9};

struct SolverCase {
    const char* label;
    const char* path;
    const char* name;  // shown in the step's log lines
    int evaluations;   // right-hand-side calls per step
    double x;          // from 20 with h = 0.5
    double dx;         // what the derivative slot holds afterwards
    std::vector<double> work;
    double writtenOrder;  // from 11 by 0.8 at the time base 9.8, to the last bit
};

// Workspace blocks are the stage derivatives 2 + 4 * c_i * h; RK5 takes the
// Dormand-Prince nodes 0, 1/5, 3/10, 4/5, 8/9, 1.
const SolverCase kCases[] = {
    {"Euler", TEST_SOLVER0_SO, "Euler_Explicit", 1, 21.0, 2.0, {0, 0, 0, 0, 0, 0}, 12.600000000000001},
    {"RK4", TEST_SOLVER1_SO, "RK4", 4, 21.5, 21.5, {2, 3, 3, 4, 0, 0}, 0x1.bc28f5c28f5c4p+3},
    {"RK5", TEST_SOLVER2_SO, "RK5", 6, 21.5, 21.5, {2, 2.4, 2.6, 3.6, 2 + 16.0 / 9.0, 4}, 0x1.bc28f5c28f5c5p+3},
    {"Trapezoid", TEST_SOLVER3_SO, "Trapezoid", 2, 21.5, 21.0, {2, 4, 0, 0, 0, 0}, 13.880000000000004},
    {"UnknownIndexRunsEuler", TEST_SOLVER4_SO, "Euler_Explicit", 1, 21.0, 2.0, {0, 0, 0, 0, 0, 0}, 12.600000000000001},
};

void PrintTo(const SolverCase& k, std::ostream* os) { *os << k.label; }

class SolverStep : public FmuTest, public ::testing::WithParamInterface<SolverCase> {
protected:
    SolverStep() : FmuTest(GetParam().path, "{test-solver}") {}

    fmi2Component start(double startTime, double x0) {
        fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);
        EXPECT_EQ(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, startTime, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(setReal(c, kX, x0), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        log.clear();
        return c;
    }
};

TEST_P(SolverStep, OneStepFromTwenty) {
    const SolverCase& k = GetParam();
    fmi2Component c = start(0.0, 20.0);
    ASSERT_EQ(doStep(c, 0.0, 0.5), fmi2OK);
    const double x = getReal(c, kX);
    EXPECT_NEAR(x, k.x, 1e-12);
    EXPECT_EQ(getReal(c, kY), x) << "the outputs are evaluated again at the new state";
    EXPECT_NEAR(getReal(c, kDx), k.dx, 1e-12);
    const auto work = getReals(c, std::vector<fmi2ValueReference>(std::begin(kWork), std::end(kWork)));
    for (size_t i = 0; i < work.size(); ++i) EXPECT_NEAR(work[i], k.work[i], 1e-12) << "block " << i;
    EXPECT_EQ(getReal(c, kTime), 0.5);
    EXPECT_EQ(getIntegers(c, {0})[0], k.evaluations);
    const auto t = texts();
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], std::string("fmi2DoStep: currentCommunicationPoint = 0, communicationStepSize = 0.5  solver='") +
                        k.name + "'");
    EXPECT_TRUE(t[2].starts_with(std::string("fmi2DoStep: Solver=") + k.name + "  intermediate step =0  ")) << t[2];
}

// The sub-step is tEnd - t = 0.8000000000000007, not the step size, and the
// sums and products are taken in their written order: the usual
// rearrangements of RK4 and RK5 change the last bit here.
TEST_P(SolverStep, WrittenOrderFixesTheLastBit) {
    const SolverCase& k = GetParam();
    fmi2Component c = start(9.8, 11.0);
    ASSERT_EQ(doStep(c, 9.8, 0.8), fmi2OK);
    EXPECT_EQ(getReal(c, kX), k.writtenOrder);
}

INSTANTIATE_TEST_SUITE_P(Solvers, SolverStep, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
