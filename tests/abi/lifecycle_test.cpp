// Creating and releasing instances through the exported calls.
#include <cstring>

#include "fmu_fixture.h"

namespace {

using Lifecycle = FmuTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Creates, resets and frees simpleThermal instances and compares the log and the host allocator's
// counters with what each call may do. The callbacks passed to fmi2Instantiate lead messages to
// the fixture's recorder and memory requests to TestAlloc, whose counters are static and so cover
// all instances of a test. Errors are logged even with logging off, while trace lines depend on
// the enabled categories. Refused instantiations must not allocate at all, and failed or freed
// ones must leave no live block.
TEST_F(Lifecycle, VersionAndPlatformNeedNoInstance) {
    EXPECT_STREQ(fmu.fmi2GetVersion(), "2.0");
    EXPECT_STREQ(fmu.fmi2GetTypesPlatform(), "default");
    EXPECT_EQ(TestAlloc::calls(), 0u);
}

// Each row spoils one argument of an otherwise valid call. shownName is the name the logger
// receives: the instance name, or "?" when that is null or empty.
struct RefusedInstantiation {
    const char* name;
    const char* instanceName;
    const char* guid;
    bool withAllocate;
    bool withFree;
    const char* shownName;
    const char* text;
};

void PrintTo(const RefusedInstantiation& p, std::ostream* os) { *os << p.name; }

class InstantiateRefused : public FmuTest, public ::testing::WithParamInterface<RefusedInstantiation> {};

TEST_P(InstantiateRefused, WritesOneErrorAndAllocatesNothing) {
    const RefusedInstantiation& p = GetParam();
    // A copy, so that removing a callback leaves the fixture's own record whole.
    fmi2CallbackFunctions f = callbacks;
    if (!p.withAllocate) f.allocateMemory = nullptr;
    if (!p.withFree) f.freeMemory = nullptr;
    // A std::string cannot be built from a null pointer, so null is kept apart and passed on as
    // null, distinct from the empty GUID.
    const std::string guidText = p.guid == nullptr ? std::string() : p.guid;
    const char* guidArg = p.guid == nullptr ? nullptr : guidText.c_str();
    EXPECT_EQ(fmu.fmi2Instantiate(p.instanceName, fmi2CoSimulation, guidArg, "", &f, fmi2False, fmi2True), nullptr);
    // The arguments are checked before the first allocation.
    EXPECT_EQ(TestAlloc::calls(), 0u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].instanceName, p.shownName);
    EXPECT_EQ(lines[0].status, fmi2Error);
    // With no instance yet, the category is "error"; errors of an existing instance use
    // "logError".
    EXPECT_EQ(lines[0].category, "error");
    EXPECT_EQ(lines[0].text, p.text);
}

const char kGuid[] = SIMPLETHERMAL_GUID;
// The expected GUID with one of its double spaces made single.
const char kNearGuid[] = "{Quorvelantine-inline-CG-2025 7  10  11  40  1}";

