// The FMI 3.0 face's allocations, through the test build that allocates with
// the test host (simpleThermal_fmi3_testalloc, Linux only): every allocation
// of an instantiation or a state call failed in turn is an error, never a
// crash, and leaves nothing allocated; a step allocates nothing.
#include "fmu3_fixture.h"

namespace {

using namespace fmi3test;

class Memory3 : public Fmu3Test {
protected:
    Memory3() : Fmu3Test(SIMPLETHERMAL3_TESTALLOC_SO, true) {}
};

TEST_F(Memory3, EveryRunGivesBackAllItTook) {
    for (Interface interface : {Interface::CoSimulation, Interface::ModelExchange}) {
        fmi3Instance c = initialized(interface, true);
        ASSERT_NE(c, nullptr);
        // Without this check the count of zero at the end would also hold for a library that never
        // used the test host's allocator.
        EXPECT_GT(TestAlloc::liveBlocks(), 0u) << "the library allocates through the test host";
        if (interface == Interface::CoSimulation) {
            // Requests are counted here and not live blocks, so a step that allocated and released
            // again within the call would be noticed too.
            const size_t before = TestAlloc::calls();
            for (int i = 0; i < 10; ++i) EXPECT_EQ(doStep(c, 0.1 * i, 0.1).status, fmi3OK);
            EXPECT_EQ(TestAlloc::calls(), before) << "fmi3DoStep allocated";
        }
        freeInstance(c);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
    }
}

// Instantiates again and again, with the allocation that fails moving one further each round. The
// loop ends at the first round in which no allocation failed, and n is then the number the
// instantiation makes: with two of them, rounds 0 and 1 fail and round 2 succeeds.
TEST_F(Memory3, FailingAnyAllocationOfAnInstantiationLeaksNothing) {
    for (Interface interface : {Interface::CoSimulation, Interface::ModelExchange}) {
        SCOPED_TRACE(name(interface));
        for (long n = 0;; ++n) {
            // Lets n allocations succeed and fails the one after them.
            TestAlloc::reset(n);
            log.clear();
            fmi3Instance c =
                interface == Interface::ModelExchange
                    ? fmu.fmi3InstantiateModelExchange("inst", SIMPLETHERMAL_GUID, nullptr, false, true, &log,
                                                       LogRecorder::logMessage3)
                    : fmu.fmi3InstantiateCoSimulation("inst", SIMPLETHERMAL_GUID, nullptr, false, true, false, false,
                                                      nullptr, 0, &log, LogRecorder::logMessage3, nullptr);
            const bool injected = TestAlloc::failures() > 0;
            // An instance returned despite the failure is freed as well, so that the leak count
            // stays meaningful; that it was returned at all is reported further down.
            if (c != nullptr) fmu.fmi3FreeInstance(c);
            EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "leak when allocation #" << n << " fails";
            EXPECT_EQ(TestAlloc::badFrees(), 0u);
            if (!injected) {
                EXPECT_NE(c, nullptr);
                EXPECT_GE(n, 2) << "the record and its storage at least";
                break;
            }
            EXPECT_EQ(c, nullptr) << "allocation #" << n;
            EXPECT_FALSE(linesWith(fmi3Error).empty()) << "allocation #" << n << " failed without a word";
            // Ends the test if the rounds never reach one without a failure, which would otherwise
            // loop for ever.
            ASSERT_LT(n, 100);
        }
    }
}

// The state calls that allocate: fmi3GetFMUState and fmi3DeserializeFMUState.
TEST_F(Memory3, FailingAStateAllocationIsAnErrorAndLeaksNothing) {
    // The serialized bytes are prepared while every allocation still succeeds, because the second
    // half of the test feeds them to fmi3DeserializeFMUState.
    fmi3Instance c = initialized(Interface::CoSimulation, true);
    ASSERT_NE(c, nullptr);
    fmi3FMUState good = nullptr;
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &good), fmi3OK);
    size_t size = 0;
    ASSERT_EQ(fmu.fmi3SerializedFMUStateSize(c, good, &size), fmi3OK);
    std::vector<fmi3Byte> bytes(size);
    ASSERT_EQ(fmu.fmi3SerializeFMUState(c, good, bytes.data(), size), fmi3OK);
    ASSERT_EQ(fmu.fmi3FreeFMUState(c, &good), fmi3OK);
    // Taken after the state was freed, so this counts the blocks of the instance alone. Each round
    // must come back to this number.
    const size_t live = TestAlloc::liveBlocks();
    for (int call = 0; call < 2; ++call) {
        for (long n = 0;; ++n) {
            SCOPED_TRACE(testing::Message()
                         << (call == 0 ? "fmi3GetFMUState" : "fmi3DeserializeFMUState") << ", allocation #" << n);
            // A failed round may leave the instance in an error state, so every round initializes
            // it afresh. This has to come before the failure is armed, or these calls would use up
            // the n allocations meant for the state call.
            ASSERT_EQ(fmu.fmi3Reset(c), fmi3OK);
            ASSERT_EQ(enterInitialization(c), fmi3OK);
            ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
            TestAlloc::reset(n);
            log.clear();
            fmi3FMUState s = nullptr;
            const fmi3Status status =
                call == 0 ? fmu.fmi3GetFMUState(c, &s) : fmu.fmi3DeserializeFMUState(c, bytes.data(), bytes.size(), &s);
            const bool injected = TestAlloc::failures() > 0;
            if (s != nullptr) {
                EXPECT_EQ(fmu.fmi3FreeFMUState(c, &s), fmi3OK);
            }
            // Any state that was returned is freed by now, so a difference is a block that the
            // call lost or released wrongly.
            EXPECT_EQ(TestAlloc::liveBlocks(), live);
            if (!injected) {
                EXPECT_EQ(status, fmi3OK);
                break;
            }
            EXPECT_EQ(status, fmi3Error);
            EXPECT_FALSE(linesWith(fmi3Error).empty());
            ASSERT_LT(n, 20);
        }
    }
    // After the last round a failure is still armed, since none occurred in it. It has to be
    // switched off before the instance is used or freed after the body.
    TestAlloc::reset();
}

}  // namespace
