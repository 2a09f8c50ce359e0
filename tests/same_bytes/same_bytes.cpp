// One fixed sequence of FMI calls on simpleThermal, printed as bytes: the
// messages of refused calls, a co-simulation run with input derivatives, its
// serialized state, and a Model Exchange run that the driver integrates
// itself. Built for Linux and for Windows, the two prints of the two
// libraries must be equal (see same_bytes.cmake).
//
// usage: same_bytes LIBRARY
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

namespace {

constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4, kInitialTemperature = 5, kHeatCapacity = 6;

// The double's bytes, most significant first, so that both platforms print
// the same text for the same value.
std::string hex(double value) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = sizeof value; i-- > 0;) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

// Inputs from exact arithmetic alone: no library function whose last bit
// might differ between the two C libraries.
double heatFlow(int step) { return static_cast<double>((step * 37) % 23) * 0.25 - 2.0; }

bool check(fmi2Status status, const char* call) {
    if (status != fmi2OK) line(std::string("failed: ") + call + " " + std::to_string(status));
    return status == fmi2OK;
}

void messages(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks, LogRecorder& log) {
    log.clear();
    line(std::string("version ") + fmu.fmi2GetVersion() + " " + fmu.fmi2GetTypesPlatform());
    fmi2Component wrong =
        fmu.fmi2Instantiate("inst", fmi2CoSimulation, "{not the GUID}", "", &callbacks, fmi2False, fmi2True);
    line(std::string("wrong GUID gives ") + (wrong == nullptr ? "NULL" : "an instance"));
    fmi2Component c =
        fmu.fmi2Instantiate("inst", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    const fmi2ValueReference bad = 99;
    double value = 0.0;
    line("status " + std::to_string(fmu.fmi2GetReal(c, &bad, 1, &value)));
    line("status " + std::to_string(fmu.fmi2DoStep(c, 0.0, 0.1, fmi2True)));
    line("status " + std::to_string(fmu.fmi2Reset(c)));
    const char* categories[] = {"logNothing"};
    line("status " + std::to_string(fmu.fmi2SetDebugLogging(c, fmi2True, 1, categories)));
    fmu.fmi2FreeInstance(c);
    for (const LogLine& l : log.lines()) {
        line("log " + std::to_string(l.status) + " " + l.category + " " + l.text);
    }
}

void cosimulation(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks) {
    fmi2Component c =
        fmu.fmi2Instantiate("cs", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    if (c == nullptr) return line("failed: fmi2Instantiate");
    const fmi2ValueReference parameters[] = {kInitialTemperature, kHeatCapacity};
    const double values[] = {15.5, 2.75};
    if (!check(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), "fmi2SetupExperiment") ||
        !check(fmu.fmi2EnterInitializationMode(c), "fmi2EnterInitializationMode") ||
        !check(fmu.fmi2SetReal(c, parameters, 2, values), "fmi2SetReal") ||
        !check(fmu.fmi2ExitInitializationMode(c), "fmi2ExitInitializationMode")) {
        return fmu.fmi2FreeInstance(c);
    }
    const double h = 0.1;
    for (int step = 0; step < 60; ++step) {
        const double u = heatFlow(step);
        const fmi2Integer order = 1;
        const double slope = heatFlow(step + 1) - u;
        fmu.fmi2SetReal(c, &kU, 1, &u);
        fmu.fmi2SetRealInputDerivatives(c, &kU, 1, &order, &slope);
        check(fmu.fmi2DoStep(c, step * h, h, fmi2True), "fmi2DoStep");
        const fmi2ValueReference outputs[] = {kTime, kY, kX, kDer};
        double out[4] = {};
        fmu.fmi2GetReal(c, outputs, 4, out);
        double dy = 0.0;
        fmu.fmi2GetRealOutputDerivatives(c, &kY, 1, &order, &dy);
        line("cs " + std::to_string(step) + " " + hex(out[0]) + " " + hex(out[1]) + " " + hex(out[2]) + " " +
             hex(out[3]) + " " + hex(dy));
    }
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    check(fmu.fmi2GetFMUstate(c, &state), "fmi2GetFMUstate");
    check(fmu.fmi2SerializedFMUstateSize(c, state, &size), "fmi2SerializedFMUstateSize");
    std::vector<fmi2Byte> bytes(size);
    check(fmu.fmi2SerializeFMUstate(c, state, bytes.data(), size), "fmi2SerializeFMUstate");
    std::string text = "state " + std::to_string(size) + " ";
    for (fmi2Byte b : bytes) {
        static const char digits[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(b);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    line(text);
    fmu.fmi2FreeFMUstate(c, &state);
    fmu.fmi2Terminate(c);
    fmu.fmi2FreeInstance(c);
}

void modelExchange(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks) {
    fmi2Component c =
        fmu.fmi2Instantiate("me", fmi2ModelExchange, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    if (c == nullptr) return line("failed: fmi2Instantiate");
    if (!check(fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), "fmi2SetupExperiment") ||
        !check(fmu.fmi2EnterInitializationMode(c), "fmi2EnterInitializationMode") ||
        !check(fmu.fmi2ExitInitializationMode(c), "fmi2ExitInitializationMode")) {
        return fmu.fmi2FreeInstance(c);
    }
    fmi2EventInfo info{};
    check(fmu.fmi2NewDiscreteStates(c, &info), "fmi2NewDiscreteStates");
    check(fmu.fmi2EnterContinuousTimeMode(c), "fmi2EnterContinuousTimeMode");
    double x = 0.0;
    double nominal = 0.0;
    fmu.fmi2GetContinuousStates(c, &x, 1);
    fmu.fmi2GetNominalsOfContinuousStates(c, &nominal, 1);
    line("me nominal " + hex(nominal));
    const double h = 0.05;
    for (int step = 0; step < 60; ++step) {
        const double t = step * h;
        const double u = heatFlow(step);
        fmu.fmi2SetTime(c, t);
        fmu.fmi2SetReal(c, &kU, 1, &u);
        fmu.fmi2SetContinuousStates(c, &x, 1);
        double der = 0.0;
        fmu.fmi2GetDerivatives(c, &der, 1);
        double y = 0.0;
        fmu.fmi2GetReal(c, &kY, 1, &y);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        fmu.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate);
        line("me " + std::to_string(step) + " " + hex(x) + " " + hex(der) + " " + hex(y) + " " +
             std::to_string(enterEventMode) + std::to_string(terminate));
        x += h * der;
    }
    fmu.fmi2Terminate(c);
    fmu.fmi2FreeInstance(c);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: same_bytes LIBRARY\n");
        return 2;
    }
    Fmi2Library fmu;
    std::string error;
    if (!fmu.load(argv[1], &error) || !fmu.missing.empty()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    LogRecorder log;
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    messages(fmu, callbacks, log);
    cosimulation(fmu, callbacks);
    modelExchange(fmu, callbacks);
    return 0;
}
