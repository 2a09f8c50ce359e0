// The library shows a host exactly the FMI calls and the named symbols, and
// needs nothing at run time beyond the C library and libm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "fmi2/fmi2.h"
#include "fmi3/fmi3.h"
#include "fmu_fixture.h"
#include "loader.h"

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

// The FMI calls, from the one list of them.
const std::set<std::string> kFmiCalls = {
#define FMI2_NAME(name, result, params) #name,
    FMI2_FUNCTIONS(FMI2_NAME)
#undef FMI2_NAME
};

// The frame's other exports.
const std::set<std::string> kUriSymbols = {"xmlParseURI", "xmlCreateURI", "xmlFreeURI", "xmlURIUnescapeString",
                                           "strndup_local"};

std::set<std::string> exportedBy(const std::string& library) {
    std::istringstream out(run("nm -D --defined-only '" + library + "'"));
    std::set<std::string> exported;
    std::string address, type, name;
    while (out >> address >> type >> name) exported.insert(name);
    return exported;
}

// Every packed FMU exports the frame's symbols and the ones its add_fmu call
// names: simpleThermal three, testEvents none (its GetDerivatives stays hidden).
TEST(Exports, ExactlyTheFmiCallsAndTheNamedSymbols) {
    ASSERT_EQ(kFmiCalls.size(), 44u) << "FMI 2.0 has 44 functions for Model Exchange and Co-Simulation";
    std::set<std::string> frame = kFmiCalls;
    frame.insert(kUriSymbols.begin(), kUriSymbols.end());
    EXPECT_EQ(exportedBy(TEST_EVENTS_SO), frame);
    std::set<std::string> simpleThermal = frame;
    simpleThermal.insert({"sim_t", "cold_restart", "GetDerivatives"});
    EXPECT_EQ(exportedBy(simpleThermalLibrary()), simpleThermal);
}

// The FMI 3.0 libraries export all 75 functions of the standard, whatever the
// FMU supports, no URI parser, and the model's named symbols; a host finds
// every name.
TEST(Exports, TheFmi3LibrariesExportAllSeventyFiveFunctions) {
    std::set<std::string> calls = {
#define FMI3_NAME(name, result, params) #name,
        FMI3_FUNCTIONS(FMI3_NAME)
#undef FMI3_NAME
    };
    ASSERT_EQ(calls.size(), 75u);
    EXPECT_EQ(exportedBy(TEST_EVENTS3_SO), calls);
    std::set<std::string> simpleThermal = calls;
    simpleThermal.insert({"sim_t", "cold_restart", "GetDerivatives"});
    EXPECT_EQ(exportedBy(SIMPLETHERMAL3_SO), simpleThermal);
    Fmi3Library library;
    std::string error;
    ASSERT_TRUE(library.load(SIMPLETHERMAL3_SO, &error)) << error;
    EXPECT_THAT(library.missing, ::testing::IsEmpty());
    EXPECT_STREQ(library.fmi3GetVersion(), "3.0");
}

TEST(Exports, NeedsOnlyTheCLibraryAndLibm) {
#ifdef FMU_SANITIZED
    GTEST_SKIP() << "sanitizer runtimes are linked in this build";
#endif
    for (const std::string& library : {simpleThermalLibrary(), std::string(SIMPLETHERMAL3_SO)}) {
        std::istringstream out(run("readelf -d '" + library + "'"));
        std::set<std::string> needed;
        for (std::string line; std::getline(out, line);) {
            const auto open = line.find("(NEEDED)");
            if (open == std::string::npos) continue;
            const auto from = line.find('[');
            const auto to = line.find(']');
            if (from != std::string::npos && to != std::string::npos)
                needed.insert(line.substr(from + 1, to - from - 1));
        }
        for (const auto& lib : needed) EXPECT_THAT(lib, ::testing::AnyOf("libc.so.6", "libm.so.6"));
        EXPECT_TRUE(needed.count("libc.so.6")) << library;
    }
}

}  // namespace
