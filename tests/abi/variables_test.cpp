// Reading and writing variables by value reference, on simpleThermal and on a
// test model with integer, boolean and string variables.
#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// These numbers come back in the log texts, where kU appears as #r1# and kX as #r3#, so
// renumbering them also breaks the expected lines below.
constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3;

using Variables = FmuTest;

// With a count of zero both array pointers may be NULL: all eight calls return fmi2OK and write no
// line, not even the opening "nvr = 0" of a setter. The closing fmi2ExitInitializationMode would
// be refused if one of them had moved the instance to an error state.
TEST_F(Variables, ZeroCountsAcceptNullArraysAndDoNothing) {
    fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    // Logging is on here, so lines from the calls above have to go before the log can be expected
    // empty.
    log.clear();
    EXPECT_EQ(fmu.fmi2GetReal(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetInteger(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetBoolean(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2GetString(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2SetReal(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2SetInteger(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2SetBoolean(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(fmu.fmi2SetString(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_THAT(texts(), IsEmpty());
    EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK) << "still in Initialization Mode";
}

// A setter is accepted right after instantiation, a getter is not. The refused read also moves the
// instance to StateError, where the roles swap: getters answer and setters fail.
TEST_F(Variables, NothingIsReadBeforeInitializationMode) {
    fmi2Component c = instantiate();
    EXPECT_EQ(setReal(c, kU, 3.0), fmi2OK);
    // The fixture's getReal gives NaN for a failed read, so no real value can be mistaken for an
    // answer.
    EXPECT_TRUE(std::isnan(getReal(c, kU)));
    EXPECT_THAT(texts(), ElementsAre("fmi2GetReal: Illegal call sequence."));
    EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2Error) << "StateError";
    // 3.0 is the value set before the refused read, so neither the error nor the refused
    // fmi2EnterInitializationMode lost it.
    EXPECT_EQ(getReal(c, kU), 3.0) << "getters answer in StateError";
    EXPECT_EQ(setReal(c, kU, 4.0), fmi2Error) << "setters do not";
}

// With logging on, a setter writes an opening line with the count and then one line per element,
// while a getter writes its element lines alone. An element is named by the letter r for a real
// and its value reference.
TEST_F(Variables, ElementLinesAndOpeningLines) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    log.clear();
    const fmi2ValueReference vr[] = {kU, kX};
    const double v[] = {0.25, 21.5};
    ASSERT_EQ(fmu.fmi2SetReal(c, vr, 2, v), fmi2OK);
    // This read belongs to the expected trace: it adds the fourth line, #r2#, and must stay before
    // the check of the texts. It also shows that the output follows the value 21.5 just set
    // through kX.
    EXPECT_EQ(getReal(c, kY), 21.5);
    EXPECT_THAT(texts(), ElementsAre("fmi2SetReal: nvr = 2", "fmi2SetReal: #r1# = 0.25", "fmi2SetReal: #r3# = 21.5",
                                     "fmi2GetReal: #r2# = 21.5"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.status, fmi2OK);
        EXPECT_EQ(line.category, "logFmiCall");
    }
}

// Setting reference 0 fails the call but leaves the state alone, unlike an unknown reference,
// which leads to StateError in the next test. That is why the setReal that follows still succeeds,
// and why the time reads 0.0 and not the 1.0 passed in.
TEST_F(Variables, SettingTheTimeIsRefusedWithoutAnErrorState) {
    fmi2Component c = initialized();
    const fmi2ValueReference vr[] = {kU, kTime};
    const double v[] = {7.0, 1.0};
    EXPECT_EQ(fmu.fmi2SetReal(c, vr, 2, v), fmi2Error);
    const auto lines = log.lines();
    // An assertion rather than an expectation, because lines[0] is indexed right after it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "fmi2SetReal: illegal reference variable for setting.");
    EXPECT_EQ(lines[0].status, fmi2Error);
    EXPECT_EQ(lines[0].category, "logFmiCall");
    EXPECT_EQ(setReal(c, kU, 7.5), fmi2OK) << "the state did not change";
    EXPECT_EQ(getReal(c, kTime), 0.0);
}

// References are handled in array order and the call ends at the first bad one. Both a getter and
// a setter leave the instance in StateError after that.
TEST_F(Variables, IllegalReferencesStopAtTheFirstFailure) {
    fmi2Component c = initialized();
    const fmi2ValueReference vr[] = {kY, 9};
    double v[] = {-1.0, -1.0};
    EXPECT_EQ(fmu.fmi2GetReal(c, vr, 2, v), fmi2Error);
    // The start value 20.0 was written for kY before reference 9 failed; the second entry still
    // holds the -1.0 it was given.
    EXPECT_THAT(v, ElementsAre(20.0, -1.0));
    // The reset leaves the error state behind. Without it the next setReal would fail for the
    // state and not for reference 7.
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    EXPECT_EQ(setReal(c, 7, 1.0), fmi2Error);
    EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2Error) << "StateError";
    // Reference 0 is the time among the reals, but it is illegal for the other three types in
    // simpleThermal. These getters run in StateError, where getters still answer, so they report
    // the reference and not the call sequence.
    const fmi2ValueReference zero = 0;
    fmi2Integer i = 0;
    fmi2Boolean b = 0;
    fmi2String s = nullptr;
    EXPECT_EQ(fmu.fmi2GetInteger(c, &zero, 1, &i), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetBoolean(c, &zero, 1, &b), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetString(c, &zero, 1, &s), fmi2Error);
    EXPECT_THAT(
        texts(),
        ElementsAre("fmi2GetReal: Illegal value reference 9.", "fmi2SetReal: Illegal value reference 7.",
                    "fmi2EnterInitializationMode: Illegal call sequence.", "fmi2GetInteger: Illegal value reference 0.",
                    "fmi2GetBoolean: Illegal value reference 0.", "fmi2GetString: Illegal value reference 0."));
}

// A NULL array is an error as soon as the count is not zero. The first failure already puts the
// instance in StateError, yet the second call still reaches its own pointer check, because getters
// are accepted in that state.
TEST_F(Variables, MissingArraysFailThePointerCheck) {
    fmi2Component c = initialized();
    const fmi2ValueReference vr = kU;
    double v = 0;
    EXPECT_EQ(fmu.fmi2GetReal(c, nullptr, 1, &v), fmi2Error);
    EXPECT_EQ(fmu.fmi2GetReal(c, &vr, 1, nullptr), fmi2Error);
    EXPECT_THAT(texts(), ElementsAre("fmi2GetReal: Input pointer argument vr[] is NULL. Mocing to Error state.",
                                     "fmi2GetReal: Input pointer argument value[] is NULL. Mocing to Error state."));
    EXPECT_EQ(setReal(c, kU, 1.0), fmi2Error) << "StateError";
    // Without an instance the getter can still return fmi2Error, and it must do so without a
    // crash. The texts were compared before this call.
    EXPECT_EQ(fmu.fmi2GetReal(nullptr, &vr, 1, &v), fmi2Error);
}

// The test model counts its output evaluations in integer 1.
class TestModelVariables : public FmuTest {
protected:
    TestModelVariables() : FmuTest(TEST_VARIABLES_SO, "{test-variables}") {}
    // The start value -1 cannot pass for a count if the call fails, and the failure is also
    // reported here, so callers can use the result directly.
    int evaluations(fmi2Component c) {
        const fmi2ValueReference vr = 1;
        fmi2Integer n = -1;
        EXPECT_EQ(fmu.fmi2GetInteger(c, &vr, 1, &n), fmi2OK);
        return n;
    }
    fmi2Status setString(fmi2Component c, fmi2ValueReference vr, fmi2String s) {
        return fmu.fmi2SetString(c, &vr, 1, &s);
    }
    // "unset" would show that the call succeeded without writing its result. A NULL text becomes
    // "<NULL>" because a std::string cannot be built from a null pointer. The text is copied out,
    // since a later fmi2SetString may overwrite or release the buffer behind the returned pointer.
    std::string getString(fmi2Component c, fmi2ValueReference vr) {
        fmi2String s = "unset";
        EXPECT_EQ(fmu.fmi2GetString(c, &vr, 1, &s), fmi2OK);
        return s != nullptr ? s : "<NULL>";
    }
};

// Real 2 is twice real 1, and integer 1 tells how often it was computed. Setting 3.0 gives 6.0 and
// raises the count by one; reading again gives the same value from the stored result, with the
// count unchanged.
TEST_F(TestModelVariables, OutputsAreRecomputedOnceAfterASet) {
    fmi2Component c = initialized();
    const int before = evaluations(c);
    EXPECT_EQ(evaluations(c), before) << "clean values are not evaluated again";
    ASSERT_EQ(setReal(c, 1, 3.0), fmi2OK);
    EXPECT_EQ(getReal(c, 2), 6.0);
    EXPECT_EQ(evaluations(c), before + 1);
    EXPECT_EQ(getReal(c, 2), 6.0);
    EXPECT_EQ(evaluations(c), before + 1);
    // A failing set stores what came before the failure but leaves the values
    // marked clean, so the output is not recomputed.
    const fmi2ValueReference vr[] = {1, 0};
    // Reference 1 takes 5.0 before reference 0 is refused, so real 2 stays at 6.0 where a
    // successful set would have led to 10.0.
    const double v[] = {5.0, 0.0};
    EXPECT_EQ(fmu.fmi2SetReal(c, vr, 2, v), fmi2Error);
    EXPECT_EQ(getReal(c, 1), 5.0);
    EXPECT_EQ(getReal(c, 2), 6.0);
    // A getter failing on a reference still evaluated stale outputs first.
    ASSERT_EQ(setReal(c, 1, 4.0), fmi2OK);
    const fmi2ValueReference bad = 9;
    fmi2Integer n = 0;
    EXPECT_EQ(fmu.fmi2GetInteger(c, &bad, 1, &n), fmi2Error);
    // The two evaluations belong to the successful sets of 3.0 and 4.0; the failed set of 5.0
    // added none.
    EXPECT_EQ(evaluations(c), before + 2);
    EXPECT_EQ(getReal(c, 2), 8.0);
}

// A boolean keeps the integer it was given: 5 is read back as 5 and not turned into fmi2True,
// though the log prints it as "true". Each type numbers its variables from 0, so the one array vr
// serves both. The integer calls use a count of 1 because integer 1 is the evaluation counter.
TEST_F(TestModelVariables, IntegersAndBooleansAreStoredAsPassed) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    log.clear();
    const fmi2ValueReference vr[] = {0, 1};
    const fmi2Boolean bools[] = {5, 0};
    const fmi2Integer ints[] = {-42};
    ASSERT_EQ(fmu.fmi2SetBoolean(c, vr, 2, bools), fmi2OK);
    ASSERT_EQ(fmu.fmi2SetInteger(c, vr, 1, ints), fmi2OK);
    fmi2Boolean b[2] = {};
    fmi2Integer i = 0;
    ASSERT_EQ(fmu.fmi2GetBoolean(c, vr, 2, b), fmi2OK);
    ASSERT_EQ(fmu.fmi2GetInteger(c, vr, 1, &i), fmi2OK);
    EXPECT_THAT(b, ElementsAre(5, 0));
    EXPECT_EQ(i, -42);
    EXPECT_THAT(texts(),
                ElementsAre("fmi2SetBoolean: nvr = 2", "fmi2SetBoolean: #b0# = true", "fmi2SetBoolean: #b1# = false",
                            "fmi2SetInteger: nvr = 1", "fmi2SetInteger: #i0# = -42", "fmi2GetBoolean: #b0# = true",
                            "fmi2GetBoolean: #b1# = false", "fmi2GetInteger: #i0# = -42"));
}

TEST_F(TestModelVariables, StringBuffersAreReusedWhileLongEnough) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2True);
    log.clear();
    // Starts the record of requests anew, so that the lists below hold the string buffers alone
    // and not what the instantiation asked for.
    TestAlloc::reset();
    const size_t instanceBlocks = TestAlloc::liveBlocks();
    // "abc" asks for 4 characters, its terminator included. "de" needs 3 and goes into the same
    // block, so no second request follows.
    ASSERT_EQ(setString(c, 1, "abc"), fmi2OK);
    ASSERT_EQ(setString(c, 1, "de"), fmi2OK);
    EXPECT_THAT(TestAlloc::requests(), ElementsAre(Pair(4u, 1u))) << "the 2-character text reuses the buffer";
    EXPECT_EQ(getString(c, 1), "de");
    ASSERT_EQ(setString(c, 1, "fghij"), fmi2OK);
    // "fghij" needs 6 characters and no longer fits into 4, which brings a second request. The
    // live count is still one above the instance's own blocks, because the block of 4 was
    // released.
    EXPECT_THAT(TestAlloc::requests(), ElementsAre(Pair(4u, 1u), Pair(6u, 1u)));
    EXPECT_EQ(TestAlloc::liveBlocks(), instanceBlocks + 1) << "the old buffer went back";
    EXPECT_EQ(getString(c, 1), "fghij");
    // The host may hand our own text back.
    fmi2String own = nullptr;
    const fmi2ValueReference one = 1;
    ASSERT_EQ(fmu.fmi2GetString(c, &one, 1, &own), fmi2OK);
    // The argument points into the very buffer that is being set. A setter that released or
    // cleared that buffer before reading the argument would lose the text.
    ASSERT_EQ(setString(c, 1, own), fmi2OK);
    EXPECT_EQ(getString(c, 1), "fghij");
    log.clear();
    // NULL is a legal value: the call returns fmi2OK, releases the buffer and logs a warning, so
    // the count falls back to the instance's own blocks.
    ASSERT_EQ(setString(c, 1, nullptr), fmi2OK);
    EXPECT_EQ(TestAlloc::liveBlocks(), instanceBlocks);
    EXPECT_EQ(getString(c, 1), "<NULL>");
    EXPECT_THAT(texts(),
                ElementsAre("fmi2SetString: nvr = 1", "fmi2SetString: #s1# = 'NULL'",
                            "fmi2SetString: string argument value[0] = NULL.", "fmi2GetString: #s1# = 'NULL'"));
    // The third line is the warning, whose status and category differ from those of the trace
    // lines although the call itself succeeded.
    EXPECT_EQ(log.lines()[2].status, fmi2Warning);
    EXPECT_EQ(log.lines()[2].category, "logError");
}

// Reset drops the stored texts, which then read as NULL. Initialization Mode has to be entered
// before the getter, since reading is refused earlier. The last text is still held when the body
// ends, so its release is left to the freeing of the instance.
TEST_F(TestModelVariables, StringsAreReleasedByResetAndFree) {
    fmi2Component c = initialized();
    ASSERT_EQ(setString(c, 0, "kept until reset"), fmi2OK);
    ASSERT_EQ(setString(c, 1, "x"), fmi2OK);
    ASSERT_EQ(fmu.fmi2Reset(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(getString(c, 0), "<NULL>");
    ASSERT_EQ(setString(c, 0, "released by free"), fmi2OK);
}

// "ab" gets a buffer of 3 characters and "longer" needs 7, so the second set must ask for a new
// one; a text that fitted would not reach the allocator. The old buffer is released although the
// request fails, and the entry reads as NULL instead of pointing to freed memory.
TEST_F(TestModelVariables, StringAllocationFailureLeavesTheEntryEmpty) {
    fmi2Component c = initialized();
    const size_t instanceBlocks = TestAlloc::liveBlocks();
    ASSERT_EQ(setString(c, 0, "ab"), fmi2OK);
    // The argument is the number of requests that still succeed, so with 0 the very next one
    // fails.
    TestAlloc::reset(0);
    EXPECT_EQ(setString(c, 0, "longer"), fmi2Error);
    EXPECT_EQ(TestAlloc::liveBlocks(), instanceBlocks) << "the earlier text is gone";
    EXPECT_THAT(texts(), ElementsAre("fmi2SetString: Out of memory."));
    EXPECT_EQ(getString(c, 0), "<NULL>");
    EXPECT_EQ(setString(c, 0, "x"), fmi2Error) << "StateError";
}

}  // namespace
