// Frame internals: the guard and checks, the category filter, fmi2SetDebugLogging
// and the storage routines, on instances of the statically linked model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/guard.h"
#include "core/storage.h"
#include "fmi2/states.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the frame's internals directly: each test makes one instance through make(), then sets or
// reads its fields and calls the internal checks beside the public functions. SetUp zeroes the
// allocation counters before make() can allocate, and TearDown frees what comp still holds before
// it demands that nothing is left. A test that frees the instance itself must therefore set comp
// to null, and a second make() in one test would lose the first instance and fail that count.
// Messages reach log through callbacks, which stay alive until TearDown has freed the instance.
class Frame : public ::testing::Test {
protected:
    void SetUp() override { TestAlloc::reset(); }
    void TearDown() override {
        if (comp != nullptr) fmi2FreeInstance(comp);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
        EXPECT_EQ(TestAlloc::badFrees(), 0u);
    }
    Component* make(fmi2Boolean loggingOn = fmi2False, fmi2Type type = fmi2CoSimulation) {
        comp = static_cast<Component*>(
            fmi2Instantiate("unit", type, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, loggingOn));
        return comp;
    }
    // Copies the values, so a result taken earlier does not follow later changes in the instance.
    std::vector<double> reals() const { return std::vector<double>(comp->reals, comp->reals + comp->nReals); }
    std::vector<int> flags() const { return {comp->logCategories[0], comp->logCategories[1], comp->logCategories[2]}; }

    LogRecorder log;
    fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    Component* comp = nullptr;
};

// The allowed sets as documented, in decimal.
TEST(AllowedStates, MatchTheDocumentedSets) {
    // Each set is a bit mask with one bit per state, so kEnterEventMode = 24 = 8 + 16 admits two
    // states. The literals are written out on purpose: renumbering a state or widening a set fails
    // here even where the code still agrees with itself.
    EXPECT_EQ(allowed::kSetDebugLogging, 2046);
    EXPECT_EQ(allowed::kFreeInstance, 1982);
    EXPECT_EQ(allowed::kReset, 1982);
    EXPECT_EQ(allowed::kSetupExperiment, 2);
    EXPECT_EQ(allowed::kEnterInitializationMode, 2);
    EXPECT_EQ(allowed::kExitInitializationMode, 4);
    EXPECT_EQ(allowed::kTerminate, 184);
    EXPECT_EQ(allowed::kGetVariables, 1980);
    EXPECT_EQ(allowed::kSetReal, 62);
    EXPECT_EQ(allowed::kSetOther, 46);
    EXPECT_EQ(allowed::kFMUstate, 1982);
    EXPECT_EQ(allowed::kEnterEventMode, 24);
    EXPECT_EQ(allowed::kNewDiscreteStates, 8);
    EXPECT_EQ(allowed::kEnterContinuousTimeMode, 8);
    EXPECT_EQ(allowed::kCompletedIntegratorStep, 16);
    EXPECT_EQ(allowed::kSetContinuousStates, 16);
    EXPECT_EQ(allowed::kSetTime, 24);
    EXPECT_EQ(allowed::kGetDerivatives, 1564);
    EXPECT_EQ(allowed::kGetEventIndicators, 1564);
    EXPECT_EQ(allowed::kGetContinuousStates, 1564);
    EXPECT_EQ(allowed::kGetNominals, 1562);
    EXPECT_EQ(allowed::kSetRealInputDerivatives, 38);
    EXPECT_EQ(allowed::kGetRealOutputDerivatives, 1952);
    EXPECT_EQ(allowed::kDoStep, 32);
    EXPECT_EQ(allowed::kStatus, 736);
}

TEST_F(Frame, GuardPassesSilentlyOrRefusesIntoStateError) {
    make();
    // The mask is an OR of states, and one matching bit is enough. Passing returns 0 and leaves
    // both state and log untouched.
    EXPECT_EQ(CheckState(comp, "fmi2Something", StateInstantiated | StateError), 0);
    EXPECT_EQ(comp->state, StateInstantiated);
    // The error line arrives although make() left logging off, so refusals do not depend on the
    // category flags.
    EXPECT_EQ(CheckState(comp, "fmi2DoStep", allowed::kDoStep), 1);
    EXPECT_EQ(comp->state, StateError);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "fmi2DoStep: Illegal call sequence.");
    EXPECT_EQ(lines[0].status, fmi2Error);
    EXPECT_EQ(lines[0].category, "logError");
    EXPECT_EQ(lines[0].instanceName, "unit");
    // With no instance there is nowhere to log or to keep a state: the check only returns 1, and
    // the log still holds the one earlier line.
    EXPECT_EQ(CheckState(nullptr, "fmi2DoStep", allowed::kDoStep), 1);
    EXPECT_EQ(log.size(), 1u);
    // From StateError only reset (or free) leads out.
    EXPECT_EQ(CheckState(comp, "fmi2EnterInitializationMode", allowed::kEnterInitializationMode), 1);
    EXPECT_EQ(fmi2Reset(comp), fmi2OK);
    EXPECT_EQ(comp->state, StateInstantiated);
}

