// The resource location as a host passes it: the model is instantiated in the
// FMU's binaries directory and the host's working directory is back in place
// afterwards, whatever the location, the failure or the number of threads.
// The cwdProbe test model reports where its instantiation ran.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fmu_fixture.h"
#include "paths.h"
#include "resource_trees.h"

namespace {

using paths::currentDirectory;
using ::testing::ElementsAre;

constexpr char kProbeGuid[] = "{cwd-probe}";

// Replaces every "{root}" of a template.
std::string expand(std::string text, const std::string& root) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
    return text;
}

class ResourceDirectory : public FmuTest {
protected:
    ResourceDirectory() : FmuTest(CWDPROBE_SO, kProbeGuid), probe(fmu) {}
    void SetUp() override {
        FmuTest::SetUp();
        ASSERT_TRUE(probe.complete());
        probe.failInstantiate->store(0);
        ASSERT_TRUE(paths::changeDirectory(start));
    }
    void TearDown() override {
        EXPECT_EQ(currentDirectory(), start);
        FmuTest::TearDown();
        EXPECT_TRUE(paths::changeDirectory(processStart));
    }
    fmi2Component instantiateAt(const char* location, fmi2Boolean loggingOn = fmi2False) {
        return instantiate(fmi2CoSimulation, loggingOn, location);
    }
    std::string binaries(const char* tree = "/fmu") const { return trees.binaries(tree); }
    // A file URI of the tree's resources.
    std::string resources(const char* tree = "/fmu") const { return "file://" + trees.uriRoot() + tree + "/resources"; }

    const std::string processStart = currentDirectory();
    FmuTrees trees;
    Probe probe;
    // A directory of its own, so that a test that moved the host elsewhere shows.
    const std::string start = trees.root();
};

