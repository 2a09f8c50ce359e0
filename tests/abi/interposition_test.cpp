// Symbol interposition, which only ELF hosts have: a library that exports the
// URI parser's names, loaded globally before the FMU, must not capture the
// FMU's calls to its own parser. (A Windows DLL binds its own references at
// link time, so there is nothing to capture.)
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "fmu_fixture.h"
#include "paths.h"
#include "resource_trees.h"

namespace {

constexpr char kProbeGuid[] = "{cwd-probe}";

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
    std::filesystem::copy_file(CWDPROBE_SO, copy);
    Fmi2Library lib;
    std::string error;
    ASSERT_TRUE(lib.load(copy, &error, true)) << error;
    Probe probe(lib);
    ASSERT_TRUE(probe.complete());

    TestAlloc::reset();
    LogRecorder log;
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    const std::string start = paths::currentDirectory();
    // Only the parser turns this one into a path; the plain route refuses it.
    const std::string location = "abc://host" + trees.root() + "/a%20b/%C3%BC/resources";
    fmi2Component c =
        lib.fmi2Instantiate("inst", fmi2CoSimulation, kProbeGuid, location.c_str(), &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << (log.size() > 0 ? log.texts()[0] : "");
    EXPECT_EQ(std::string(probe.resourcePath), trees.root() + "/a b/\xC3\xBC/resources");
    EXPECT_EQ(std::string(probe.workingDirectory), trees.root() + "/a b/\xC3\xBC/binaries/linux64");
    lib.fmi2FreeInstance(c);
    EXPECT_EQ(*standinCalls, 0);
    EXPECT_EQ(paths::currentDirectory(), start);
    EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
}

}  // namespace
