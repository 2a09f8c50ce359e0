// simpleThermal's evaluation hooks and the initialization bracket, observed
// on the instance record itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/guard.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

// Builds a real instance through the FMI calls, then runs the model's evaluation functions
// directly on it and compares the fields of the record with values worked out by hand. The fixture
// holds one instance at a time in comp: initialized() brings it through initialization mode, the
// tests overwrite fields such as inputDerivatives, and TearDown frees it and expects no block to
// be left. The global sim_t is read back to see that the evaluation time was passed on.
extern "C" double sim_t;

namespace {

class Model : public ::testing::Test {
protected:
    void TearDown() override {
        if (comp != nullptr) fmi2FreeInstance(comp);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
    }
    Component* initialized(fmi2Type type = fmi2CoSimulation, double heatCapacity = 1.0, double u = 0.0) {
        comp = static_cast<Component*>(
            fmi2Instantiate("unit", type, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False));
        EXPECT_EQ(fmi2EnterInitializationMode(comp), fmi2OK);
        // Paired with v by position: reference 1 takes the input u and reference 6 the heat
        // capacity.
        const fmi2ValueReference vr[] = {1, 6};
        const double v[] = {u, heatCapacity};
        EXPECT_EQ(fmi2SetReal(comp, vr, 2, v), fmi2OK);
        EXPECT_EQ(fmi2ExitInitializationMode(comp), fmi2OK);
        return comp;
    }
    LogRecorder log;
    fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    Component* comp = nullptr;
};

TEST_F(Model, ExitInitializationEntersTheModeOfTheType) {
    initialized(fmi2ModelExchange);
    EXPECT_EQ(comp->state, StateEventMode);
    EXPECT_EQ(comp->isNewEventIteration, 1);
    EXPECT_EQ(comp->isDirtyValues, 0);
    // initialized() overwrites comp, so the first instance must be freed here or it would still be
    // counted as live in TearDown.
    fmi2FreeInstance(comp);
    initialized(fmi2CoSimulation);
    EXPECT_EQ(comp->state, StateStepComplete);
    EXPECT_EQ(comp->isNewEventIteration, 0);
}

// u = 1, du/dt = 2, d2u/dt2 = 4 about t = 0, evaluated at the stage time 0.5:
// 1 + 2 * 0.5 + 4 * 0.125 = 2.5.
TEST_F(Model, InputsAreExtrapolatedToTheStageTime) {
    initialized(fmi2CoSimulation, 1.0, 1.0);
    comp->inputDerivatives[0] = 2.0;
    comp->inputDerivatives[1] = 4.0;
    comp->hasInputDerivatives = 1;
    double stage = 0.5;
    double x = 20.0, xd = 0.0;
    UpdateIODer(comp, &stage, &x, &xd);
    EXPECT_EQ(xd, 2.5);
    EXPECT_EQ(comp->reals[1], 1.0) << "the stored input is never changed";
    EXPECT_EQ(comp->reals[2], 20.0) << "the output slot takes the stage state";
    // Without a first-order derivative for the step, nothing is extrapolated.
    comp->hasInputDerivatives = 0;
    UpdateIODer(comp, &stage, &x, &xd);
    EXPECT_EQ(xd, 1.0);
}

TEST_F(Model, UpdateIOGivesTheOutputFromTheState) {
    initialized(fmi2CoSimulation, 2.0, 3.0);
    comp->reals[3] = 25.0;
    comp->hasInputDerivatives = 1;
    comp->inputDerivatives[0] = 10.0;
    double t = 1.0;
    UpdateIO(comp, &t);
    EXPECT_EQ(comp->reals[2], 25.0);
    EXPECT_EQ(sim_t, 1.0);
    localGetDerivatives(comp);
    // The input at t = 1 is 3 + 10 * 1 = 13, and dividing by the heat capacity 2 gives 6.5.
    EXPECT_EQ(comp->reals[4], (1.0 / 2.0) * (3.0 + 10.0)) << "the product was taken at the extrapolated input";
}

TEST_F(Model, OutputDerivativeIsTheSecantOverTheStep) {
    initialized();
    Save_outputs(comp, 0.0);
    EXPECT_EQ(comp->outputDerivatives[0], 20.0) << "holds the saved output during a step";
    comp->reals[2] = 21.0;
    // The output went from the saved 20 to 21 within 0.5, so the slope is 1 / 0.5 = 2.
    Compute_output_derivatives(comp, 0.5);
    EXPECT_EQ(comp->outputDerivatives[0], 2.0);
    Save_outputs(comp, 1.0);
    Compute_output_derivatives(comp, 1.0);
    EXPECT_EQ(comp->outputDerivatives[0], 0.0) << "no division by a zero interval";
}

}  // namespace
