// A fixture that loads an FMI 3.0 library through the test host, instantiates
// it with the recording logMessage, and brings instances into any reachable
// state. The shipped library allocates with the C library, so only the test
// build that allocates through the test host (simpleThermal_fmi3_testalloc,
// Linux only) can be checked for leaks; Fmu3Test checks them when it drives
// that one.
#ifndef FMU_TESTS_FMU3_FIXTURE_H
#define FMU_TESTS_FMU3_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

// The simpleThermal 3.0 library the tests drive: the build's own, or the one
// SIMPLETHERMAL3_LIBRARY names.
inline std::string simpleThermal3Library() {
    const char* other = std::getenv("SIMPLETHERMAL3_LIBRARY");
    return other != nullptr && *other != '\0' ? other : SIMPLETHERMAL3_SO;
}

// Each library is opened once per process and kept. An empty path (a library
// this build does not make) gives a library with no functions.
inline Fmi3Library& loadedLibrary3(const std::string& path) {
    static std::map<std::string, std::unique_ptr<Fmi3Library>> libraries;
    auto& slot = libraries[path];
    if (!slot) {
        slot = std::make_unique<Fmi3Library>();
        if (path.empty()) return *slot;
        std::string error;
        if (!slot->load(path, &error, true)) ADD_FAILURE() << "cannot load " << path << ": " << error;
        for (const auto& name : slot->missing) ADD_FAILURE() << path << " does not export " << name;
    }
    return *slot;
}

namespace fmi3test {

// simpleThermal's value references, the same in both faces.
constexpr fmi3ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4, kT0 = 5, kC = 6;
constexpr fmi3ValueReference kVariableCount = 7;

enum class Interface { ModelExchange, CoSimulation };

// The states an instance of this model can reach (it has no structural
// parameters, clocks or event mode in co-simulation).
enum class State { Instantiated, Initialization, Event, ContinuousTime, Step, Terminated };

inline const char* name(Interface i) { return i == Interface::ModelExchange ? "ModelExchange" : "CoSimulation"; }
inline const char* name(State s) {
    switch (s) {
        case State::Instantiated:
            return "Instantiated";
        case State::Initialization:
            return "Initialization";
        case State::Event:
            return "Event";
        case State::ContinuousTime:
            return "ContinuousTime";
        case State::Step:
            return "Step";
        case State::Terminated:
            return "Terminated";
    }
    return "?";
}

// Every reachable (interface, state) pair.
struct Place {
    Interface interface;
    State state;
};
inline std::vector<Place> reachablePlaces() {
    return {{Interface::ModelExchange, State::Instantiated},  {Interface::ModelExchange, State::Initialization},
            {Interface::ModelExchange, State::Event},         {Interface::ModelExchange, State::ContinuousTime},
            {Interface::ModelExchange, State::Terminated},    {Interface::CoSimulation, State::Instantiated},
            {Interface::CoSimulation, State::Initialization}, {Interface::CoSimulation, State::Step},
            {Interface::CoSimulation, State::Terminated}};
}

// The outputs of one fmi3DoStep, preset to what no correct library leaves.
struct StepResult {
    fmi3Status status = fmi3Fatal;
    bool eventHandlingNeeded = true;
    bool terminateSimulation = true;
    bool earlyReturn = true;
    double lastSuccessfulTime = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace fmi3test

class Fmu3Test : public ::testing::Test {
protected:
    // countsAllocations: the library allocates through the test host, so
    // every test must end with nothing left allocated.
    // token: the library's instantiation token, simpleThermal's by default.
    explicit Fmu3Test(std::string path = simpleThermal3Library(), bool countsAllocations = false,
                      const char* token = SIMPLETHERMAL_GUID)
        : fmu(loadedLibrary3(path)), counted_(countsAllocations), path_(std::move(path)), token_(token) {}

    void SetUp() override {
        if (path_.empty()) GTEST_SKIP() << "this build makes no such FMI 3.0 library";
        TestAlloc::reset();
    }

    void TearDown() override {
        if (path_.empty()) return;
        for (fmi3Instance c : instances_) fmu.fmi3FreeInstance(c);
        if (counted_) {
            EXPECT_EQ(TestAlloc::liveBlocks(), 0u) << "blocks left allocated";
            EXPECT_EQ(TestAlloc::badFrees(), 0u) << "double or foreign free";
        }
    }