struct LocationCase {
    const char* name;
    const char* location;      // "{root}" stands for the scratch folder's URI path; nullptr is passed as NULL
    const char* resourcePath;  // as the instance keeps it, "/" standing for the platform's separator
    const char* inside;        // tree whose binaries directory the model runs in; nullptr: the host's directory
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationForms : public ResourceDirectory, public ::testing::WithParamInterface<LocationCase> {};

// With logging on, the slice's traces are still filtered (the categories are
// set at the end of fmi2Instantiate), so "done" is the only line whatever
// happened to the directory.
TEST_P(LocationForms, ModelRunsInTheBinariesDirectoryAndTheHostsDirectoryComesBack) {
    const LocationCase& c = GetParam();
    const std::string location = c.location != nullptr ? expand(c.location, trees.uriRoot()) : std::string();
    fmi2Component comp = instantiateAt(c.location != nullptr ? location.c_str() : nullptr, fmi2True);
    ASSERT_NE(comp, nullptr) << location;
    EXPECT_EQ(std::string(probe.resourcePath), paths::native(expand(c.resourcePath, trees.root())));
    EXPECT_EQ(std::string(probe.workingDirectory), c.inside != nullptr ? binaries(c.inside) : start);
    EXPECT_EQ(currentDirectory(), start);
    EXPECT_THAT(texts(), ElementsAre("fmi2Instantiate: done "));
    EXPECT_EQ(TestAlloc::requests()[2], std::make_pair(location.size() + 1, size_t{1})) << "resourcePath";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationForms,
    ::testing::Values(
        LocationCase{"ThreeSlashes", "file://{root}/fmu/resources", "{root}/fmu/resources", "/fmu"},
        LocationCase{"TrailingSlash", "file://{root}/fmu/resources/", "{root}/fmu/resources/", "/fmu"},
        LocationCase{"OneSlash", "file:{root}/fmu/resources", "{root}/fmu/resources", "/fmu"},
        LocationCase{"FourSlashes", "file:///{root}/fmu/resources", "{root}/fmu/resources", "/fmu"},
        LocationCase{"Localhost", "file://localhost{root}/fmu/resources", "{root}/fmu/resources", "/fmu"},
        LocationCase{"PercentEncoded", "file://{root}/a%20b/%C3%BC/resources", "{root}/a b/\xC3\xBC/resources",
                     "/a b/\xC3\xBC"},
        LocationCase{"RawSpace", "file://{root}/a b/%C3%BC/resources", "{root}/a b/\xC3\xBC/resources",
                     "/a b/\xC3\xBC"},
        LocationCase{"OtherSchemeWithHost", "abc://host{root}/fmu/resources", "{root}/fmu/resources", "/fmu"},
        LocationCase{"PlainPath", "{root}/fmu/resources", "{root}/fmu/resources", "/fmu"},
        LocationCase{"NoBinariesDirectory", "file://{root}/nobin/resources", "{root}/nobin/resources", nullptr},
        LocationCase{"Empty", "", "", nullptr}, LocationCase{"Null", nullptr, "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The locations Windows importers pass, with the path each gives on either
// platform. None of these folders exists, so the model runs in the host's
// directory.
struct PlatformPathCase {
    const char* name;
    const char* location;
    const char* linux64;
    const char* win64;
};

void PrintTo(const PlatformPathCase& c, std::ostream* os) { *os << c.name; }

class PlatformPaths : public ResourceDirectory, public ::testing::WithParamInterface<PlatformPathCase> {};

TEST_P(PlatformPaths, ResourcePathInThePlatformsForm) {
    const PlatformPathCase& c = GetParam();
    ASSERT_NE(instantiateAt(c.location), nullptr);
    EXPECT_EQ(std::string(probe.resourcePath), paths::onWindows() ? c.win64 : c.linux64);
    EXPECT_EQ(std::string(probe.workingDirectory), start);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformPaths,
    ::testing::Values(
        PlatformPathCase{"DriveThreeSlashes", "file:///C:/dir/resources", "/C:/dir/resources", "C:\\dir\\resources"},
        PlatformPathCase{"DriveOneSlash", "file:/C:/dir/resources", "/C:/dir/resources", "C:\\dir\\resources"},
        PlatformPathCase{"DriveLocalhost", "file://localhost/C:/dir/resources", "/C:/dir/resources",
                         "C:\\dir\\resources"},
        PlatformPathCase{"DriveEncoded", "file:///C:/Users/J%C3%BCrgen/a%20b/resources",
                         "/C:/Users/J\xC3\xBCrgen/a b/resources", "C:\\Users\\J\xC3\xBCrgen\\a b\\resources"},
        PlatformPathCase{"DriveSpace", "file:///C:/a%20b", "/C:/a b", "C:\\a b"},
        // Not a URI reference (":" without a port): the plain route.
        PlatformPathCase{"DriveAsAuthority", "file://C:/dir/resources", "/C:/dir/resources", "C:\\dir\\resources"},
        PlatformPathCase{"Server", "file://server/share/dir/resources", "/share/dir/resources",
                         "\\\\server\\share\\dir\\resources"},
        PlatformPathCase{"ServerSchemeInCapitals", "FILE://Server/share", "/share", "\\\\Server\\share"},
        PlatformPathCase{"DriveLetterOnlyAtTheStart", "file:///dir/C:/x", "/dir/C:/x", "\\dir\\C:\\x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceDirectory, WindowsPathIsNotAValidUri) {
    const int before = probe.instantiations->load();
    EXPECT_EQ(instantiateAt("C:\\dir", fmi2True), nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "fmi2Instantiate: fmuResourceLocation(C:\\dir) is not a valid URI.");
    EXPECT_EQ(lines[0].status, fmi2Error);
    EXPECT_EQ(lines[0].category, "logError");
    EXPECT_EQ(lines[0].instanceName, "inst");
    EXPECT_EQ(lines[0].environment, &log);
    EXPECT_EQ(probe.instantiations->load(), before) << "the model is not instantiated";
}

TEST_F(ResourceDirectory, FailedModelInstantiationComesBackToo) {
    probe.failInstantiate->store(1);
    const std::string location = resources();
    EXPECT_EQ(instantiateAt(location.c_str(), fmi2True), nullptr);
    EXPECT_EQ(std::string(probe.workingDirectory), binaries());
    EXPECT_THAT(texts(), ::testing::IsEmpty());
}

// A working directory longer than the 3000-byte buffer cannot be saved, so it
// is not left: the model is instantiated in place.
TEST_F(ResourceDirectory, UnsavableDirectoryIsNotLeft) {
    if (paths::onWindows()) GTEST_SKIP() << "a Windows process keeps no working directory of 3000 bytes";
    std::string deep = trees.root();
    while (deep.size() <= 3100) deep += paths::native("/") + std::string(200, 'd');
    std::error_code error;
    paths::fs::create_directories(paths::fromUtf8(deep), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(paths::changeDirectory(deep));
    const std::string location = resources();
    fmi2Component comp = instantiateAt(location.c_str());
    EXPECT_NE(comp, nullptr);
    EXPECT_EQ(std::string(probe.workingDirectory), deep);
    EXPECT_EQ(currentDirectory(), deep);
    ASSERT_TRUE(paths::changeDirectory(start));
}

// Every allocation of the instantiation failed in turn. Failures inside the
// parser may only cost a member (the instance then lives, with a shorter
// resourcePath); the others fail it with their message. Nothing leaks and
// the directory always comes back.
TEST_F(ResourceDirectory, FailingAnyAllocationKeepsTheDirectory) {
    const std::string location = resources();
    const std::string path = paths::native(trees.root() + "/fmu/resources");
    fmi2Component first =
        fmu.fmi2Instantiate("inst", fmi2CoSimulation, kProbeGuid, location.c_str(), &callbacks, fmi2False, fmi2True);
    ASSERT_NE(first, nullptr);
    fmu.fmi2FreeInstance(first);
    const auto requests = TestAlloc::requests();
    const size_t suffix = std::strlen("/../binaries/") + std::strlen(paths::kPlatform);
    const auto directoryText =
        std::find(requests.begin(), requests.end(), std::make_pair(path.size() + suffix + 1, size_t{1}));
    ASSERT_NE(directoryText, requests.end());
    const long directoryIndex = directoryText - requests.begin();
    const long resourcePathIndex = 2;

    for (long n = 0;; ++n) {
        TestAlloc::reset(n);
        log.clear();
        fmi2Component c = fmu.fmi2Instantiate("inst", fmi2CoSimulation, kProbeGuid, location.c_str(), &callbacks,
                                              fmi2False, fmi2True);
        const bool injected = TestAlloc::failures() > 0;
        if (c != nullptr) fmu.fmi2FreeInstance(c);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "leak when allocation #" << n << " fails";
        EXPECT_EQ(currentDirectory(), start) << "allocation #" << n;
        if (!injected) break;
        if (n == resourcePathIndex || n == directoryIndex) {
            EXPECT_EQ(c, nullptr);
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), 1u) << "allocation #" << n;
            EXPECT_EQ(lines[0].text, "fmi2Instantiate: Unable to allocate memory");
            EXPECT_EQ(lines[0].status, fmi2Error);
            EXPECT_EQ(lines[0].category, "logError");
        }
    }
}

// Two trees, eight threads, many instantiations each: the save, change,
// instantiation and restore of one never interleave with another's.
TEST_F(ResourceDirectory, ConcurrentInstantiationsAreSerialized) {
    const std::string locations[] = {resources(), "file://" + trees.uriRoot() + "/a%20b/%C3%BC/resources"};
    const int before = probe.instantiations->load();
    probe.mostAtOnce->store(0);
    probe.outsideBinaries->store(0);
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                fmi2Component c = fmu.fmi2Instantiate("inst", fmi2CoSimulation, kProbeGuid,
                                                      locations[(t + i) % 2].c_str(), &callbacks, fmi2False, fmi2False);
                if (c == nullptr) ++failed;
                fmu.fmi2FreeInstance(c);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(probe.instantiations->load() - before, kThreads * kRounds);
    EXPECT_EQ(probe.mostAtOnce->load(), 1);
    EXPECT_EQ(probe.outsideBinaries->load(), 0);
    EXPECT_EQ(currentDirectory(), start);
}

}  // namespace
