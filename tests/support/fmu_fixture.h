// A fixture that loads an FMU library through the test host and checks, after
// every test, that the instance gave back all it took.
#ifndef FMU_TESTS_FMU_FIXTURE_H
#define FMU_TESTS_FMU_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

// The simpleThermal library the tests drive: the build's own, or the one
// SIMPLETHERMAL_LIBRARY names (such as one built from the FMU's sources/).
inline std::string simpleThermalLibrary() {
    const char* other = std::getenv("SIMPLETHERMAL_LIBRARY");
    return other != nullptr && *other != '\0' ? other : SIMPLETHERMAL_SO;
}

// Each library is opened once per process and kept.
inline Fmi2Library& loadedLibrary(const std::string& path) {
    static std::map<std::string, std::unique_ptr<Fmi2Library>> libraries;
    auto& slot = libraries[path];
    if (!slot) {
        slot = std::make_unique<Fmi2Library>();
        std::string error;
        if (!slot->load(path, &error, true)) ADD_FAILURE() << "cannot load " << path << ": " << error;
    }
    return *slot;
}

class FmuTest : public ::testing::Test {
protected:
    explicit FmuTest(std::string path = simpleThermalLibrary(), std::string guid = SIMPLETHERMAL_GUID)
        : fmu(loadedLibrary(path)), guid_(std::move(guid)) {}

    void SetUp() override { TestAlloc::reset(); }

    void TearDown() override {
        for (fmi2Component c : instances_) fmu.fmi2FreeInstance(c);
        EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "blocks left allocated";
        EXPECT_EQ(TestAlloc::badFrees(), 0u) << "double or foreign free";
    }

    // Instantiates and frees the instance at the end of the test.
    fmi2Component instantiate(fmi2Type type = fmi2CoSimulation, fmi2Boolean loggingOn = fmi2False,
                              const char* location = "") {
        fmi2Component c = fmu.fmi2Instantiate("inst", type, guid_.c_str(), location, &callbacks, fmi2False, loggingOn);
        if (c != nullptr) instances_.push_back(c);
        return c;
    }

    // Frees an instance made by instantiate() before the test ends.
    void freeInstance(fmi2Component c) {
        fmu.fmi2FreeInstance(c);
        std::erase(instances_, c);
    }

    // An instance that the test should not free itself any more.
    void forget(fmi2Component c) { std::erase(instances_, c); }

    // Instantiated, through Initialization Mode, and out of it: Event Mode for
    // Model Exchange, StateStepComplete for co-simulation.
    fmi2Component initialized(fmi2Type type = fmi2CoSimulation, fmi2Boolean loggingOn = fmi2False) {
        fmi2Component c = instantiate(type, loggingOn);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
        return c;
    }

    fmi2Status setReal(fmi2Component c, fmi2ValueReference vr, double value) {
        return fmu.fmi2SetReal(c, &vr, 1, &value);
    }
    // The value, or NaN when the call fails.
    double getReal(fmi2Component c, fmi2ValueReference vr) {
        double value = 0.0;
        return fmu.fmi2GetReal(c, &vr, 1, &value) == fmi2OK ? value : std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> getReals(fmi2Component c, std::vector<fmi2ValueReference> vrs) {
        std::vector<double> values(vrs.size(), -1.0);
        EXPECT_EQ(fmu.fmi2GetReal(c, vrs.data(), vrs.size(), values.data()), fmi2OK);
        return values;
    }

    std::vector<int> getIntegers(fmi2Component c, std::vector<fmi2ValueReference> vrs) {
        std::vector<int> values(vrs.size(), -1);
        EXPECT_EQ(fmu.fmi2GetInteger(c, vrs.data(), vrs.size(), values.data()), fmi2OK);
        return values;
    }
    // One communication step, which must not allocate.
    fmi2Status doStep(fmi2Component c, double communicationPoint, double stepSize) {
        const size_t before = TestAlloc::calls();
        const fmi2Status status = fmu.fmi2DoStep(c, communicationPoint, stepSize, fmi2True);
        EXPECT_EQ(TestAlloc::calls(), before) << "fmi2DoStep allocated";
        return status;
    }

    std::vector<std::string> texts() const { return log.texts(); }

    Fmi2Library& fmu;
    LogRecorder log;
    fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    const std::string& guid() const { return guid_; }

private:
    std::string guid_;
    std::vector<fmi2Component> instances_;
};

#endif