TEST_F(Frame, ArgumentChecksWriteTheirMessages) {
    make();
    // The last two arguments are the given and the expected size; equal sizes pass.
    EXPECT_EQ(CheckSize(comp, "fmi2GetDerivatives", "nx", 1, 1), 0);
    EXPECT_EQ(CheckPointer(comp, "fmi2GetReal", "vr[]", &comp), 0);
    // The last argument is the number of variables, an exclusive bound: with 7 variables reference
    // 6 is the last legal one, and 7 is refused below.
    EXPECT_EQ(CheckReference(comp, "fmi2GetReal", 6, 7), 0);
    EXPECT_THAT(log.texts(), IsEmpty());
    EXPECT_EQ(comp->state, StateInstantiated);

    EXPECT_EQ(CheckSize(comp, "fmi2SetContinuousStates", "nx", 0, 1), 1);
    EXPECT_EQ(comp->state, StateError);
    // Each failed check moves the instance to StateError, so the state is put back by hand;
    // otherwise the next state assertion would pass on the leftover.
    comp->state = StateInstantiated;
    EXPECT_EQ(CheckPointer(comp, "fmi2GetReal", "value[]", nullptr), 1);
    EXPECT_EQ(comp->state, StateError);
    comp->state = StateInstantiated;
    EXPECT_EQ(CheckReference(comp, "fmi2GetReal", 7, 7), 1);
    EXPECT_EQ(comp->state, StateError);
    EXPECT_THAT(log.texts(), ElementsAre("fmi2SetContinuousStates: Invalid argument nx = 0. Expected 1.",
                                         "fmi2GetReal: Input pointer argument value[] is NULL. Mocing to Error state.",
                                         "fmi2GetReal: Illegal value reference 7."));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.status, fmi2Error);
        EXPECT_EQ(line.category, "logError");
    }
}

// Flag 0 switches on k = 0, 1 and 2 together, while flags 1 and 2 each open only their own k. So
// {0, 1, 1} gives 0, 1, 1, 0, and k = 3 lies past the three categories and stays 0 even when flag
// 0 is set.
TEST_F(Frame, CategoryFilter) {
    make();
    struct Case {
        int all, error, call;
        int expected[4];  // for k = 0, 1, 2, 3
    };
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0, 0}}, {1, 0, 0, {1, 1, 1, 0}}, {0, 1, 0, {0, 1, 0, 0}},
        {0, 0, 1, {0, 0, 1, 0}}, {0, 1, 1, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        comp->logCategories[0] = c.all;
        comp->logCategories[1] = c.error;
        comp->logCategories[2] = c.call;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(isCategoryLogged(comp, k), c.expected[k]) << c.all << c.error << c.call << " k=" << k;
    }
}

TEST_F(Frame, SetDebugLoggingWithoutCategoriesSetsAllThree) {
    make();
    // A count of zero makes the null array legal and applies the switch to all three flags.
    EXPECT_EQ(fmi2SetDebugLogging(comp, fmi2True, 0, nullptr), fmi2OK);
    EXPECT_THAT(flags(), ElementsAre(1, 1, 1));
    EXPECT_THAT(log.texts(), IsEmpty()) << "judged on the flags before the call";
    // The trace of this call is still written because the flags were on when it began, the mirror
    // image of the silent call above.
    EXPECT_EQ(fmi2SetDebugLogging(comp, fmi2False, 0, nullptr), fmi2OK);
    EXPECT_THAT(flags(), ElementsAre(0, 0, 0));
    EXPECT_THAT(log.texts(), ElementsAre("fmi2SetDebugLogging"));
    EXPECT_EQ(comp->loggingOn, fmi2False);
}

