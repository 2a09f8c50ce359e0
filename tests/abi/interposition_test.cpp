// Symbol interposition, which only ELF hosts have: a library that exports the
// names an FMU library exports, loaded globally before the FMU, must not
// capture the FMU's calls to its own parser or its references to its own
// variables, whether the library was linked with -Bsymbolic or, as an
// importer's generic build links it, without any option. (A Windows DLL binds
// its own references at link time, so there is nothing to capture.)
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

// simpleThermal (the build's own library or the one SIMPLETHERMAL_LIBRARY
// names) after the stand-in: its parser, its derivative hook and its sim_t and
// cold_restart are its own.
TEST(ForeignLibrary, CapturesNoneOfSimpleThermalsNames) {
    void* standin = dlopen(URISTANDIN_SO, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(standin, nullptr) << dlerror();
    auto* standinCalls = static_cast<int*>(dlsym(standin, "standinCalls"));
    auto* standinTime = static_cast<double*>(dlsym(standin, "sim_t"));
    auto* standinRestart = static_cast<int*>(dlsym(standin, "cold_restart"));
    ASSERT_TRUE(standinCalls && standinTime && standinRestart);

    FmuTrees trees;
    const std::string copy = trees.root() + "/fmu/binaries/linux64/simpleThermal.so";
    std::filesystem::copy_file(simpleThermalLibrary(), copy);
    Fmi2Library lib;
    std::string error;
    ASSERT_TRUE(lib.load(copy, &error, true)) << error;
    auto* simTime = static_cast<double*>(lib.symbol("sim_t"));
    auto* coldRestart = static_cast<int32_t*>(lib.symbol("cold_restart"));
    ASSERT_TRUE(simTime && coldRestart);
    ASSERT_NE(static_cast<void*>(simTime), static_cast<void*>(standinTime));

    TestAlloc::reset();
    LogRecorder log;
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    // Only the parser turns this one into a path; the plain route refuses it.
    const std::string location = "abc://host" + trees.root() + "/fmu/resources";
    fmi2Component c = lib.fmi2Instantiate("inst", fmi2ModelExchange, SIMPLETHERMAL_GUID, location.c_str(), &callbacks,
                                          fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << (log.size() > 0 ? log.texts()[0] : "");
    EXPECT_EQ(lib.fmi2SetupExperiment(c, fmi2False, 0.0, 2.5, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(lib.fmi2EnterInitializationMode(c), fmi2OK);
    const fmi2ValueReference u = 1;
    const double heatFlow = 3.0;
    EXPECT_EQ(lib.fmi2SetReal(c, &u, 1, &heatFlow), fmi2OK);
    EXPECT_EQ(lib.fmi2ExitInitializationMode(c), fmi2OK);
    double derivative = 0.0;
    EXPECT_EQ(lib.fmi2GetDerivatives(c, &derivative, 1), fmi2OK);
    EXPECT_EQ(derivative, 3.0) << "u / heatCapacity";
    EXPECT_EQ(*simTime, 2.5);
    EXPECT_EQ(*coldRestart, 1) << "initialization moved the state from 0 to 20";
    lib.fmi2FreeInstance(c);

    EXPECT_EQ(*standinCalls, 0);
    EXPECT_EQ(*standinTime, -1.0);
    EXPECT_EQ(*standinRestart, -1);
    EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
}

}  // namespace