INSTANTIATE_TEST_SUITE_P(
    Cases, InstantiateRefused,
    ::testing::Values(
        RefusedInstantiation{"NullName", nullptr, kGuid, true, true, "?", "fmi2Instantiate: Missing instance name."},
        RefusedInstantiation{"EmptyName", "", kGuid, true, true, "?", "fmi2Instantiate: Missing instance name."},
        RefusedInstantiation{"NoAllocate", "a", kGuid, false, true, "a", "fmi2Instantiate: Missing callback function."},
        RefusedInstantiation{"NoFree", "a", kGuid, true, false, "a", "fmi2Instantiate: Missing callback function."},
        RefusedInstantiation{"NullGuid", "a", nullptr, true, true, "a", "fmi2Instantiate: Missing GUID."},
        RefusedInstantiation{"EmptyGuid", "a", "", true, true, "a", "fmi2Instantiate: Missing GUID."},
        RefusedInstantiation{"OneSpaceLess", "a", kNearGuid, true, true, "a",
                             "fmi2Instantiate: Wrong GUID {Quorvelantine-inline-CG-2025 7  10  11  40  1}. "
                             "Expected {Quorvelantine-inline-CG-2025  7  10  11  40  1}."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lifecycle, WithoutLoggerOrCallbacksNothingHappens) {
    fmi2CallbackFunctions f = callbacks;
    // No logger means nowhere to report, so the refusal shows only in the NULL result.
    f.logger = nullptr;
    EXPECT_EQ(fmu.fmi2Instantiate("a", fmi2CoSimulation, guid().c_str(), "", &f, fmi2False, fmi2True), nullptr);
    EXPECT_EQ(fmu.fmi2Instantiate("a", fmi2CoSimulation, guid().c_str(), "", nullptr, fmi2False, fmi2True), nullptr);
    EXPECT_EQ(TestAlloc::calls(), 0u);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(LogRecorder::fallback().size(), 0u);
}

TEST_F(Lifecycle, SuccessfulInstantiationLogsOnlyDoneWhenLoggingIsOn) {
    ASSERT_NE(instantiate(fmi2CoSimulation, fmi2True), nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The trailing space belongs to the text.
    EXPECT_EQ(lines[0].text, "fmi2Instantiate: done ");
    EXPECT_EQ(lines[0].instanceName, "inst");
    EXPECT_EQ(lines[0].status, fmi2OK);
    EXPECT_EQ(lines[0].category, "logFmiCall");
    // The logger gets back the environment pointer the host put in its callbacks.
    EXPECT_EQ(lines[0].environment, &log);
    log.clear();
    ASSERT_NE(instantiate(fmi2ModelExchange, fmi2False), nullptr);
    EXPECT_THAT(texts(), IsEmpty());
}

TEST_F(Lifecycle, FreeInstanceTracesAndReturnsEveryBlock) {
    fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(TestAlloc::liveBlocks(), 0u);
    log.clear();
    freeInstance(c);
    // Freeing writes two lines, and the second repeats the text of a successful instantiation.
    EXPECT_THAT(texts(), ElementsAre("fmi2FreeInstance: in", "fmi2Instantiate: done "));
    EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
    // Freeing NULL does nothing and logs nothing, so the count stays at 2.
    fmu.fmi2FreeInstance(nullptr);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(Lifecycle, AnyTypeValueIsAccepted) { EXPECT_NE(instantiate(static_cast<fmi2Type>(7)), nullptr); }

// Every allocation of a successful instantiation is failed in turn: each run
// must return NULL and leave nothing allocated.
TEST_F(Lifecycle, FailingAnyAllocationLeaksNothing) {
    // n is the zero-based number of the allocation to fail. The loop has no bound of its own: it
    // ends at the first n that lies past the last allocation, when nothing was failed.
    for (long n = 0;; ++n) {
        TestAlloc::reset(n);
        log.clear();
        fmi2Component c =
            fmu.fmi2Instantiate("inst", fmi2CoSimulation, guid().c_str(), "", &callbacks, fmi2False, fmi2False);
        const bool injected = TestAlloc::failures() > 0;
        // An instance returned in spite of a failure is freed first, so the leak check and the
        // NULL check report separately.
        if (c != nullptr) fmu.fmi2FreeInstance(c);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "leak when allocation #" << n << " fails";
        if (!injected) {
            EXPECT_NE(c, nullptr);
            // Ending at n = 3 would mean that allocations 0, 1 and 2 were made.
            EXPECT_GE(n, 3) << "record, name and the real vector at least";
            break;
        }
        EXPECT_EQ(c, nullptr) << "allocation #" << n;
        for (const auto& line : log.lines()) EXPECT_EQ(line.status, fmi2Error);
        // The very first failure comes before an instance record exists, hence "error". From the
        // second one on the record is there and the category is "logError".
        if (n == 0) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log.lines()[0].text, "fmi2Instantiate: Out of memory.");
            EXPECT_EQ(log.lines()[0].category, "error");
        }
        if (n == 1) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log.lines()[0].text, "fmi2Instantiate: Out of memory.");
            EXPECT_EQ(log.lines()[0].category, "logError");
        }
    }
}

// FMI 2.0.5: the callback record is valid only during fmi2Instantiate.
TEST_F(Lifecycle, HostMayOverwriteItsCallbackRecordAfterInstantiate) {
    // On the heap, so the record can be both overwritten and released while the instance lives on.
    auto f = std::make_unique<fmi2CallbackFunctions>(callbacks);
    fmi2Component c = fmu.fmi2Instantiate("inst", fmi2CoSimulation, guid().c_str(), "", f.get(), fmi2False, fmi2True);
    ASSERT_NE(c, nullptr);
    // The fill turns the function pointers into garbage: a later call through the host's record
    // would crash instead of passing by luck.
    std::memset(static_cast<void*>(f.get()), 0xA5, sizeof(*f));
    f.reset();
    const fmi2String categories[] = {"nope"};
    EXPECT_EQ(fmu.fmi2SetDebugLogging(c, fmi2True, 1, categories), fmi2OK);
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    fmu.fmi2FreeInstance(c);
    EXPECT_THAT(texts(), ElementsAre("fmi2Instantiate: done ", "fmi2SetDebugLogging",
                                     "logging category 'nope' is not supported.",         // every category now off
                                     "fmi2FreeInstance: in", "fmi2Instantiate: done "));  // on again after reset
    // The environment too must have been copied during fmi2Instantiate.
    for (const auto& line : log.lines()) EXPECT_EQ(line.environment, &log);
}

TEST_F(Lifecycle, ResetKeepsStorageAndRestoresLoggingFromLoggingOn) {
    fmi2Component c = instantiate(fmi2CoSimulation, fmi2False);
    const size_t before = TestAlloc::calls();
    const fmi2String categories[] = {"logError"};
    // Naming only logError leaves logFmiCall off, yet the call's loggingOn is true. The reset goes
    // by that flag and not by the false given at instantiation.
    ASSERT_EQ(fmu.fmi2SetDebugLogging(c, fmi2True, 1, categories), fmi2OK);
    log.clear();
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    EXPECT_THAT(texts(), IsEmpty()) << "logFmiCall was off before the reset";
    // The first reset is silent because it runs with the old categories; this one runs with those
    // the first switched on.
    EXPECT_EQ(fmu.fmi2Reset(c), fmi2OK);
    EXPECT_THAT(texts(), ElementsAre("fmi2Reset")) << "the reset enabled every category from loggingOn";
    EXPECT_EQ(TestAlloc::calls(), before);
}

}  // namespace
