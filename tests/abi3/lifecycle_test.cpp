// Instantiating, resetting and logging through the FMI 3.0 calls: refused
// instantiations, scheduled execution, the texts of the 3.0 face and the
// silence that loggingOn = false asks for.
#include <cmath>
#include <regex>

#include "fmu3_fixture.h"
#include "paths.h"
#include "resource_trees.h"

namespace {

using namespace fmi3test;
using paths::currentDirectory;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Lifecycle3 = Fmu3Test;

TEST_F(Lifecycle3, VersionNeedsNoInstance) { EXPECT_STREQ(fmu.fmi3GetVersion(), "3.0"); }

// One row per refusal. In most rows a single argument is bad; the ScheduledExecution row has a
// good name and token, so there the kind of interface itself is what gets refused.
struct RefusedInstantiation {
    const char* name;
    const char* instanceName;
    const char* token;
    int interface;  // 0 Model Exchange, 1 co-simulation, 2 scheduled execution
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusedInstantiation& p, std::ostream* os) { *os << p.name; }

class InstantiateRefused3 : public Fmu3Test, public ::testing::WithParamInterface<RefusedInstantiation> {
protected:
    // Makes the raw call the row asks for and returns its result unchecked. The environment is the
    // fixture's log, so a line sent through logMessage3 can be read back with texts(). Passing
    // nullptr as logMessage tests an importer that supplies no callback.
    fmi3Instance attempt(bool loggingOn, fmi3LogMessageCallback logMessage = LogRecorder::logMessage3) {
        const RefusedInstantiation& p = GetParam();
        switch (p.interface) {
            case 0:
                return fmu.fmi3InstantiateModelExchange(p.instanceName, p.token, nullptr, false, loggingOn, &log,
                                                        logMessage);
            case 1:
                return fmu.fmi3InstantiateCoSimulation(p.instanceName, p.token, nullptr, false, loggingOn, false, false,
                                                       nullptr, 0, &log, logMessage, nullptr);
            // Interface 2 lands here. The last three null arguments are the clock update and the
            // two preemption callbacks, which are left out.
            default:
                return fmu.fmi3InstantiateScheduledExecution(p.instanceName, p.token, nullptr, false, loggingOn, &log,
                                                             logMessage, nullptr, nullptr, nullptr);
        }
    }
};

// Refused with an error line that names the call; with loggingOn false, or
// without a logMessage, refused without a word.
TEST_P(InstantiateRefused3, ReturnsNullAndSaysWhyOnlyWhenLoggingIsOn) {
    EXPECT_EQ(attempt(true), nullptr);
    // Must pair the interface numbers with the same calls as the switch in attempt(), otherwise
    // errorNames() looks for the wrong function name.
    const char* call = GetParam().interface == 0   ? "fmi3InstantiateModelExchange"
                       : GetParam().interface == 1 ? "fmi3InstantiateCoSimulation"
                                                   : "fmi3InstantiateScheduledExecution";
    EXPECT_TRUE(errorNames(call)) << ::testing::PrintToString(texts());
    // Drops the error line of the first attempt, so that the size of 0 below speaks for the second
    // attempt alone.
    log.clear();
    EXPECT_EQ(attempt(false), nullptr);
    EXPECT_EQ(log.size(), 0u) << "loggingOn = false: the logger is never called";
    EXPECT_EQ(attempt(true, nullptr), nullptr);
    // Without a callback nothing can arrive in log, so the silence is checked on the recorder's
    // separate fallback record.
    EXPECT_EQ(LogRecorder::fallback().size(), 0u);
}

const char kToken[] = SIMPLETHERMAL_GUID;
// Neither null nor empty, yet expected to be refused for both interfaces: a token has to match the
// model's, not just be present.
const char kNearToken[] = "{Quorvelantine-inline-CG-2025 7  10  11  40  1}";

// The lambda turns each row's name into the test's suffix, so names must be unique and made only
// of characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, InstantiateRefused3,
                         ::testing::Values(RefusedInstantiation{"NullNameME", nullptr, kToken, 0},
                                           RefusedInstantiation{"EmptyNameCS", "", kToken, 1},
                                           RefusedInstantiation{"NullTokenCS", "a", nullptr, 1},
                                           RefusedInstantiation{"EmptyTokenME", "a", "", 0},
                                           RefusedInstantiation{"NearTokenCS", "a", kNearToken, 1},
                                           RefusedInstantiation{"NearTokenME", "a", kNearToken, 0},
                                           RefusedInstantiation{"ScheduledExecution", "a", kToken, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither a run nor its refused calls call the logger when loggingOn is false,
// nor after fmi3SetDebugLogging switched every category off.
TEST_F(Lifecycle3, LoggingOffMeansNoLoggerCallAtAll) {
    for (Interface interface : {Interface::CoSimulation, Interface::ModelExchange}) {
        SCOPED_TRACE(name(interface));
        fmi3Instance c = instantiate(interface, false);
        ASSERT_NE(c, nullptr);
        // Stepping before initialization is out of sequence for either interface. The reset that
        // follows brings the instance back so that the next refusal starts from a fresh state.
        EXPECT_EQ(doStep(c, 0.0, 0.1).status, fmi3Error);
        EXPECT_EQ(fmu.fmi3Reset(c), fmi3OK);
        // A reference the model does not have: the getter must report fmi3Error through its status
        // alone, since logging is off.
        const fmi3ValueReference bad = 99;
        double value = 0.0;
        EXPECT_EQ(fmu.fmi3GetFloat64(c, &bad, 1, &value, 1), fmi3Error);
        EXPECT_EQ(fmu.fmi3Reset(c), fmi3OK);
        // After the two refusals a regular run follows on the same instance, so the single check
        // of the log covers both the failing and the succeeding calls.
        EXPECT_EQ(enterInitialization(c), fmi3OK);
        EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        EXPECT_EQ(fmu.fmi3Terminate(c), fmi3OK);
        EXPECT_EQ(log.size(), 0u) << ::testing::PrintToString(texts());

        fmi3Instance d = instantiate(interface, true);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(fmu.fmi3SetDebugLogging(d, false, 0, nullptr), fmi3OK);
        // This instance was created with logging on and may already have written lines; only what
        // comes after the switch-off counts.
        log.clear();
        // Leaving Initialization Mode without having entered it is an error that would be logged
        // if any category were still on.
        EXPECT_EQ(fmu.fmi3ExitInitializationMode(d), fmi3Error);
        EXPECT_EQ(fmu.fmi3Reset(d), fmi3OK);
        EXPECT_EQ(log.size(), 0u) << ::testing::PrintToString(texts());
    }
    EXPECT_EQ(LogRecorder::fallback().size(), 0u);
}

// With logging on, every line comes back to the instance's environment, with
// a category and a text that names a 3.0 call and variables as #<vr>#.
TEST_F(Lifecycle3, TextsNameThe3CallsAndVariablesByReference) {
    fmi3Instance c = instantiateCS(true);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(enterInitialization(c), fmi3OK);
    ASSERT_EQ(setFloat64(c, kU, 1.5), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    EXPECT_EQ(doStep(c, 0.0, 0.1).status, fmi3OK);
    EXPECT_FALSE(std::isnan(getFloat64(c, kY)));
    // Entering initialization again after a step is refused on purpose: it produces the error text
    // that the last expectation looks for.
    EXPECT_EQ(fmu.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0), fmi3Error);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    // Matches references that carry a type letter, such as #r1#, which must not appear here; the
    // plain #1# does not match.
    const std::regex typed("#[ribs][0-9]+#");
    bool referenced = false;
    for (const auto& line : lines) {
        EXPECT_EQ(line.environment, &log);
        EXPECT_FALSE(line.category.empty());
        EXPECT_EQ(line.text.find("fmi2"), std::string::npos) << line.text;
        EXPECT_FALSE(std::regex_search(line.text, typed)) << line.text;
        // The checks above would also pass if no line named a variable at all, so at least one
        // reference has to be seen.
        if (line.text.find("#1#") != std::string::npos) referenced = true;
    }
    EXPECT_TRUE(referenced) << "the trace of fmi3SetFloat64 names the input as #1#";
    EXPECT_THAT(texts(), ::testing::Contains("fmi3EnterInitializationMode: Illegal call sequence."));
}

TEST_F(Lifecycle3, StartValuesBeforeInitializationAndAfterReset) {
    fmi3Instance c = instantiateCS(false);
    ASSERT_NE(c, nullptr);
    EXPECT_THAT(getFloat64s(c, {kU, kT0, kC}), ElementsAre(0.0, 20.0, 1.0));
    ASSERT_EQ(enterInitialization(c, 0.0), fmi3OK);
    ASSERT_EQ(setFloat64(c, kT0, 30.0), fmi3OK);
    ASSERT_EQ(setFloat64(c, kU, 2.0), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    ASSERT_EQ(doStep(c, 0.0, 0.5).status, fmi3OK);
    // The start of 30.0 plus the step of 0.5 times the input of 2.0 gives 31.0. These values are
    // exact in binary, so the comparison needs no tolerance.
    EXPECT_EQ(getFloat64(c, kY), 31.0);
    ASSERT_EQ(fmu.fmi3Reset(c), fmi3OK);
    EXPECT_THAT(getFloat64s(c, {kU, kT0, kC}), ElementsAre(0.0, 20.0, 1.0));
    ASSERT_EQ(enterInitialization(c, 0.0), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    // The second run sets nothing, so 20.0 shows that the reset dropped the 30.0 set earlier as
    // well as the stepped state.
    EXPECT_EQ(getFloat64(c, kY), 20.0);
    // There is no status to check: the test passes if freeing a null instance simply returns.
    fmu.fmi3FreeInstance(nullptr);
}

// y is an initial unknown depending on capacitorInitialTemperature: read in
// Initialization Mode it is the value that the exit gives it, as in the 2.0
// face, while the state and its derivative keep what they hold until then.
TEST_F(Lifecycle3, OutputFollowsTheInitialTemperatureInInitializationMode) {
    for (Interface interface : {Interface::CoSimulation, Interface::ModelExchange}) {
        SCOPED_TRACE(interface == Interface::CoSimulation ? "co-simulation" : "model exchange");
        fmi3Instance c = instantiate(interface, false);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(setFloat64(c, kT0, 25.0), fmi3OK);  // in Instantiated
        ASSERT_EQ(enterInitialization(c, 0.0), fmi3OK);
        // The value set before entering already shows in y, while the state and its derivative are
        // still 0.0.
        EXPECT_THAT(getFloat64s(c, {kY, kX, kDer}), ElementsAre(25.0, 0.0, 0.0));
        // Repeated writes show that y is derived anew after each one and not fixed at the first.
        // The values cover a negative number, zero and a very large magnitude.
        for (double t0 : {30.0, -5.5, 0.0, 1e300}) {
            ASSERT_EQ(setFloat64(c, kT0, t0), fmi3OK);
            EXPECT_THAT(getFloat64s(c, {kY, kX, kDer}), ElementsAre(t0, 0.0, 0.0))
                << "capacitorInitialTemperature " << t0;
        }
        // Replaces the loop's last value, 1e300, so that the exit is checked with an ordinary
        // temperature.
        ASSERT_EQ(setFloat64(c, kT0, 30.0), fmi3OK);
        EXPECT_EQ(getFloat64(c, kY), 30.0);
        ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        // From the exit on, the state holds the initial temperature too, where it read 0.0 before.
        EXPECT_THAT(getFloat64s(c, {kY, kX}), ElementsAre(30.0, 30.0));
        freeInstance(c);
    }
}

// The working directory is the process's: instantiating with or without a
// resource path never changes it, and a native path with its trailing
// separator is accepted as it is.
TEST_F(Lifecycle3, WorkingDirectoryIsNeverChanged) {
    paths::ScratchDirectory scratch("fmu3-resources-");
    ASSERT_FALSE(scratch.path().empty());
    // Kept in a named string because the loop below holds only its c_str() pointer.
    const std::string resources = paths::native(scratch.path() + "/resources/");
    paths::fs::create_directories(paths::fromUtf8(resources));
    const std::string before = paths::currentDirectory();
    // The cast is needed: a braced list of a const char* and a bare nullptr has no single element
    // type to deduce.
    for (const char* path : {resources.c_str(), static_cast<const char*>(nullptr)}) {
        for (Interface interface : {Interface::CoSimulation, Interface::ModelExchange}) {
            fmi3Instance c = instantiate(interface, false, path);
            ASSERT_NE(c, nullptr) << (path != nullptr ? path : "NULL");
            EXPECT_EQ(paths::currentDirectory(), before);
            EXPECT_EQ(enterInitialization(c), fmi3OK);
            EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
            // Checked a second time because a change could also come from initialization, not just
            // from instantiation.
            EXPECT_EQ(paths::currentDirectory(), before);
            freeInstance(c);
        }
    }
}

// The cwdProbe test model reports what its instantiation saw: the model runs
// in the host's working directory, never in the binaries directory the 2.0
// face enters (the trees have one, so entering it would show), and keeps
// resourcePath exactly as given, its trailing separator included; a failed
// instantiation leaves the directory alone too.
class ResourcePath3 : public Fmu3Test {
protected:
    ResourcePath3() : Fmu3Test(CWDPROBE3_SO), probe(fmu) {}
    // The probe must be complete before its pointers are used. The process then moves to the
    // trees' root, so that the expected directory differs from the one the test program was
    // started in.
    void SetUp() override {
        Fmu3Test::SetUp();
        ASSERT_TRUE(probe.complete());
        probe.failInstantiate->store(0);
        ASSERT_TRUE(paths::changeDirectory(start));
    }
    // Clears the failure flag that a test may have left set, and moves the process back out of the
    // trees before the trees member is destroyed.
    void TearDown() override {
        probe.failInstantiate->store(0);
        Fmu3Test::TearDown();
        EXPECT_TRUE(paths::changeDirectory(processStart));
    }
    // Logging is on so that linesWith(fmi3Error) can show an unexpected complaint. The caller
    // frees a non-null result itself.
    fmi3Instance instantiateProbe(Interface interface, const char* resourcePath) {
        return interface == Interface::ModelExchange
                   ? fmu.fmi3InstantiateModelExchange("probe", "{cwd-probe}", resourcePath, false, true, &log,
                                                      LogRecorder::logMessage3)
                   : fmu.fmi3InstantiateCoSimulation("probe", "{cwd-probe}", resourcePath, false, true, false, false,
                                                     nullptr, 0, &log, LogRecorder::logMessage3, nullptr);
    }

    // Declaration order matters: processStart is read during construction, before SetUp changes
    // the directory, and start needs trees to exist already.
    const std::string processStart = currentDirectory();
    FmuTrees trees;
    Probe probe;
    const std::string start = trees.root();
};

TEST_F(ResourcePath3, ModelRunsInTheHostsDirectoryWithTheResourcePathAsGiven) {
    const std::string plain = paths::native(trees.root() + "/fmu/resources/");
    // A space and a two-byte UTF-8 letter, given raw: a 3.0 resource path is a plain path and not
    // a URI, so it must arrive byte for byte.
    const std::string unusual = paths::native(trees.root() + "/a b/\xC3\xBC/resources/");
    struct Case {
        const char* resourcePath;  // nullptr: NULL
        Interface interface;
    };
    // The rows borrow the characters of plain and unusual, which outlive the loop. The middle row
    // also covers Model Exchange.
    for (const Case& c : {Case{plain.c_str(), Interface::CoSimulation}, Case{unusual.c_str(), Interface::ModelExchange},
                          Case{nullptr, Interface::CoSimulation}}) {
        // A NULL path is expected to be reported by the probe as an empty string.
        const std::string given = c.resourcePath != nullptr ? c.resourcePath : "";
        SCOPED_TRACE(c.resourcePath != nullptr ? given : "NULL");
        // The counter keeps growing across instantiations, so each pass compares with its own
        // starting value and expects exactly one more.
        const int outside = probe.outsideBinaries->load();
        fmi3Instance i = instantiateProbe(c.interface, c.resourcePath);
        ASSERT_NE(i, nullptr) << ::testing::PrintToString(texts());
        EXPECT_EQ(std::string(probe.resourcePath), given);
        EXPECT_EQ(std::string(probe.workingDirectory), start);
        EXPECT_EQ(probe.outsideBinaries->load(), outside + 1) << "the model ran in the binaries directory";
        EXPECT_EQ(currentDirectory(), start);
        EXPECT_THAT(linesWith(fmi3Error), IsEmpty());
        fmu.fmi3FreeInstance(i);
        EXPECT_EQ(currentDirectory(), start);
    }
    // From here on the model's own instantiation fails: the call must return null with the host's
    // directory untouched. TearDown clears the flag.
    probe.failInstantiate->store(1);
    EXPECT_EQ(instantiateProbe(Interface::CoSimulation, plain.c_str()), nullptr);
    EXPECT_EQ(std::string(probe.workingDirectory), start);
    EXPECT_EQ(currentDirectory(), start);
}

}  // namespace
