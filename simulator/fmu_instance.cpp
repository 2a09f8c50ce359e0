/*
 * Drives one FMI 2.0 instance in a loaded library and turns the statuses it returns into a normal
 * return, a warning or a Failure. Most calls take the same path: begin refuses an instance that is
 * past use and empties the log, the library function runs, and finish traces the call and judges
 * its status. The methods share component_, the live instance, log_, the messages of the current
 * call, and fatal_, which blocks further calls once set. The constructor checks the library before
 * anything is instantiated; instantiate has to succeed before the methods that pass component_,
 * and freeInstance or the destructor ends the instance.
 */
#include "fmu_instance.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include "failure.h"
#include "numbers.h"

// From the one list of the FMI 2.0 functions in fmi2.h.
#define FMI2_NAME(name, result, params) #name,
// The macro quotes the name of each entry and drops its result and parameters, leaving plain
// symbol names that the constructor can compare with library_.missing.
const std::vector<std::string> kCommonFunctions = {FMI2_COMMON_FUNCTIONS(FMI2_NAME)};
const std::vector<std::string> kModelExchangeFunctions = {FMI2_MODEL_EXCHANGE_FUNCTIONS(FMI2_NAME)};
const std::vector<std::string> kCoSimulationFunctions = {FMI2_CO_SIMULATION_FUNCTIONS(FMI2_NAME)};
#undef FMI2_NAME

namespace {

// The attribute lets the compiler check the arguments against the format string, which it cannot
// do for an ordinary variadic function.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[256];
    const int length = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would have, which may exceed the buffer. Capping
    // it at 255 cuts long text short instead of reading past the end, and a negative result gives
    // an empty string.
    return length < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(length), 255));
}

// Sixteen digits print 0.1 as 0.1. Telling every pair of doubles apart would take seventeen, so
// traced values are for reading and not for exact reuse.
std::string number(double value) { return format("%.16g", value); }

// Takes a pointer and a count so that it serves both vectors and the callers' raw arrays. Three
// values give "{1, 2, 3}", and none give "{}".
template <typename T, typename Show>
std::string list(const T* values, size_t n, Show show) {
    std::string out = "{";
    for (size_t i = 0; i < n; ++i) out += (i > 0 ? ", " : "") + show(values[i]);
    return out + "}";
}

std::string references(const std::vector<fmi2ValueReference>& vr) {
    return list(vr.data(), vr.size(), [](fmi2ValueReference r) { return std::to_string(r); });
}

const char* boolean(bool value) { return value ? "fmi2True" : "fmi2False"; }

}  // namespace

// Throws Failure at the first check that does not hold. No instance exists at that point and the
// destructor does not run for a half-built object, so there is nothing to free in the FMU.
FmuInstance::FmuInstance(const std::string& libraryPath, const std::string& libraryName, const ModelDescription& model,
                         bool loggingOn, bool traceCalls, FILE* logSink)
    : logSink_(logSink),
      log_(logSink, loggingOn),
      instanceName_(model.modelName.empty() ? "instance" : model.modelName),
      guid_(model.guid),
      loggingOn_(loggingOn),
      traceCalls_(traceCalls) {
    std::string error;
    if (!library_.load(libraryPath, &error)) throw Failure("cannot load " + libraryName + ": " + error);
    // Copied, because the lists of the interfaces the model declares are appended to it. A missing
    // Co-Simulation function thus does no harm to an FMU that offers only Model Exchange.
    std::vector<std::string> required = kCommonFunctions;
    if (model.modelExchange.present)
        required.insert(required.end(), kModelExchangeFunctions.begin(), kModelExchangeFunctions.end());
    if (model.coSimulation.present)
        required.insert(required.end(), kCoSimulationFunctions.begin(), kCoSimulationFunctions.end());
    const std::set<std::string> missing(library_.missing.begin(), library_.missing.end());
    std::string lacking;
    size_t lackingCount = 0;
    // Collects all the missing names before failing, so one message lists them together.
    for (const std::string& name : required) {
        if (missing.count(name) == 0) continue;
        lacking += (lackingCount++ > 0 ? ", " : "") + name;
    }
    if (lackingCount > 0)
        throw Failure(libraryName + " lacks " + std::to_string(lackingCount) +
                      " of the FMI 2.0 functions it must export: " + lacking);
    const char* version = library_.fmi2GetVersion();
    // The null test comes first, as strcmp must not be given a null pointer.
    if (version == nullptr || std::strcmp(version, "2.0") != 0)
        throw Failure(libraryName + " is not an FMI 2.0 library: fmi2GetVersion returns \"" +
                      (version != nullptr ? version : "") + "\"");
    const char* platform = library_.fmi2GetTypesPlatform();
    // "default" means the FMU was built with the standard FMI 2.0 types; with others, the argument
    // types used here might not match its own.
    if (platform == nullptr || std::strcmp(platform, "default") != 0)
        throw Failure(libraryName + " uses the types platform \"" + (platform != nullptr ? platform : "") +
                      "\", not \"default\"");
    // The callbacks are made from the address of log_, and instantiate passes on the address of
    // callbacks_, so this object must stay in place while the instance lives.
    callbacks_ = importerCallbacks(&log_);
}