TEST_F(Frame, SetDebugLoggingNamesCategoriesExactly) {
    make(fmi2True);
    // The unsupported-category warning goes to the environment stored at
    // instantiation; the trace goes to the one in the callback record.
    LogRecorder stored;
    // Only the instance's copy of the environment is redirected; callbacks still points to log.
    // That separates the two routes, so each recorder shows which one a message took.
    comp->componentEnvironment = &stored;
    const fmi2String categories[] = {"logFmiCall", "LogAll", nullptr};
    // Unsupported names, matched with case, and a null entry only cause warnings: the call still
    // returns fmi2OK and goes on through the list.
    EXPECT_EQ(fmi2SetDebugLogging(comp, fmi2True, 3, categories), fmi2OK);
    // Logging was on at instantiation, so all flags began at 1. The unnamed ones end at 0, which
    // shows that a call with names replaces the earlier selection instead of adding to it.
    EXPECT_THAT(flags(), ElementsAre(0, 0, 1));
    EXPECT_THAT(log.texts(), ElementsAre("fmi2Instantiate: done ", "fmi2SetDebugLogging"));
    const auto lines = stored.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "logging category 'LogAll' is not supported.");
    EXPECT_EQ(lines[0].status, fmi2Warning);
    EXPECT_EQ(lines[0].category, "logError");
    EXPECT_EQ(lines[0].instanceName, "unit");
    EXPECT_EQ(lines[1].text, "logging category 'NULL' is not supported.");
}

TEST_F(Frame, SetDebugLoggingOffDisablesEveryNamedCategory) {
    make(fmi2True);
    const fmi2String categories[] = {"logAll", "logError"};
    EXPECT_EQ(fmi2SetDebugLogging(comp, fmi2False, 2, categories), fmi2OK);
    // The third flag goes off as well, though its category was not named: the old selection is
    // dropped before the names are applied.
    EXPECT_THAT(flags(), ElementsAre(0, 0, 0));
}

TEST_F(Frame, SetDebugLoggingRefusesAMissingCategoryArray) {
    make();
    // A null array is an error only when the count is above zero.
    EXPECT_EQ(fmi2SetDebugLogging(comp, fmi2True, 2, nullptr), fmi2Error);
    EXPECT_EQ(comp->state, StateError);
    EXPECT_THAT(
        log.texts(),
        ElementsAre("fmi2SetDebugLogging: Input pointer argument categories[] is NULL. Mocing to Error state."));
    EXPECT_EQ(fmi2SetDebugLogging(nullptr, fmi2True, 0, nullptr), fmi2Error);
}

TEST_F(Frame, InstantiationSizesTheModelAndWritesItsDefaults) {
    make();
    EXPECT_EQ(comp->state, StateInstantiated);
    EXPECT_EQ(comp->isDirtyValues, 1);
    // The slots are the seven real variables in order of value reference; only the last two have
    // nonzero defaults.
    EXPECT_THAT(reals(), ElementsAre(0, 0, 0, 0, 0, 20.0, 1.0));
    EXPECT_EQ(comp->nStates, 1);
    EXPECT_EQ(comp->nEventIndicators, 0);
    // The model has no variables of these types, so their arrays stay null, and code that walks
    // them must rely on the counts.
    EXPECT_EQ(comp->nIntegers + comp->nBooleans + comp->nStrings, 0);
    EXPECT_EQ(comp->integers, nullptr);
    EXPECT_EQ(comp->strings, nullptr);
    EXPECT_EQ(comp->stateIndex, 3);
    EXPECT_EQ(comp->derivativeIndex, 4);
    EXPECT_EQ(comp->workIndex, 5);
    EXPECT_EQ(comp->firstInputVr, 1u);
    EXPECT_EQ(comp->firstOutputVr, 2u);
    EXPECT_EQ(comp->solverIndex, 0u);
    EXPECT_STREQ(comp->instanceName, "unit");
    // The instance keeps the caller's allocate and release functions as a pair, so memory goes
    // back to the allocator it came from.
    EXPECT_EQ(comp->alloc.allocate, callbacks.allocateMemory);
    EXPECT_EQ(comp->alloc.release, callbacks.freeMemory);
    EXPECT_EQ(comp->errorState, StateError);
}