    fmi3Instance instantiate(fmi3test::Interface interface, bool loggingOn = true, const char* resourcePath = nullptr,
                             bool eventModeUsed = false, bool earlyReturnAllowed = false) {
        fmi3Instance c = interface == fmi3test::Interface::ModelExchange
                             ? fmu.fmi3InstantiateModelExchange("inst", token_, resourcePath, false, loggingOn, &log,
                                                                LogRecorder::logMessage3)
                             : fmu.fmi3InstantiateCoSimulation("inst", token_, resourcePath, false, loggingOn,
                                                               eventModeUsed, earlyReturnAllowed, nullptr, 0, &log,
                                                               LogRecorder::logMessage3, nullptr);
        if (c != nullptr) instances_.push_back(c);
        return c;
    }
    fmi3Instance instantiateCS(bool loggingOn = true) {
        return instantiate(fmi3test::Interface::CoSimulation, loggingOn);
    }
    fmi3Instance instantiateME(bool loggingOn = true) {
        return instantiate(fmi3test::Interface::ModelExchange, loggingOn);
    }

    void freeInstance(fmi3Instance c) {
        fmu.fmi3FreeInstance(c);
        instances_.erase(std::remove(instances_.begin(), instances_.end(), c), instances_.end());
    }

    fmi3Status enterInitialization(fmi3Instance c, double startTime = 0.0, bool stopTimeDefined = false,
                                   double stopTime = 0.0) {
        return fmu.fmi3EnterInitializationMode(c, false, 0.0, startTime, stopTimeDefined, stopTime);
    }

    // Instantiated and through Initialization Mode: Event Mode for Model
    // Exchange, Step Mode for co-simulation.
    fmi3Instance initialized(fmi3test::Interface interface, bool loggingOn = true, double startTime = 0.0,
                             bool stopTimeDefined = false, double stopTime = 0.0) {
        fmi3Instance c = instantiate(interface, loggingOn);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(enterInitialization(c, startTime, stopTimeDefined, stopTime), fmi3OK);
        EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        return c;
    }

    // A new instance in the given state, its log cleared. Untraced, it logs
    // errors alone (logError), as in production: the calls then write no
    // trace lines and take their untraced paths.
    fmi3Instance inState(fmi3test::Interface interface, fmi3test::State state, bool traced = true) {
        using fmi3test::State;
        fmi3Instance c = instantiate(interface, true);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        if (state != State::Instantiated) {
            EXPECT_EQ(enterInitialization(c), fmi3OK);
        }
        if (state != State::Instantiated && state != State::Initialization) {
            EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        }
        if (state == State::ContinuousTime) {
            EXPECT_EQ(fmu.fmi3EnterContinuousTimeMode(c), fmi3OK);
        }
        if (state == State::Terminated) {
            EXPECT_EQ(fmu.fmi3Terminate(c), fmi3OK);
        }
        const fmi3String errorsOnly[] = {"logError"};
        if (!traced) {
            EXPECT_EQ(fmu.fmi3SetDebugLogging(c, true, 1, errorsOnly), fmi3OK);
        }
        log.clear();
        return c;
    }

    fmi3Status setFloat64(fmi3Instance c, fmi3ValueReference vr, double value) {
        return fmu.fmi3SetFloat64(c, &vr, 1, &value, 1);
    }
    // The value, or NaN when the call fails.
    double getFloat64(fmi3Instance c, fmi3ValueReference vr) {
        double value = 0.0;
        return fmu.fmi3GetFloat64(c, &vr, 1, &value, 1) == fmi3OK ? value : std::numeric_limits<double>::quiet_NaN();
    }
    std::vector<double> getFloat64s(fmi3Instance c, std::vector<fmi3ValueReference> vrs) {
        std::vector<double> values(vrs.size(), -1.0);
        EXPECT_EQ(fmu.fmi3GetFloat64(c, vrs.data(), vrs.size(), values.data(), values.size()), fmi3OK);
        return values;
    }

    fmi3test::StepResult doStep(fmi3Instance c, double communicationPoint, double stepSize) {
        fmi3test::StepResult r;
        r.status = fmu.fmi3DoStep(c, communicationPoint, stepSize, true, &r.eventHandlingNeeded, &r.terminateSimulation,
                                  &r.earlyReturn, &r.lastSuccessfulTime);
        return r;
    }

    std::vector<std::string> texts() const { return log.texts(); }
    // The lines with the given status.
    std::vector<LogLine> linesWith(fmi3Status status) const {
        std::vector<LogLine> out;
        for (const auto& line : log.lines()) {
            if (static_cast<int>(line.status) == static_cast<int>(status)) out.push_back(line);
        }
        return out;
    }
    // Whether an error line begins with "<call>: ".
    bool errorNames(const std::string& call) const {
        for (const auto& line : linesWith(fmi3Error)) {
            if (line.text.rfind(call + ": ", 0) == 0) return true;
        }
        return false;
    }

    Fmi3Library& fmu;
    LogRecorder log;

private:
    bool counted_;
    std::string path_;
    const char* token_;
    std::vector<fmi3Instance> instances_;
};

#endif