// A null component_ covers both a failed instantiate and an earlier freeInstance, so the instance
// is not freed twice.
FmuInstance::~FmuInstance() {
    // After fmi2Error (or any failure of ours) the instance is freed. After
    // fmi2Fatal it is left as it is, and so is the library: its code may
    // still be needed by whatever the broken instance holds.
    if (fatal_)
        library_.handle = nullptr;
    else if (component_ != nullptr)
        library_.fmi2FreeInstance(component_);
}

// Has to run before the library call: clearing the log afterwards would discard the very messages
// that fmuMessage is to report.
void FmuInstance::begin() {
    if (fatal_) throw Failure("the FMU reported fmi2Fatal; it cannot be called again");
    log_.clear();
}

std::string FmuInstance::fmuMessage() const { return log_.empty() ? "the FMU wrote no message" : log_.worstMessage(); }

void FmuInstance::trace(const char* call, const std::string& arguments, const char* result) {
    if (traceCalls_) std::fprintf(logSink_, "%s(%s) -> %s\n", call, arguments.c_str(), result);
}

// OK passes, a warning is printed and the run goes on, and any other status throws, including
// fmi2Discard. A caller for whom Discard is a normal answer must deal with it before coming here,
// as doStep does.
void FmuInstance::finish(const char* call, fmi2Status status, const std::string& arguments) {
    // Traced before the status is judged, so that a call which ends in a Failure still appears in
    // the trace.
    trace(call, arguments, statusName(status));
    if (status == fmi2OK) return;
    // Set before the throw, so the destructor and SnapshotGuard already see it while the exception
    // unwinds.
    if (status == fmi2Fatal) fatal_ = true;
    if (status == fmi2Warning) {
        std::fprintf(stderr, "warning: %s returned fmi2Warning: %s\n", call, fmuMessage().c_str());
        return;
    }
    throw Failure(std::string(call) + " returned " + statusName(status) + ": " + fmuMessage());
}

// Does not use finish, because fmi2Instantiate returns a pointer and no status: null is the only
// sign of failure. The first fmi2False says the FMU should show no user interface.
void FmuInstance::instantiate(fmi2Type type, const std::string& resourceLocation) {
    begin();
    component_ = library_.fmi2Instantiate(instanceName_.c_str(), type, guid_.c_str(), resourceLocation.c_str(),
                                          &callbacks_, fmi2False, loggingOn_ ? fmi2True : fmi2False);
    const std::string arguments =
        "\"" + instanceName_ + "\", " + (type == fmi2ModelExchange ? "fmi2ModelExchange" : "fmi2CoSimulation") +
        ", \"" + guid_ + "\", \"" + resourceLocation + "\", functions, fmi2False, " + boolean(loggingOn_);
    trace("fmi2Instantiate", arguments, component_ != nullptr ? "instance" : "NULL");
    if (component_ == nullptr) throw Failure("fmi2Instantiate failed: " + fmuMessage());
}

