// The library shows a host exactly the FMI calls and the named symbols, and
// needs nothing at run time beyond the C library and libm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

const std::set<std::string> kExpectedExports = {
    "fmi2GetTypesPlatform",
    "fmi2GetVersion",
    "fmi2SetDebugLogging",
    "fmi2Instantiate",
    "fmi2FreeInstance",
    "fmi2SetupExperiment",
    "fmi2EnterInitializationMode",
    "fmi2ExitInitializationMode",
    "fmi2Terminate",
    "fmi2Reset",
    "fmi2GetReal",
    "fmi2GetInteger",
    "fmi2GetBoolean",
    "fmi2GetString",
    "fmi2SetReal",
    "fmi2SetInteger",
    "fmi2SetBoolean",
    "fmi2SetString",
    "fmi2GetFMUstate",
    "fmi2SetFMUstate",
    "fmi2FreeFMUstate",
    "fmi2SerializedFMUstateSize",
    "fmi2SerializeFMUstate",
    "fmi2DeSerializeFMUstate",
    "fmi2GetDirectionalDerivative",
    "fmi2EnterEventMode",
    "fmi2NewDiscreteStates",
    "fmi2EnterContinuousTimeMode",
    "fmi2CompletedIntegratorStep",
    "fmi2SetTime",
    "fmi2SetContinuousStates",
    "fmi2GetDerivatives",
    "fmi2GetEventIndicators",
    "fmi2GetContinuousStates",
    "fmi2GetNominalsOfContinuousStates",
    "fmi2SetRealInputDerivatives",
    "fmi2GetRealOutputDerivatives",
    "fmi2DoStep",
    "fmi2CancelStep",
    "fmi2GetStatus",
    "fmi2GetRealStatus",
    "fmi2GetIntegerStatus",
    "fmi2GetBooleanStatus",
    "fmi2GetStringStatus",
    "sim_t",
    "cold_restart",
    "GetDerivatives",
    "xmlParseURI",
    "xmlCreateURI",
    "xmlFreeURI",
    "xmlURIUnescapeString",
    "strndup_local",
};

TEST(Exports, ExactlyTheFmiCallsAndTheNamedSymbols) {
    std::istringstream out(run("nm -D --defined-only '" SIMPLETHERMAL_SO "'"));
    std::set<std::string> exported;
    std::string address, type, name;
    while (out >> address >> type >> name) exported.insert(name);
    EXPECT_EQ(exported, kExpectedExports);
}

TEST(Exports, NeedsOnlyTheCLibraryAndLibm) {
#ifdef FMU_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes are linked in this build";
#endif
    std::istringstream out(run("readelf -d '" SIMPLETHERMAL_SO "'"));
    std::set<std::string> needed;
    for (std::string line; std::getline(out, line);) {
        const auto open = line.find("(NEEDED)");
        if (open == std::string::npos) continue;
        const auto from = line.find('[');
        const auto to = line.find(']');
        if (from != std::string::npos && to != std::string::npos) needed.insert(line.substr(from + 1, to - from - 1));
    }
    for (const auto& lib : needed) EXPECT_THAT(lib, ::testing::AnyOf("libc.so.6", "libm.so.6"));
    EXPECT_TRUE(needed.count("libc.so.6"));
}

}  // namespace