TEST_F(Frame, ResetClearsTheInstanceButKeepsItsStorage) {
    make(fmi2True);
    // Every field checked below is first given a value that reset must change, so a field it
    // forgot would show.
    for (int i = 0; i < comp->nReals; ++i) comp->reals[i] = 99.0;
    comp->state = StateError;
    comp->eventInfo.nextEventTimeDefined = 1;
    comp->eventInfo.nextEventTime = 3.0;
    comp->isNewEventIteration = 1;
    comp->hasInputDerivatives = 1;
    comp->inputDerivatives[0] = comp->inputDerivatives[1] = 5.0;
    comp->outputDerivatives[0] = 5.0;
    comp->startTime = comp->lastOutputTime = 4.0;
    comp->isDirtyValues = 0;
    comp->logCategories[0] = comp->logCategories[1] = 0;
    double* storage = comp->reals;
    const size_t calls = TestAlloc::calls();

    EXPECT_EQ(fmi2Reset(comp), fmi2OK);
    EXPECT_EQ(comp->reals, storage);
    // Together with the unchanged pointer, the equal call count shows that reset rewrites the
    // arrays in place and allocates nothing.
    EXPECT_EQ(TestAlloc::calls(), calls);
    EXPECT_THAT(reals(), ElementsAre(0, 0, 0, 0, 0, 20.0, 1.0));
    EXPECT_EQ(comp->state, StateInstantiated);
    EXPECT_EQ(comp->eventInfo.nextEventTimeDefined, 0);
    EXPECT_EQ(comp->eventInfo.nextEventTime, 0.0);
    EXPECT_EQ(comp->isNewEventIteration, 0);
    EXPECT_EQ(comp->hasInputDerivatives, 0);
    // All three were set to 5.0, so one that survived would make the sum nonzero.
    EXPECT_EQ(comp->inputDerivatives[0] + comp->inputDerivatives[1] + comp->outputDerivatives[0], 0.0);
    EXPECT_EQ(comp->startTime + comp->lastOutputTime, 0.0);
    EXPECT_EQ(comp->isDirtyValues, 1);
    // The flags return to what instantiation with logging on gave them, not to the values set just
    // before the reset.
    EXPECT_THAT(flags(), ElementsAre(1, 1, 1));
}

// simpleThermal has one input with derivatives, at reference 1; asked for two
// inputs, the helper extrapolates the first and copies the second (reference 2).
TEST_F(Frame, InputsAtExtrapolatesOnlyTheInputsWithDerivatives) {
    make();
    comp->reals[0] = 1.0;
    comp->reals[1] = 1.0;
    comp->reals[2] = 5.0;
    double scratch[2] = {-1.0, -1.0};
    // The result may point into the instance itself, so callers must read through the returned
    // pointer and not assume that scratch was filled.
    EXPECT_EQ(inputsAt(comp, 1.5, scratch), &comp->reals[1]) << "no derivatives: the stored inputs themselves";
    comp->inputDerivatives[0] = 2.0;
    comp->inputDerivatives[1] = 4.0;
    comp->hasInputDerivatives = 1;
    EXPECT_EQ(inputsAt(comp, 1.5, scratch), scratch);
    // The stored time is 1.0, so the offset is 0.5 and the second-order term uses 0.5 * 0.5 / 2 =
    // 0.125, giving 1 + 1 + 0.5 = 2.5. These values are exact in binary, so plain equality works.
    EXPECT_THAT(scratch, ElementsAre(1.0 + 2.0 * 0.5 + 4.0 * 0.125, 5.0));
    EXPECT_THAT(reals(), ElementsAre(1.0, 1.0, 5.0, 0, 0, 20.0, 1.0)) << "the stored inputs never change";
}

TEST_F(Frame, RefusedFreeKeepsTheInstanceInStateError) {
    make();
    comp->state = StateStepInProgress;  // a state no call ever enters, admitted by neither call
    // fmi2FreeInstance returns nothing, so a refusal shows only in the state and the log. The
    // instance stays allocated and its fields can still be read.
    fmi2FreeInstance(comp);
    EXPECT_EQ(comp->state, StateError);
    EXPECT_THAT(log.texts(), ElementsAre("fmi2FreeInstance: Illegal call sequence."));
    comp->state = StateFatal;
    EXPECT_EQ(fmi2Reset(comp), fmi2Error);
    EXPECT_EQ(comp->state, StateError);
    // StateError admits a free, so the refused calls have left the instance in a state from which
    // it can be released.
    fmi2FreeInstance(comp);
    // Keeps TearDown from freeing the same instance again, which would count as a bad free.
    comp = nullptr;
}

}  // namespace