// Returns quietly where begin would throw, so it can be called without an instance, a second time
// or after fmi2Fatal.
void FmuInstance::freeInstance() {
    if (component_ == nullptr || fatal_) return;
    library_.fmi2FreeInstance(component_);
    component_ = nullptr;
    if (traceCalls_) std::fprintf(logSink_, "fmi2FreeInstance()\n");
    // Read after the FMU has freed its instance, so blocks still counted now were not given back.
    // The early return above leaves the member unchanged.
    leakedBlocks_ = importerLiveBlocks();
}

// Tolerance and stop time are passed and traced even when their flags are false; the flags tell
// the FMU whether to use them.
void FmuInstance::setupExperiment(bool toleranceDefined, double tolerance, double startTime, bool stopTimeDefined,
                                  double stopTime) {
    begin();
    const fmi2Status status =
        library_.fmi2SetupExperiment(component_, toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
    finish("fmi2SetupExperiment", status,
           std::string(boolean(toleranceDefined)) + ", " + number(tolerance) + ", " + number(startTime) + ", " +
               boolean(stopTimeDefined) + ", " + number(stopTime));
}

void FmuInstance::enterInitializationMode() {
    begin();
    // The library call is an argument of finish, so it runs after begin and before its status is
    // traced and judged. The other calls without outputs are written in the same way.
    finish("fmi2EnterInitializationMode", library_.fmi2EnterInitializationMode(component_), "");
}

void FmuInstance::exitInitializationMode() {
    begin();
    finish("fmi2ExitInitializationMode", library_.fmi2ExitInitializationMode(component_), "");
}

void FmuInstance::terminate() {
    begin();
    finish("fmi2Terminate", library_.fmi2Terminate(component_), "");
}

// values must hold at least as many entries as vr: only the length of vr is passed, and the FMU
// reads that many from both arrays.
void FmuInstance::setReal(const std::vector<fmi2ValueReference>& vr, const std::vector<fmi2Real>& values) {
    begin();
    const fmi2Status status = library_.fmi2SetReal(component_, vr.data(), vr.size(), values.data());
    // The argument text is built only when tracing is on, which spares long vectors the formatting
    // on each call.
    finish("fmi2SetReal", status,
           traceCalls_
               ? references(vr) + ", " + std::to_string(vr.size()) + ", " + list(values.data(), values.size(), number)
               : "");
}

void FmuInstance::setInteger(const std::vector<fmi2ValueReference>& vr, const std::vector<fmi2Integer>& values) {
    begin();
    const fmi2Status status = library_.fmi2SetInteger(component_, vr.data(), vr.size(), values.data());
    finish("fmi2SetInteger", status,
           traceCalls_ ? references(vr) + ", " + std::to_string(vr.size()) + ", " +
                             list(values.data(), values.size(), [](fmi2Integer v) { return std::to_string(v); })
                       : "");
}

void FmuInstance::setBoolean(const std::vector<fmi2ValueReference>& vr, const std::vector<fmi2Boolean>& values) {
    begin();
    const fmi2Status status = library_.fmi2SetBoolean(component_, vr.data(), vr.size(), values.data());
    // The values go to the FMU as given; only the trace reduces them to two names, with any
    // nonzero value shown as fmi2True.
    finish("fmi2SetBoolean", status,
           traceCalls_ ? references(vr) + ", " + std::to_string(vr.size()) + ", " +
                             list(values.data(), values.size(), [](fmi2Boolean v) { return std::string(boolean(v)); })
                       : "");
}

void FmuInstance::setString(const std::vector<fmi2ValueReference>& vr, const std::vector<std::string>& values) {
    // The pointers borrow from values, which outlives the call. FMI 2.0 has the FMU copy the
    // strings, so texts may go when the method returns.
    std::vector<fmi2String> texts;
    for (const std::string& value : values) texts.push_back(value.c_str());
    begin();
    const fmi2Status status = library_.fmi2SetString(component_, vr.data(), vr.size(), texts.data());
    finish("fmi2SetString", status,
           traceCalls_ ? references(vr) + ", " + std::to_string(vr.size()) + ", " +
                             list(values.data(), values.size(), [](const std::string& v) { return "\"" + v + "\""; })
                       : "");
}

// Sized before the call, because the FMU writes straight into the buffer. The old contents are
// replaced, and after a Failure the entries are not to be relied on.
void FmuInstance::getReal(const std::vector<fmi2ValueReference>& vr, std::vector<fmi2Real>& values) {
    values.resize(vr.size());
    begin();
    const fmi2Status status = library_.fmi2GetReal(component_, vr.data(), vr.size(), values.data());
    finish("fmi2GetReal", status,
           traceCalls_ ? references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                             list(values.data(), values.size(), number)
                       : "");
}

void FmuInstance::getInteger(const std::vector<fmi2ValueReference>& vr, std::vector<fmi2Integer>& values) {
    values.resize(vr.size());
    begin();
    const fmi2Status status = library_.fmi2GetInteger(component_, vr.data(), vr.size(), values.data());
    // The arrow marks values that came back from the FMU, to set them apart from arguments passed
    // in.
    finish("fmi2GetInteger", status,
           traceCalls_ ? references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                             list(values.data(), values.size(), [](fmi2Integer v) { return std::to_string(v); })
                       : "");
}

void FmuInstance::getBoolean(const std::vector<fmi2ValueReference>& vr, std::vector<fmi2Boolean>& values) {
    values.resize(vr.size());
    begin();
    const fmi2Status status = library_.fmi2GetBoolean(component_, vr.data(), vr.size(), values.data());
    finish("fmi2GetBoolean", status,
           traceCalls_ ? references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                             list(values.data(), values.size(), [](fmi2Boolean v) { return std::string(boolean(v)); })
                       : "");
}

// Returns true when the step was completed, with or without a warning. Returns false when the FMU
// discarded the step because it wants to end, and only then are lastSuccessfulTime and message
// written. Everything else throws.
bool FmuInstance::doStep(double currentCommunicationPoint, double communicationStepSize, double* lastSuccessfulTime,
                         std::string* message) {
    begin();
    // The last argument tells the FMU that no state from before this communication point will be
    // restored, so it may drop what it keeps for going back.
    const fmi2Status status =
        library_.fmi2DoStep(component_, currentCommunicationPoint, communicationStepSize, fmi2True);
    const std::string arguments =
        traceCalls_ ? number(currentCommunicationPoint) + ", " + number(communicationStepSize) + ", fmi2True" : "";
    if (status != fmi2Discard) {
        finish("fmi2DoStep", status, arguments);
        return true;
    }
    // The instance is in stepFailed: whether it asked to end decides between
    // a clean end and an error.
    trace("fmi2DoStep", arguments, "fmi2Discard");
    // Saved now, because the next begin empties the log and the reason for the discard would be
    // lost.
    const std::string discarded = fmuMessage();
    fmi2Boolean terminated = fmi2False;
    begin();
    fmi2Status asked = library_.fmi2GetBooleanStatus(component_, fmi2Terminated, &terminated);
    if (asked == fmi2Discard) {  // no answer: the FMU did not ask
        trace("fmi2GetBooleanStatus", "fmi2Terminated", "fmi2Discard");
        // Reset in case the FMU wrote to the variable although it gave no valid answer.
        terminated = fmi2False;
    } else {
        finish("fmi2GetBooleanStatus", asked, std::string("fmi2Terminated, -> ") + boolean(terminated != fmi2False));
    }
    if (terminated == fmi2False)
        throw Failure("fmi2DoStep returned fmi2Discard at t = " + shortestNumber(currentCommunicationPoint) +
                      " s and the FMU did not ask to terminate: " + discarded);
    // Starts at the beginning of the step, so an FMU that leaves the output unwritten still yields
    // a value in range.
    double last = currentCommunicationPoint;
    begin();
    asked = library_.fmi2GetRealStatus(component_, fmi2LastSuccessfulTime, &last);
    trace("fmi2GetRealStatus", "fmi2LastSuccessfulTime, -> " + number(last), statusName(asked));
    // The status values rise from OK through Warning and Discard to Error and beyond, so this test
    // includes Discard. For a step from 1.0 of size 0.5, a last time of 1.2 is kept, while 0.9,
    // 1.6 or NaN becomes 1.0. NaN needs isfinite, since it passes both range comparisons.
    if (asked > fmi2Warning || !std::isfinite(last) || last < currentCommunicationPoint ||
        last > currentCommunicationPoint + communicationStepSize)
        last = currentCommunicationPoint;  // no usable answer: the step start is the last time known good
    // Done by hand because finish is not used here: it would throw on fmi2Discard, which this
    // query tolerates by falling back to the step start.
    if (asked == fmi2Fatal) fatal_ = true;
    if (asked >= fmi2Error)
        throw Failure("fmi2GetRealStatus returned " + std::string(statusName(asked)) + ": " + fmuMessage());
    *lastSuccessfulTime = last;
    *message = discarded;
    return false;
}

void FmuInstance::enterEventMode() {
    begin();
    finish("fmi2EnterEventMode", library_.fmi2EnterEventMode(component_), "");
}

// Makes a single call. Repeating it while newDiscreteStatesNeeded is set is left to the caller.
fmi2EventInfo FmuInstance::newDiscreteStates() {
    // Zeroed, so fields the FMU leaves alone read as false and 0 in both the trace and the result.
    fmi2EventInfo info{};
    begin();
    const fmi2Status status = library_.fmi2NewDiscreteStates(component_, &info);
    finish("fmi2NewDiscreteStates", status,
           traceCalls_ ? format("-> {newDiscreteStatesNeeded %d, terminateSimulation %d, nextEventTimeDefined %d, "
                                "nextEventTime %.16g}",
                                info.newDiscreteStatesNeeded, info.terminateSimulation, info.nextEventTimeDefined,
                                info.nextEventTime)
                       : "");
    return info;
}

void FmuInstance::enterContinuousTimeMode() {
    begin();
    finish("fmi2EnterContinuousTimeMode", library_.fmi2EnterContinuousTimeMode(component_), "");
}

// Returns whether the FMU asks for event mode and reports a wish to end through terminate, which
// is not written if the call fails.
bool FmuInstance::completedIntegratorStep(bool* terminate) {
    fmi2Boolean enterEventMode = fmi2False;
    fmi2Boolean terminateSimulation = fmi2False;
    begin();
    const fmi2Status status =
        library_.fmi2CompletedIntegratorStep(component_, fmi2True, &enterEventMode, &terminateSimulation);
    finish("fmi2CompletedIntegratorStep", status,
           traceCalls_ ? std::string("fmi2True, -> ") + boolean(enterEventMode) + ", " + boolean(terminateSimulation)
                       : "");
    *terminate = terminateSimulation != fmi2False;
    return enterEventMode != fmi2False;
}

void FmuInstance::setTime(double time) {
    begin();
    finish("fmi2SetTime", library_.fmi2SetTime(component_, time), traceCalls_ ? number(time) : "");
}

// The caller owns x, which must hold nx values.
void FmuInstance::setContinuousStates(const double* x, size_t nx) {
    begin();
    const fmi2Status status = library_.fmi2SetContinuousStates(component_, x, nx);
    finish("fmi2SetContinuousStates", status, traceCalls_ ? list(x, nx, number) + ", " + std::to_string(nx) : "");
}

// The buffer belongs to the caller and needs room for nx values, as nothing here can check it. The
// same holds for the derivative, event indicator and nominal getters below.
void FmuInstance::getContinuousStates(double* x, size_t nx) {
    begin();
    const fmi2Status status = library_.fmi2GetContinuousStates(component_, x, nx);
    finish("fmi2GetContinuousStates", status,
           traceCalls_ ? "-> " + list(x, nx, number) + ", " + std::to_string(nx) : "");
}

void FmuInstance::getDerivatives(double* dx, size_t nx) {
    begin();
    const fmi2Status status = library_.fmi2GetDerivatives(component_, dx, nx);
    finish("fmi2GetDerivatives", status, traceCalls_ ? "-> " + list(dx, nx, number) + ", " + std::to_string(nx) : "");
}

void FmuInstance::getEventIndicators(double* z, size_t nz) {
    begin();
    const fmi2Status status = library_.fmi2GetEventIndicators(component_, z, nz);
    finish("fmi2GetEventIndicators", status,
           traceCalls_ ? "-> " + list(z, nz, number) + ", " + std::to_string(nz) : "");
}

void FmuInstance::getNominalsOfContinuousStates(double* nominal, size_t nx) {
    begin();
    const fmi2Status status = library_.fmi2GetNominalsOfContinuousStates(component_, nominal, nx);
    finish("fmi2GetNominalsOfContinuousStates", status,
           traceCalls_ ? "-> " + list(nominal, nx, number) + ", " + std::to_string(nx) : "");
}

// The snapshot is freed whatever the calls on it answer, unless the FMU can no
// longer be called at all.
struct FmuInstance::SnapshotGuard {
    FmuInstance& fmu;
    // A reference to the caller's variable, not a copy: setting that variable to null after an
    // explicit free is what disarms the guard.
    fmi2FMUstate& state;
    // Ignores the status and bypasses begin and finish, since both may throw, and an exception
    // leaving a destructor ends the program.
    ~SnapshotGuard() {
        if (state != nullptr && !fmu.fatal_) fmu.library_.fmi2FreeFMUstate(fmu.component_, &state);
    }
};

// Takes a snapshot inside the FMU, asks for its size, copies it out as bytes and frees it. The
// bytes outlast the snapshot and are what restoreState takes.
std::vector<char> FmuInstance::serializeState() {
    fmi2FMUstate state = nullptr;
    begin();
    finish("fmi2GetFMUstate", library_.fmi2GetFMUstate(component_, &state), "");
    // Created only after finish has accepted the snapshot; from here on, a Failure in the size or
    // copy step still frees it.
    const SnapshotGuard snapshot{*this, state};
    size_t size = 0;
    begin();
    const fmi2Status sized = library_.fmi2SerializedFMUstateSize(component_, state, &size);
    finish("fmi2SerializedFMUstateSize", sized, traceCalls_ ? "-> " + std::to_string(size) : "");
    std::vector<char> bytes(size);
    begin();
    finish("fmi2SerializeFMUstate", library_.fmi2SerializeFMUstate(component_, state, bytes.data(), size),
           std::to_string(size));
    begin();
    // Freed explicitly on the normal path so that a failure to free is reported, which the guard
    // would swallow.
    const fmi2Status freed = library_.fmi2FreeFMUstate(component_, &state);
    // Must come before finish: if that throws, the guard would otherwise try to free the same
    // snapshot again.
    state = nullptr;
    finish("fmi2FreeFMUstate", freed, "");
    return bytes;
}

// The reverse path: the FMU rebuilds a snapshot from the bytes, the instance takes on that state,
// and the snapshot is then freed separately, as setting it does not use it up.
void FmuInstance::restoreState(const std::vector<char>& bytes) {
    fmi2FMUstate state = nullptr;
    begin();
    const fmi2Status read = library_.fmi2DeSerializeFMUstate(component_, bytes.data(), bytes.size(), &state);
    finish("fmi2DeSerializeFMUstate", read, std::to_string(bytes.size()));
    const SnapshotGuard snapshot{*this, state};
    begin();
    finish("fmi2SetFMUstate", library_.fmi2SetFMUstate(component_, state), "");
    begin();
    const fmi2Status freed = library_.fmi2FreeFMUstate(component_, &state);
    // Cleared before finish for the same reason as in serializeState.
    state = nullptr;
    finish("fmi2FreeFMUstate", freed, "");
}
