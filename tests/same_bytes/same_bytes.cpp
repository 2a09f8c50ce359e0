// One fixed sequence of FMI calls on simpleThermal, printed as bytes: the
// messages of refused calls, a co-simulation run with input derivatives, its
// serialized state, and a Model Exchange run that the driver integrates
// itself. Built for Linux and for Windows, the two prints of the two
// libraries must be equal (see same_bytes.cmake).
//
// Given the FMI 3.0 library too, it runs one more sequence through both
// faces (co-simulation and Model Exchange, the calls each face has for the
// same steps), prints it once and fails when the faces' numbers differ in
// any bit.
//
// usage: same_bytes LIBRARY [LIBRARY3]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader.h"
#include "model/simpleThermal_guid.h"
#include "test_host.h"

namespace {

// Value references of the model's reals. The 3.0 sequences copy them into fmi3ValueReference
// variables, so the same numbers must address the same variables in both faces.
constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3, kDer = 4, kInitialTemperature = 5, kHeatCapacity = 6;

// The double's bytes, most significant first, so that both platforms print
// the same text for the same value.
std::string hex(double value) {
    // Copied out with memcpy, since only the representation matters: 0.0 and -0.0 compare equal as
    // doubles but print differently, so the text shows every bit.
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Walks from the highest address down, which on a little-endian machine puts the sign and
    // exponent first: 1.0 becomes 3ff0000000000000. The test comes before the decrement, so the
    // unsigned index runs from 7 to 0 and the body never sees it wrapped.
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

// Anything but fmi2OK counts as a failure, a warning included. The failure goes to standard output
// with the other lines, so it becomes part of the text that is compared; the exit code does not
// change.
bool check(fmi2Status status, const char* call) {
    if (status != fmi2OK) line(std::string("failed: ") + call + " " + std::to_string(status));
    return status == fmi2OK;
}

// Provokes refusals and prints the statuses first, then everything the recorder collected. The
// recorder is cleared on entry so that the log lines come from this sequence alone.
void messages(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks, LogRecorder& log) {
    log.clear();
    line(std::string("version ") + fmu.fmi2GetVersion() + " " + fmu.fmi2GetTypesPlatform());
    // Logging is switched on for this attempt and off for the instance below, so the log covers
    // both settings.
    fmi2Component wrong =
        fmu.fmi2Instantiate("inst", fmi2CoSimulation, "{not the GUID}", "", &callbacks, fmi2False, fmi2True);
    line(std::string("wrong GUID gives ") + (wrong == nullptr ? "NULL" : "an instance"));
    fmi2Component c =
        fmu.fmi2Instantiate("inst", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    const fmi2ValueReference bad = 99;
    double value = 0.0;
    line("status " + std::to_string(fmu.fmi2GetReal(c, &bad, 1, &value)));
    // Out of order on purpose: the instance has not been through Initialization Mode yet. The
    // status is printed, not judged, as with the calls around it.
    line("status " + std::to_string(fmu.fmi2DoStep(c, 0.0, 0.1, fmi2True)));
    line("status " + std::to_string(fmu.fmi2Reset(c)));
    const char* categories[] = {"logNothing"};
    line("status " + std::to_string(fmu.fmi2SetDebugLogging(c, fmi2True, 1, categories)));
    fmu.fmi2FreeInstance(c);
    // Read after the instance is freed, so anything logged while freeing is printed too. The
    // recorder belongs to the caller and outlives the instance.
    for (const LogLine& l : log.lines()) {
        line("log " + std::to_string(l.status) + " " + l.category + " " + l.text);
    }
}

// Runs 60 steps with a linearly changing input, printing the results of each step, then prints the
// serialized state at the end, which also covers values that no getter was asked for.
void cosimulation(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks) {
    fmi2Component c =
        fmu.fmi2Instantiate("cs", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    if (c == nullptr) return line("failed: fmi2Instantiate");
    const fmi2ValueReference parameters[] = {kInitialTemperature, kHeatCapacity};
    const double values[] = {15.5, 2.75};
    // The chain stops at the first call that fails, which check has already printed. The
    // parameters are set between entering and leaving Initialization Mode, so that the initial
    // state is computed from them.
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
        // For step 0 this is heatFlow(1) - heatFlow(0) = 1.5 - (-2.0) = 3.5. Inputs are multiples
        // of 0.25, so the subtraction is exact.
        const double slope = heatFlow(step + 1) - u;
        fmu.fmi2SetReal(c, &kU, 1, &u);
        // Order 1 means the first derivative. It is set anew before every step, together with the
        // input it belongs to.
        fmu.fmi2SetRealInputDerivatives(c, &kU, 1, &order, &slope);
        // The time is computed as step * h instead of being summed up, so rounding does not build
        // up over the steps. A failed step prints its line and the run goes on.
        check(fmu.fmi2DoStep(c, step * h, h, fmi2True), "fmi2DoStep");
        const fmi2ValueReference outputs[] = {kTime, kY, kX, kDer};
        // Zeroed so that a getter that writes nothing still leads to a fixed text instead of
        // leftover memory.
        double out[4] = {};
        fmu.fmi2GetReal(c, outputs, 4, out);
        double dy = 0.0;
        fmu.fmi2GetRealOutputDerivatives(c, &kY, 1, &order, &dy);
        line("cs " + std::to_string(step) + " " + hex(out[0]) + " " + hex(out[1]) + " " + hex(out[2]) + " " +
             hex(out[3]) + " " + hex(dy));
    }
    // Must start as null: FMI 2.0 then has fmi2GetFMUstate allocate a new snapshot, where a
    // non-null value would be taken as an existing one to overwrite.
    fmi2FMUstate state = nullptr;
    size_t size = 0;
    check(fmu.fmi2GetFMUstate(c, &state), "fmi2GetFMUstate");
    check(fmu.fmi2SerializedFMUstateSize(c, state, &size), "fmi2SerializedFMUstateSize");
    // The size has to be asked for first, because the caller supplies the buffer.
    std::vector<fmi2Byte> bytes(size);
    check(fmu.fmi2SerializeFMUstate(c, state, bytes.data(), size), "fmi2SerializeFMUstate");
    std::string text = "state " + std::to_string(size) + " ";
    // Bytes are printed in memory order, unlike in hex, so on a little-endian machine 1.0 inside
    // the state reads 000000000000f03f.
    for (fmi2Byte b : bytes) {
        static const char digits[] = "0123456789abcdef";
        // fmi2Byte is a plain char, which may be signed. The byte 0xf0 would then be -16 and its
        // shift a negative index; as unsigned it is 240, and 240 >> 4 = 15 gives 'f'.
        const auto byte = static_cast<unsigned char>(b);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    line(text);
    // The snapshot belongs to the instance, so it is released while the instance still exists.
    fmu.fmi2FreeFMUstate(c, &state);
    fmu.fmi2Terminate(c);
    fmu.fmi2FreeInstance(c);
}

// Here the driver is the solver: the library only evaluates derivatives and outputs, and x is
// advanced by explicit Euler steps of 0.05.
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
    // A Model Exchange instance leaves Initialization Mode in Event Mode, so the discrete states
    // are updated before Continuous-Time Mode is entered.
    check(fmu.fmi2NewDiscreteStates(c, &info), "fmi2NewDiscreteStates");
    check(fmu.fmi2EnterContinuousTimeMode(c), "fmi2EnterContinuousTimeMode");
    double x = 0.0;
    double nominal = 0.0;
    // The start value comes from the model. From here on the driver's x is the master copy and is
    // written back in each step.
    fmu.fmi2GetContinuousStates(c, &x, 1);
    fmu.fmi2GetNominalsOfContinuousStates(c, &nominal, 1);
    line("me nominal " + hex(nominal));
    const double h = 0.05;
    for (int step = 0; step < 60; ++step) {
        const double t = step * h;
        const double u = heatFlow(step);
        // Time, input and state are all set before the derivative is read, so der and y belong to
        // this step's t, u and x.
        fmu.fmi2SetTime(c, t);
        fmu.fmi2SetReal(c, &kU, 1, &u);
        fmu.fmi2SetContinuousStates(c, &x, 1);
        double der = 0.0;
        fmu.fmi2GetDerivatives(c, &der, 1);
        double y = 0.0;
        fmu.fmi2GetReal(c, &kY, 1, &y);
        fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
        // The two flags are printed side by side as digits, so 00 means neither an event nor
        // termination was asked for.
        fmu.fmi2CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate);
        line("me " + std::to_string(step) + " " + hex(x) + " " + hex(der) + " " + hex(y) + " " +
             std::to_string(enterEventMode) + std::to_string(terminate));
        // Comes after the print, so each line pairs a state with the derivative taken at that
        // state.
        x += h * der;
    }
    fmu.fmi2Terminate(c);
    fmu.fmi2FreeInstance(c);
}

// The sequence both faces run: outputs, derivatives and co-simulation results
// as lines, the same text for the same bits.
std::vector<std::string> bothFacesCs2(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks) {
    std::vector<std::string> out;
    fmi2Component c =
        fmu.fmi2Instantiate("cs", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    if (c == nullptr) return {"failed: fmi2Instantiate"};
    const fmi2ValueReference parameters[] = {kInitialTemperature, kHeatCapacity};
    // These values, the start time, the step size and the step count must equal those in
    // bothFacesCs3, or the faces differ for reasons outside the library.
    const double values[] = {-4.25, 0.3};
    fmu.fmi2SetupExperiment(c, fmi2False, 0.0, 0.5, fmi2False, 0.0);
    fmu.fmi2EnterInitializationMode(c);
    fmu.fmi2SetReal(c, parameters, 2, values);
    {
        // The initial unknowns as Initialization Mode gives them.
        const fmi2ValueReference unknowns[] = {kY, kX, kDer};
        double v[3] = {};
        fmu.fmi2GetReal(c, unknowns, 3, v);
        out.push_back("faces init " + hex(v[0]) + " " + hex(v[1]) + " " + hex(v[2]));
    }
    fmu.fmi2ExitInitializationMode(c);
    // A power of two, so that every time is exact: the last step starts at 0.5 + 79 * 0.125 =
    // 10.375.
    const double h = 0.125;
    for (int step = 0; step < 80; ++step) {
        const double u = heatFlow(step);
        fmu.fmi2SetReal(c, &kU, 1, &u);
        // The status goes into the line as a number. FMI 2.0 and 3.0 number OK to Fatal alike,
        // from 0 to 4, so equal outcomes give equal text.
        const fmi2Status status = fmu.fmi2DoStep(c, 0.5 + step * h, h, fmi2True);
        const fmi2ValueReference outputs[] = {kTime, kY, kX, kDer};
        double v[4] = {};
        fmu.fmi2GetReal(c, outputs, 4, v);
        const fmi2Integer order = 1;
        double dy = 0.0;
        fmu.fmi2GetRealOutputDerivatives(c, &kY, 1, &order, &dy);
        out.push_back("faces cs " + std::to_string(step) + " " + std::to_string(status) + " " + hex(v[0]) + " " +
                      hex(v[1]) + " " + hex(v[2]) + " " + hex(v[3]) + " " + hex(dy));
    }
    fmu.fmi2FreeInstance(c);
    return out;
}

// Mirrors bothFacesCs2 call by call; a change to one needs the same change in the other. The
// failure texts name different functions, so the comparison fails even if neither face can be
// instantiated.
std::vector<std::string> bothFacesCs3(Fmi3Library& fmu, LogRecorder& log) {
    std::vector<std::string> out;
    fmi3Instance c = fmu.fmi3InstantiateCoSimulation("cs", SIMPLETHERMAL_GUID, nullptr, false, false, false, false,
                                                     nullptr, 0, &log, LogRecorder::logMessage3, nullptr);
    if (c == nullptr) return {"failed: fmi3InstantiateCoSimulation"};
    const fmi3ValueReference parameters[] = {kInitialTemperature, kHeatCapacity};
    const double values[] = {-4.25, 0.3};
    // Takes the tolerance, start and stop times that FMI 2.0 passes to fmi2SetupExperiment, so one
    // call stands for two.
    fmu.fmi3EnterInitializationMode(c, false, 0.0, 0.5, false, 0.0);
    fmu.fmi3SetFloat64(c, parameters, 2, values, 2);
    {
        const fmi3ValueReference unknowns[] = {kY, kX, kDer};
        double v[3] = {};
        fmu.fmi3GetFloat64(c, unknowns, 3, v, 3);
        out.push_back("faces init " + hex(v[0]) + " " + hex(v[1]) + " " + hex(v[2]));
    }
    fmu.fmi3ExitInitializationMode(c);
    const double h = 0.125;
    for (int step = 0; step < 80; ++step) {
        const double u = heatFlow(step);
        const fmi3ValueReference in = kU, y = kY;
        fmu.fmi3SetFloat64(c, &in, 1, &u, 1);
        bool event = false, terminate = false, early = false;
        double last = 0.0;
        const fmi3Status status = fmu.fmi3DoStep(c, 0.5 + step * h, h, true, &event, &terminate, &early, &last);
        const fmi3ValueReference outputs[] = {kTime, kY, kX, kDer};
        double v[4] = {};
        fmu.fmi3GetFloat64(c, outputs, 4, v, 4);
        const fmi3Int32 order = 1;
        double dy = 0.0;
        fmu.fmi3GetOutputDerivatives(c, &y, 1, &order, &dy, 1);
        out.push_back("faces cs " + std::to_string(step) + " " + std::to_string(status) + " " + hex(v[0]) + " " +
                      hex(v[1]) + " " + hex(v[2]) + " " + hex(v[3]) + " " + hex(dy));
        // FMI 2.0 has no such output to compare with, so it is checked against the time variable.
        // The extra line shifts all later ones, which makes bothFaces report a difference here.
        if (hex(last) != hex(v[0])) out.push_back("lastSuccessfulTime " + hex(last) + " is not the time reached");
    }
    fmu.fmi3FreeInstance(c);
    return out;
}

std::vector<std::string> bothFacesMe2(Fmi2Library& fmu, const fmi2CallbackFunctions& callbacks) {
    std::vector<std::string> out;
    fmi2Component c =
        fmu.fmi2Instantiate("me", fmi2ModelExchange, SIMPLETHERMAL_GUID, "", &callbacks, fmi2False, fmi2False);
    if (c == nullptr) return {"failed: fmi2Instantiate"};
    fmu.fmi2EnterInitializationMode(c);
    // Must equal the capacity in bothFacesMe3, as must the step size and count below.
    const double capacity = 7.0;
    fmu.fmi2SetReal(c, &kHeatCapacity, 1, &capacity);
    fmu.fmi2ExitInitializationMode(c);
    fmi2EventInfo info{};
    fmu.fmi2NewDiscreteStates(c, &info);
    fmu.fmi2EnterContinuousTimeMode(c);
    double x = 0.0;
    fmu.fmi2GetContinuousStates(c, &x, 1);
    // 1/32, again exact in binary, so step * h carries no rounding: 79 steps give 2.46875.
    const double h = 0.03125;
    for (int step = 0; step < 80; ++step) {
        const double u = heatFlow(step);
        fmu.fmi2SetTime(c, step * h);
        fmu.fmi2SetReal(c, &kU, 1, &u);
        fmu.fmi2SetContinuousStates(c, &x, 1);
        double der = 0.0, y = 0.0;
        fmu.fmi2GetDerivatives(c, &der, 1);
        fmu.fmi2GetReal(c, &kY, 1, &y);
        out.push_back("faces me " + std::to_string(step) + " " + hex(x) + " " + hex(der) + " " + hex(y));
        // Each face integrates its own x, so a single differing bit in a derivative also carries
        // into the states that follow.
        x += h * der;
    }
    fmu.fmi2FreeInstance(c);
    return out;
}

std::vector<std::string> bothFacesMe3(Fmi3Library& fmu, LogRecorder& log) {
    std::vector<std::string> out;
    fmi3Instance c = fmu.fmi3InstantiateModelExchange("me", SIMPLETHERMAL_GUID, nullptr, false, false, &log,
                                                      LogRecorder::logMessage3);
    if (c == nullptr) return {"failed: fmi3InstantiateModelExchange"};
    fmu.fmi3EnterInitializationMode(c, false, 0.0, 0.0, false, 0.0);
    const double capacity = 7.0;
    const fmi3ValueReference capacityRef = kHeatCapacity, in = kU, yRef = kY;
    fmu.fmi3SetFloat64(c, &capacityRef, 1, &capacity, 1);
    fmu.fmi3ExitInitializationMode(c);
    bool update = false, terminate = false, nominals = false, values = false, defined = false;
    double next = 0.0;
    // Stands for fmi2NewDiscreteStates: the fields of fmi2EventInfo come back through separate
    // pointers, which are needed even though the values are not used.
    fmu.fmi3UpdateDiscreteStates(c, &update, &terminate, &nominals, &values, &defined, &next);
    fmu.fmi3EnterContinuousTimeMode(c);
    double x = 0.0;
    fmu.fmi3GetContinuousStates(c, &x, 1);
    const double h = 0.03125;
    for (int step = 0; step < 80; ++step) {
        const double u = heatFlow(step);
        fmu.fmi3SetTime(c, step * h);
        fmu.fmi3SetFloat64(c, &in, 1, &u, 1);
        fmu.fmi3SetContinuousStates(c, &x, 1);
        double der = 0.0, y = 0.0;
        fmu.fmi3GetContinuousStateDerivatives(c, &der, 1);
        fmu.fmi3GetFloat64(c, &yRef, 1, &y, 1);
        out.push_back("faces me " + std::to_string(step) + " " + hex(x) + " " + hex(der) + " " + hex(y));
        x += h * der;
    }
    fmu.fmi3FreeInstance(c);
    return out;
}

// Prints the 3.0 face's lines; false at the first that the 2.0 face does not match.
bool bothFaces(Fmi2Library& fmu2, const fmi2CallbackFunctions& callbacks, Fmi3Library& fmu3, LogRecorder& log) {
    std::vector<std::string> two = bothFacesCs2(fmu2, callbacks), three = bothFacesCs3(fmu3, log);
    const auto me2 = bothFacesMe2(fmu2, callbacks), me3 = bothFacesMe3(fmu3, log);
    // Appended in the same order on both sides, because the comparison goes by position.
    two.insert(two.end(), me2.begin(), me2.end());
    three.insert(three.end(), me3.begin(), me3.end());
    // All lines are printed before the comparison starts, so the output is complete even when the
    // faces differ.
    for (const std::string& l : three) line(l);
    for (size_t i = 0; i < std::max(two.size(), three.size()); ++i) {
        const std::string a = i < two.size() ? two[i] : "<none>", b = i < three.size() ? three[i] : "<none>";
        if (a != b) {
            std::fprintf(stderr, "the faces differ:\n  2.0: %s\n  3.0: %s\n", a.c_str(), b.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage; 1 means a library that cannot be used or faces that differ.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: same_bytes LIBRARY [LIBRARY3]\n");
        return 2;
    }
    Fmi2Library fmu;
    std::string error;
    if (!fmu.load(argv[1], &error) || !fmu.missing.empty()) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Declared before all instances and kept to the end of main, since the libraries log through a
    // pointer to it.
    LogRecorder log;
    const fmi2CallbackFunctions callbacks = makeCallbacks(&log);
    messages(fmu, callbacks, log);
    cosimulation(fmu, callbacks);
    modelExchange(fmu, callbacks);
    if (argc == 3) {
        Fmi3Library fmu3;
        // A library that loads but lacks a function is refused as well. error is then empty, so
        // the message names the first missing function instead.
        if (!fmu3.load(argv[2], &error) || !fmu3.missing.empty()) {
            std::fprintf(stderr, "cannot load %s: %s\n", argv[2],
                         error.empty() ? ("it lacks " + fmu3.missing.front()).c_str() : error.c_str());
            return 1;
        }
        if (!bothFaces(fmu, callbacks, fmu3, log)) return 1;
    }
    return 0;
}
