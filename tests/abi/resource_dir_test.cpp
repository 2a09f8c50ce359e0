// The resource location as a host passes it: the model is instantiated in the
// FMU's binaries directory and the host's working directory is back in place
// afterwards, whatever the location, the failure or the number of threads.
// The cwdProbe test model reports where its instantiation ran.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fmu_fixture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr char kProbeGuid[] = "{cwd-probe}";

std::string currentDirectory() {
    char buffer[8192];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("<getcwd failed>");
}

// Replaces every "{root}" of a template.
std::string expand(std::string text, const std::string& root) {
    for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
    return text;
}

// A scratch folder with two unpacked FMU trees: {root}/fmu and {root}/a b/ü.
class FmuTrees {
public:
    FmuTrees() {
        std::string pattern = (fs::temp_directory_path() / "fmu-resource-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = fs::canonical(pattern).string();
        for (const char* tree : {"/fmu", "/a b/\xC3\xBC"}) {
            fs::create_directories(root_ + tree + "/resources");
            fs::create_directories(root_ + tree + "/binaries/linux64");
        }
    }
    ~FmuTrees() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// The probe's exported report, read from a loaded copy of the test model.
struct Probe {
    explicit Probe(const Fmi2Library& lib)
        : workingDirectory(static_cast<char*>(lib.symbol("probeWorkingDirectory"))),
          resourcePath(static_cast<char*>(lib.symbol("probeResourcePath"))),
          instantiations(static_cast<std::atomic<int>*>(lib.symbol("probeInstantiations"))),
          outsideBinaries(static_cast<std::atomic<int>*>(lib.symbol("probeOutsideBinaries"))),
          mostAtOnce(static_cast<std::atomic<int>*>(lib.symbol("probeMostAtOnce"))),
          failInstantiate(static_cast<std::atomic<int>*>(lib.symbol("probeFailInstantiate"))) {}
    bool complete() const {
        return workingDirectory && resourcePath && instantiations && outsideBinaries && mostAtOnce && failInstantiate;
    }
    char* workingDirectory;
    char* resourcePath;
    std::atomic<int>* instantiations;
    std::atomic<int>* outsideBinaries;
    std::atomic<int>* mostAtOnce;
    std::atomic<int>* failInstantiate;
};

class ResourceDirectory : public FmuTest {
protected:
    ResourceDirectory() : FmuTest(CWDPROBE_SO, kProbeGuid), probe(fmu) {}
    void SetUp() override {
        FmuTest::SetUp();
        ASSERT_TRUE(probe.complete());
        probe.failInstantiate->store(0);
        ASSERT_EQ(chdir(start.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(currentDirectory(), start);
        FmuTest::TearDown();
        EXPECT_EQ(chdir(processStart.c_str()), 0);
    }
    fmi2Component instantiateAt(const char* location, fmi2Boolean loggingOn = fmi2False) {
        return instantiate(fmi2CoSimulation, loggingOn, location);
    }
    std::string binaries(const char* tree = "/fmu") const { return trees.root() + tree + "/binaries/linux64"; }

    const std::string processStart = currentDirectory();
    FmuTrees trees;
    Probe probe;
    // A directory of its own, so that a test that moved the host elsewhere shows.
    const std::string start = trees.root();
};

struct LocationCase {
    const char* name;
    const char* location;      // "{root}" stands for the scratch folder; nullptr is passed as NULL
    const char* resourcePath;  // as the instance keeps it
    const char* inside;        // tree whose binaries directory the model runs in; nullptr: the host's directory
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class LocationForms : public ResourceDirectory, public ::testing::WithParamInterface<LocationCase> {};

// With logging on, the slice's traces are still filtered (the categories are
// set at the end of fmi2Instantiate), so "done" is the only line whatever
// happened to the directory.
TEST_P(LocationForms, ModelRunsInTheBinariesDirectoryAndTheHostsDirectoryComesBack) {
    const LocationCase& c = GetParam();
    const std::string location = c.location != nullptr ? expand(c.location, trees.root()) : std::string();
    fmi2Component comp = instantiateAt(c.location != nullptr ? location.c_str() : nullptr, fmi2True);
    ASSERT_NE(comp, nullptr) << location;
    EXPECT_EQ(std::string(probe.resourcePath), expand(c.resourcePath, trees.root()));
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
        LocationCase{"WindowsDrive", "file:///C:/a%20b", "/C:/a b", nullptr},
        LocationCase{"NoBinariesDirectory", "file://{root}/nobin/resources", "{root}/nobin/resources", nullptr},
        LocationCase{"Empty", "", "", nullptr}, LocationCase{"Null", nullptr, "", nullptr}),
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
    const std::string location = "file://" + trees.root() + "/fmu/resources";
    EXPECT_EQ(instantiateAt(location.c_str(), fmi2True), nullptr);
    EXPECT_EQ(std::string(probe.workingDirectory), binaries());
    EXPECT_THAT(texts(), ::testing::IsEmpty());
}

// A working directory longer than the 3000-byte buffer cannot be saved, so it
// is not left: the model is instantiated in place.
TEST_F(ResourceDirectory, UnsavableDirectoryIsNotLeft) {
    std::string deep = trees.root();
    while (deep.size() <= 3100) deep += "/" + std::string(200, 'd');
    fs::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    const std::string location = "file://" + trees.root() + "/fmu/resources";
    fmi2Component comp = instantiateAt(location.c_str());
    EXPECT_NE(comp, nullptr);
    EXPECT_EQ(std::string(probe.workingDirectory), deep);
    EXPECT_EQ(currentDirectory(), deep);
    ASSERT_EQ(chdir(start.c_str()), 0);
}

// Every allocation of the instantiation failed in turn. Failures inside the
// parser may only cost a member (the instance then lives, with a shorter
// resourcePath); the others fail it with their message. Nothing leaks and
// the directory always comes back.
TEST_F(ResourceDirectory, FailingAnyAllocationKeepsTheDirectory) {
    const std::string location = "file://" + trees.root() + "/fmu/resources";
    const std::string path = trees.root() + "/fmu/resources";
    fmi2Component first =
        fmu.fmi2Instantiate("inst", fmi2CoSimulation, kProbeGuid, location.c_str(), &callbacks, fmi2False, fmi2True);
    ASSERT_NE(first, nullptr);
    fmu.fmi2FreeInstance(first);
    const auto requests = TestAlloc::requests();
    const auto directoryText = std::find(requests.begin(), requests.end(), std::make_pair(path.size() + 21, size_t{1}));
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
    const std::string locations[] = {"file://" + trees.root() + "/fmu/resources",
                                     "file://" + trees.root() + "/a%20b/%C3%BC/resources"};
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

// A host that already loaded another library exporting xmlParseURI,
// xmlFreeURI and xmlURIUnescapeString with other signatures, globally and
// first: the FMU library still calls its own parser.
TEST(ForeignUriLibrary, DoesNotCaptureTheParser) {
    void* standin = dlopen(URISTANDIN_SO, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(standin, nullptr) << dlerror();
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "xmlParseURI"), dlsym(standin, "xmlParseURI")) << "the stand-in comes first";
    auto* standinCalls = static_cast<int*>(dlsym(standin, "standinCalls"));
    ASSERT_NE(standinCalls, nullptr);

    // A fresh copy of the model inside the FMU tree, so it is loaded now,
    // after the stand-in, whatever this process loaded before.
    FmuTrees trees;
    const std::string copy = trees.root() + "/fmu/binaries/linux64/cwdProbe.so";
    fs::copy_file(CWDPROBE_SO, copy);
    Fmi2Library lib;
    std::string error;
    ASSERT_TRUE(lib.load(copy, &error, true)) << error;
    Probe probe(lib);
    ASSERT_TRUE(probe.complete());

    TestAlloc::reset();
    LogRecorder log;
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    const std::string start = currentDirectory();
    // Only the parser turns this one into a path; the plain route refuses it.
    const std::string location = "abc://host" + trees.root() + "/a%20b/%C3%BC/resources";
    fmi2Component c =
        lib.fmi2Instantiate("inst", fmi2CoSimulation, kProbeGuid, location.c_str(), &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << (log.size() > 0 ? log.texts()[0] : "");
    EXPECT_EQ(std::string(probe.resourcePath), trees.root() + "/a b/\xC3\xBC/resources");
    EXPECT_EQ(std::string(probe.workingDirectory), trees.root() + "/a b/\xC3\xBC/binaries/linux64");
    lib.fmi2FreeInstance(c);
    EXPECT_EQ(*standinCalls, 0);
    EXPECT_EQ(currentDirectory(), start);
    EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
}

}  // namespace
