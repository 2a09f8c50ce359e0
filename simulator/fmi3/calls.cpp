// The FMI 3.0 calls: one instantiate call per interface with the native
// resource path, the experiment passed to fmi3EnterInitializationMode, every
// type with its nValues, co-simulation without event mode (so that
// fmi3ExitInitializationMode leads straight to Step Mode) and the end a step
// asks for with terminateSimulation.
#include "simulator/run/calls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "host/loader.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace {

// What the simulator calls, whatever the FMU: the others are looked up only when needed.
#define FMI3_NAME(name, result, params) #name,
// Each macro expands its function list through FMI3_NAME to quoted names with trailing commas, so
// these vectors follow the lists the macros define and need no upkeep by hand.
const std::vector<std::string> kCommonFunctions = {FMI3_LIFECYCLE_FUNCTIONS(FMI3_NAME) FMI3_VALUE_FUNCTIONS(FMI3_NAME)};
const std::vector<std::string> kModelExchangeFunctions = {FMI3_MODEL_EXCHANGE_FUNCTIONS(FMI3_NAME)};
const std::vector<std::string> kCoSimulationFunctions = {FMI3_CO_SIMULATION_FUNCTIONS(FMI3_NAME)};
#undef FMI3_NAME
// Not called by the simulator, which neither runs scheduled execution nor clocks.
const std::set<std::string> kNotCalled = {
    "fmi3InstantiateScheduledExecution", "fmi3GetClock", "fmi3SetClock", "fmi3Reset", "fmi3SetDebugLogging",
    "fmi3GetOutputDerivatives"};

// The status comes from a foreign C library and may lie outside the enumeration. The return after
// the switch covers that case.
const char* statusText(fmi3Status status) {
    switch (status) {
        case fmi3OK:
            return "fmi3OK";
        case fmi3Warning:
            return "fmi3Warning";
        case fmi3Discard:
            return "fmi3Discard";
        case fmi3Error:
            return "fmi3Error";
        case fmi3Fatal:
            return "fmi3Fatal";
    }
    return "an unknown status";
}

std::string references(const std::vector<uint32_t>& vr) {
    return traceList(vr.data(), vr.size(), [](uint32_t r) { return std::to_string(r); });
}

const char* boolean(bool value) { return value ? "fmi3True" : "fmi3False"; }

// Buffers of the FMU's own types, converted from and to the exact Values.
template <typename T, typename From>
const T* narrowed(std::vector<T>& buffer, const std::vector<From>& from) {
    // Element by element conversion into a buffer that outlives the call. The pointer holds only
    // until the buffer is next changed, so it must be used right away.
    buffer.assign(from.begin(), from.end());
    return buffer.data();
}

template <typename T>
T* sized(std::vector<T>& buffer, size_t n) {
    // Gives the FMU room for n elements to write into. The pointer is valid until the buffer is
    // resized again, and widen later copies the result out.
    buffer.resize(n);
    return buffer.data();
}

// Returns a function that copies the buffer into the wider vector, to be run by get after the FMU
// has written. It captures both by reference, so they must still exist at that moment and the copy
// sees the new contents.
template <typename T, typename To>
auto widen(const std::vector<T>& buffer, std::vector<To>& to) {
    return [&buffer, &to] { to.assign(buffer.begin(), buffer.end()); };
}

// Owns one loaded FMI 3.0 library and at most one instance in it. Nearly every operation has the
// same shape: calls_.begin(), the library function, then finish or finishWith with the status.
// Construction only loads and checks; instantiate must succeed before the calls that pass
// instance_. The object is also the environment of the log callback, so its address must stay the
// same while the instance lives.
class Fmi3Instance : public FmuInstance {
public:
    // Refuses an unsuitable library before any instance exists. The instance name is the component
    // name, else the model name, else "instance", so it is not empty.
    Fmi3Instance(const std::string& libraryPath, const std::string& libraryName, const ModelDescription& model,
                 bool loggingOn, bool traceCalls, FILE* logSink, const std::string& componentName)
        : calls_(logSink, loggingOn, traceCalls, "fmi3Fatal", componentName.empty() ? "" : componentName + ": "),
          instanceName_(!componentName.empty()    ? componentName
                        : model.modelName.empty() ? "instance"
                                                  : model.modelName),
          token_(model.guid),
          loggingOn_(loggingOn) {
        std::string error;
        if (!library_.load(libraryPath, &error)) throw Failure("cannot load " + libraryName + ": " + error);
        // The required names depend on the interfaces the description offers: a library for
        // co-simulation only is not blamed for missing model exchange functions.
        std::vector<std::string> required = kCommonFunctions;
        required.push_back("fmi3UpdateDiscreteStates");
        if (model.modelExchange.present)
            required.insert(required.end(), kModelExchangeFunctions.begin(), kModelExchangeFunctions.end());
        if (model.coSimulation.present)
            required.insert(required.end(), kCoSimulationFunctions.begin(), kCoSimulationFunctions.end());
        // An instantiate function for an interface the FMU does not offer is excused too, even if
        // a common list names it.
        if (!model.modelExchange.present) kept_.insert("fmi3InstantiateModelExchange");
        if (!model.coSimulation.present) kept_.insert("fmi3InstantiateCoSimulation");
        const std::set<std::string> missing(library_.missing.begin(), library_.missing.end());
        std::string lacking;
        size_t lackingCount = 0;
        for (const std::string& name : required) {
            // A name is passed over if the library has it, if the simulator does not call it, or
            // if it was excused above. What remains is really lacking.
            if (missing.count(name) == 0 || kNotCalled.count(name) > 0 || kept_.count(name) > 0) continue;
            // The counter is tested before it is raised, so the first name gets no comma.
            // Collecting the names first lets one failure report them together.
            lacking += (lackingCount++ > 0 ? ", " : "") + name;
        }
        if (lackingCount > 0)
            throw Failure(libraryName + " lacks " + std::to_string(lackingCount) +
                          " of the FMI 3.0 functions the simulator calls: " + lacking);
        // Asked only after the check for missing functions, since a lookup that failed leaves
        // nothing to call.
        const char* version = library_.fmi3GetVersion();
        // Comparing two characters accepts "3.0" as well as later 3.x versions and rejects "2.0".
        // A null version is tested first, as strncmp must not receive it.
        if (version == nullptr || std::strncmp(version, "3.", 2) != 0)
            throw Failure(libraryName + " is not an FMI 3.0 library: fmi3GetVersion returns \"" +
                          (version != nullptr ? version : "") + "\"");
    }

    // FMI forbids further calls into an FMU after a fatal status, so the instance is then
    // abandoned and the handle cleared. Otherwise an instance not yet freed is released here,
    // while library_ still exists, as members are destroyed after this body.
    ~Fmi3Instance() override {
        if (calls_.fatal)
            library_.handle = nullptr;
        else if (instance_ != nullptr)
            library_.fmi3FreeInstance(instance_);
    }

    int fmiVersion() const override { return 3; }

    // Creates the instance for one of the two interfaces. Its type decides which calls are legal
    // later, so the flag must match how the run drives the FMU.
    void instantiate(bool modelExchange, const std::string& unpackedDir) override {
        // The native path of resources/ with its separator, so that a file
        // name can be appended; none when the FMU has no such folder.
        const std::string resources = unpackedDir + "/resources/";
        struct stat info;
        const bool haveResources = ::stat(resources.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        // The pointer borrows from the local string resources, which lives until the function
        // returns and so through the instantiate call.
        const char* resourcePath = haveResources ? resources.c_str() : nullptr;
        const std::string shownPath = haveResources ? "\"" + resources + "\"" : "NULL";
        calls_.begin();
        if (modelExchange) {
            // Passing this lets logMessage find the object again. The FMU may log during this very
            // call, before instance_ has its value, so the callback must not depend on instance_.
            instance_ = library_.fmi3InstantiateModelExchange(instanceName_.c_str(), token_.c_str(), resourcePath,
                                                              fmi3False, loggingOn_, this, logMessage);
            calls_.trace("fmi3InstantiateModelExchange",
                         "\"" + instanceName_ + "\", \"" + token_ + "\", " + shownPath + ", fmi3False, " +
                             boolean(loggingOn_) + ", instanceEnvironment, logMessage",
                         instance_ != nullptr ? "instance" : "NULL");
        } else {
            // After visible and loggingOn, the two fmi3False refuse event mode and early return.
            // The null pointer with 0 names no intermediate variables, which fits the null
            // intermediate update callback at the end.
            instance_ = library_.fmi3InstantiateCoSimulation(instanceName_.c_str(), token_.c_str(), resourcePath,
                                                             fmi3False, loggingOn_, fmi3False, fmi3False, nullptr, 0,
                                                             this, logMessage, nullptr);
            calls_.trace("fmi3InstantiateCoSimulation",
                         "\"" + instanceName_ + "\", \"" + token_ + "\", " + shownPath + ", fmi3False, " +
                             boolean(loggingOn_) +
                             ", fmi3False, fmi3False, NULL, 0, instanceEnvironment, logMessage, NULL",
                         instance_ != nullptr ? "instance" : "NULL");
        }
        // Tested after the trace, so the trace shows the failed call with NULL. The failure
        // carries the message the FMU logged, as a null instance has no status to report.
        if (instance_ == nullptr)
            throw Failure(std::string(modelExchange ? "fmi3InstantiateModelExchange" : "fmi3InstantiateCoSimulation") +
                          " failed: " + calls_.fmuMessage());
    }

    void freeInstance() override {
        // Does nothing without an instance or after a fatal status, so calling it twice is
        // harmless.
        if (instance_ == nullptr || calls_.fatal) return;
        library_.fmi3FreeInstance(instance_);
        // Without this the destructor would free the same instance again.
        instance_ = nullptr;
        calls_.traceLine("fmi3FreeInstance()");
    }

    // The FMU allocates its memory itself.
    size_t leakedBlocks() const override { return 0; }

    void enterConfigurationMode() override {
        // Both functions are checked before the first is called: entering a mode that the library
        // cannot leave would strand the instance. They are tested here, so an FMU without
        // structural parameters to set can do without them.
        for (const auto& [defined, name] :
             {std::pair{library_.fmi3EnterConfigurationMode != nullptr, "fmi3EnterConfigurationMode"},
              std::pair{library_.fmi3ExitConfigurationMode != nullptr, "fmi3ExitConfigurationMode"}})
            if (!defined)
                throw Failure(std::string("the FMU lacks ") + name + ", which setting a structural parameter needs");
        calls_.begin();
        finish("fmi3EnterConfigurationMode", library_.fmi3EnterConfigurationMode(instance_), "");
    }

    void exitConfigurationMode() override {
        calls_.begin();
        finish("fmi3ExitConfigurationMode", library_.fmi3ExitConfigurationMode(instance_), "");
    }

    // Kept empty for the shared interface. FMI 3.0 has no separate call for this, and the same
    // values arrive through enterInitializationMode.
    void setupExperiment(bool, double, double, bool, double) override {}

    void enterInitializationMode(bool toleranceDefined, double tolerance, double startTime, bool stopTimeDefined,
                                 double stopTime) override {
        calls_.begin();
        // Tolerance and stop time are passed along even when undefined; the flags before them tell
        // the FMU whether to look at the numbers.
        const fmi3Status status = library_.fmi3EnterInitializationMode(instance_, toleranceDefined, tolerance,
                                                                       startTime, stopTimeDefined, stopTime);
        finish("fmi3EnterInitializationMode", status,
               std::string(boolean(toleranceDefined)) + ", " + traceNumber(tolerance) + ", " + traceNumber(startTime) +
                   ", " + boolean(stopTimeDefined) + ", " + traceNumber(stopTime));
    }

    void exitInitializationMode() override {
        calls_.begin();
        finish("fmi3ExitInitializationMode", library_.fmi3ExitInitializationMode(instance_), "");
    }

    void terminate() override {
        calls_.begin();
        finish("fmi3Terminate", library_.fmi3Terminate(instance_), "");
    }

    // Float64, the type of nearly every call of a run, without the switch over
    // the others, whose frame costs more than the call itself.
    void setValues(VariableType type, const std::vector<uint32_t>& vr, const Values& values) override {
        if (type == VariableType::Float64)
            set("fmi3SetFloat64", library_.fmi3SetFloat64, vr, values.floats.data(), values.floats.size());
        else
            setOtherValues(type, vr, values);
    }

    void getValues(VariableType type, const std::vector<uint32_t>& vr, size_t n, Values& values) override {
        if (type == VariableType::Float64) {
            // The vector is resized only when the count changes, so repeated reads of the same
            // variables write into the same memory. The FMU writes straight into it, without a
            // copy.
            if (values.floats.size() != n) values.floats.resize(n);
            get("fmi3GetFloat64", library_.fmi3GetFloat64, vr, values.floats.data(), n, type, values);
        } else {
            getOtherValues(type, vr, n, values);
        }
    }

    // Returns true when the run may go on, and then leaves both output parameters untouched. On
    // false, lastSuccessfulTime and why are set.
    bool doStep(double currentCommunicationPoint, double communicationStepSize, double* lastSuccessfulTime,
                std::string* why) override {
        fmi3Boolean eventHandlingNeeded = fmi3False;
        fmi3Boolean terminateSimulation = fmi3False;
        fmi3Boolean earlyReturn = fmi3False;
        // Preset to the end of the step, so an FMU that leaves it alone counts as having completed
        // the step.
        double last = currentCommunicationPoint + communicationStepSize;
        calls_.begin();
        const fmi3Status status =
            library_.fmi3DoStep(instance_, currentCommunicationPoint, communicationStepSize, fmi3True,
                                &eventHandlingNeeded, &terminateSimulation, &earlyReturn, &last);
        // The lambda runs after the library call, so the trace shows the values the FMU wrote and
        // not the initial ones.
        finishWith("fmi3DoStep", status, [&] {
            return traceNumber(currentCommunicationPoint) + ", " + traceNumber(communicationStepSize) +
                   ", fmi3True, -> " + boolean(eventHandlingNeeded) + ", " + boolean(terminateSimulation) + ", " +
                   boolean(earlyReturn) + ", " + traceNumber(last);
        });
        // Only terminateSimulation steers the run. The event and early return flags appear in the
        // trace alone, as both features were declined at instantiation.
        if (!terminateSimulation) return true;
        // For a step from 1.0 of size 0.5, an answer of 1.2 is kept, and so are the ends 1.0 and
        // 1.5. An answer of 1.7, 0.9 or NaN becomes 1.0.
        if (!std::isfinite(last) || last < currentCommunicationPoint ||
            last > currentCommunicationPoint + communicationStepSize)
            last = currentCommunicationPoint;  // no usable answer: the step start is the last time known good
        *lastSuccessfulTime = last;
        *why = "fmi3DoStep set terminateSimulation" + (calls_.log.empty() ? "" : ": " + calls_.log.worstMessage());
        return false;
    }

    void enterEventMode() override {
        calls_.begin();
        finish("fmi3EnterEventMode", library_.fmi3EnterEventMode(instance_), "");
    }

    DiscreteStates updateDiscreteStates() override {
        // The order in the array is the parameter order of fmi3UpdateDiscreteStates. The trace and
        // the copy into DiscreteStates below rely on the same positions, so the three must change
        // together.
        fmi3Boolean flags[5] = {fmi3False, fmi3False, fmi3False, fmi3False, fmi3False};
        double nextEventTime = 0;
        calls_.begin();
        const fmi3Status status = library_.fmi3UpdateDiscreteStates(instance_, &flags[0], &flags[1], &flags[2],
                                                                    &flags[3], &flags[4], &nextEventTime);
        finishWith("fmi3UpdateDiscreteStates", status, [&] {
            return formatText(
                "-> {discreteStatesNeedUpdate %d, terminateSimulation %d, "
                "nominalsOfContinuousStatesChanged %d, valuesOfContinuousStatesChanged "
                "%d, nextEventTimeDefined %d, nextEventTime %.16g}",
                flags[0], flags[1], flags[2], flags[3], flags[4], nextEventTime);
        });
        DiscreteStates states;
        // Copied as reported. nextEventTime is meaningful only with nextEventTimeDefined and stays
        // 0 if the FMU does not write it.
        states.needUpdate = flags[0];
        states.terminate = flags[1];
        states.nominalsChanged = flags[2];
        states.valuesChanged = flags[3];
        states.nextEventTimeDefined = flags[4];
        states.nextEventTime = nextEventTime;
        return states;
    }

    const char* updateDiscreteStatesName() const override { return "fmi3UpdateDiscreteStates"; }

    void enterContinuousTimeMode() override {
        calls_.begin();
        finish("fmi3EnterContinuousTimeMode", library_.fmi3EnterContinuousTimeMode(instance_), "");
    }

    // Two answers come back: the return value asks for event mode, and terminate asks for the end
    // of the run. The caller has to look at both.
    bool completedIntegratorStep(bool* terminate) override {
        fmi3Boolean enterEventMode = fmi3False;
        fmi3Boolean terminateSimulation = fmi3False;
        calls_.begin();
        const fmi3Status status =
            library_.fmi3CompletedIntegratorStep(instance_, fmi3True, &enterEventMode, &terminateSimulation);
        finishWith("fmi3CompletedIntegratorStep", status, [&] {
            return std::string("fmi3True, -> ") + boolean(enterEventMode) + ", " + boolean(terminateSimulation);
        });
        *terminate = terminateSimulation;
        return enterEventMode;
    }

    void setTime(double time) override {
        calls_.begin();
        // The time is turned into text only for a trace or a status other than fmi3OK, since this
        // call is made very often in a model exchange run.
        finishWith("fmi3SetTime", library_.fmi3SetTime(instance_, time), [&] { return traceNumber(time); });
    }

    void setContinuousStates(const double* x, size_t nx) override {
        calls_.begin();
        const fmi3Status status = library_.fmi3SetContinuousStates(instance_, x, nx);
        finishWith("fmi3SetContinuousStates", status, [&] { return traceReals(x, nx); });
    }

    void getContinuousStates(double* x, size_t nx) override {
        vector("fmi3GetContinuousStates", library_.fmi3GetContinuousStates, x, nx);
    }

    void getDerivatives(double* dx, size_t nx) override {
        vector("fmi3GetContinuousStateDerivatives", library_.fmi3GetContinuousStateDerivatives, dx, nx);
    }

    void getEventIndicators(double* z, size_t nz) override {
        vector("fmi3GetEventIndicators", library_.fmi3GetEventIndicators, z, nz);
    }

    void getNominalsOfContinuousStates(double* nominal, size_t nx) override {
        vector("fmi3GetNominalsOfContinuousStates", library_.fmi3GetNominalsOfContinuousStates, nominal, nx);
    }

    // Takes a snapshot, asks for its size, writes it into bytes of exactly that size and frees it
    // again. Each step needs the result of the one before. The instance itself is left as it was.
    std::vector<char> serializeState() override {
        requireStateFunctions();
        fmi3FMUState state = nullptr;
        calls_.begin();
        finish("fmi3GetFMUState", library_.fmi3GetFMUState(instance_, &state), "");
        // Created only once the snapshot exists. It holds a reference to the local state, so it
        // frees the snapshot if a later step throws, and setting state to null disarms it.
        const SnapshotGuard snapshot{*this, state};
        size_t size = 0;
        calls_.begin();
        const fmi3Status sized = library_.fmi3SerializedFMUStateSize(instance_, state, &size);
        finish("fmi3SerializedFMUStateSize", sized, calls_.tracing() ? "-> " + std::to_string(size) : "");
        std::vector<char> bytes(size);
        calls_.begin();
        finish("fmi3SerializeFMUState",
               library_.fmi3SerializeFMUState(instance_, state, reinterpret_cast<fmi3Byte*>(bytes.data()), size),
               std::to_string(size));
        calls_.begin();
        const fmi3Status freed = library_.fmi3FreeFMUState(instance_, &state);
        // Nulled before finish looks at the status: should finish throw, the guard then has
        // nothing left to free a second time.
        state = nullptr;
        finish("fmi3FreeFMUState", freed, "");
        return bytes;
    }

    // The reverse of serializeState: the bytes become a snapshot, the snapshot is set on the
    // instance, then freed. An FMU generally accepts only bytes that the same FMU serialized.
    void restoreState(const std::vector<char>& bytes) override {
        requireStateFunctions();
        fmi3FMUState state = nullptr;
        calls_.begin();
        const fmi3Status read = library_.fmi3DeserializeFMUState(
            instance_, reinterpret_cast<const fmi3Byte*>(bytes.data()), bytes.size(), &state);
        finish("fmi3DeserializeFMUState", read, std::to_string(bytes.size()));
        // Covers fmi3SetFMUState: if that step fails, the deserialized snapshot is still released.
        const SnapshotGuard snapshot{*this, state};
        calls_.begin();
        finish("fmi3SetFMUState", library_.fmi3SetFMUState(instance_, state), "");
        calls_.begin();
        const fmi3Status freed = library_.fmi3FreeFMUState(instance_, &state);
        // As in serializeState, cleared first so that the guard cannot free it again.
        state = nullptr;
        finish("fmi3FreeFMUState", freed, "");
    }

    // A null state makes the FMU allocate a new snapshot; an earlier one is handed back to be
    // overwritten, which spares an allocation. The caller must keep the returned value, as it may
    // differ from the argument, and release it with freeState.
    State getState(State state) override {
        requireStateFunctions();
        fmi3FMUState saved = state;
        calls_.begin();
        finish("fmi3GetFMUState", library_.fmi3GetFMUState(instance_, &saved), "");
        return saved;
    }

    // Has no check for the state functions: it relies on a state from getState, which has made
    // that check. The snapshot stays owned by the caller and can be set again.
    void setState(State state) override {
        calls_.begin();
        finish("fmi3SetFMUState", library_.fmi3SetFMUState(instance_, state), "");
    }

    void freeState(State state) override {
        // Nothing is released for a null state, after a fatal status or once the instance is gone,
        // as the library could not be called properly then.
        if (state == nullptr || calls_.fatal || instance_ == nullptr) return;
        // The library wants the address of the pointer and may null it. That reaches only this
        // copy, so the caller must forget its own value afterwards.
        fmi3FMUState freed = state;
        calls_.begin();
        finish("fmi3FreeFMUState", library_.fmi3FreeFMUState(instance_, &freed), "");
    }

private:
    // Values holds numbers in a few wide vectors, and the FMU wants its exact type. The 64-bit
    // types are passed directly; narrower ones go through the reused member buffers. So an Int8
    // variable is stored in values.integers and converted into int8_ just before the call.
    [[gnu::noinline]] void setOtherValues(VariableType type, const std::vector<uint32_t>& vr, const Values& values) {
        // This is the number of values, not of references: one reference to an array of 3 elements
        // gives n = 3 with vr.size() = 1.
        const size_t n = values.count(type);
        switch (type) {
            case VariableType::Float64:
                set("fmi3SetFloat64", library_.fmi3SetFloat64, vr, values.floats.data(), n);
                return;
            case VariableType::Float32:
                set("fmi3SetFloat32", library_.fmi3SetFloat32, vr, narrowed(float32_, values.floats), n);
                return;
            case VariableType::Int8:
                set("fmi3SetInt8", library_.fmi3SetInt8, vr, narrowed(int8_, values.integers), n);
                return;
            case VariableType::Int16:
                set("fmi3SetInt16", library_.fmi3SetInt16, vr, narrowed(int16_, values.integers), n);
                return;
            case VariableType::Int32:
                set("fmi3SetInt32", library_.fmi3SetInt32, vr, narrowed(int32_, values.integers), n);
                return;
            case VariableType::Int64:
                set("fmi3SetInt64", library_.fmi3SetInt64, vr, values.integers.data(), n);
                return;
            case VariableType::UInt8:
                set("fmi3SetUInt8", library_.fmi3SetUInt8, vr, narrowed(uint8_, values.unsignedIntegers), n);
                return;
            case VariableType::UInt16:
                set("fmi3SetUInt16", library_.fmi3SetUInt16, vr, narrowed(uint16_, values.unsignedIntegers), n);
                return;
            case VariableType::UInt32:
                set("fmi3SetUInt32", library_.fmi3SetUInt32, vr, narrowed(uint32_, values.unsignedIntegers), n);
                return;
            case VariableType::UInt64:
                set("fmi3SetUInt64", library_.fmi3SetUInt64, vr, values.unsignedIntegers.data(), n);
                return;
            case VariableType::Boolean: {
                bool* const buffer = booleanBuffer(n);
                // Any value other than 0 becomes true, so the FMU only sees proper bools.
                for (size_t i = 0; i < n; ++i) buffer[i] = values.booleans[i] != 0;
                set("fmi3SetBoolean", library_.fmi3SetBoolean, vr, static_cast<const bool*>(buffer), n);
                return;
            }
            case VariableType::String: {
                std::vector<fmi3String> texts;
                // The pointers borrow from values.strings, which must stay unchanged during the
                // call. No text is copied here.
                for (const std::string& value : values.strings) texts.push_back(value.c_str());
                set("fmi3SetString", library_.fmi3SetString, vr, static_cast<const fmi3String*>(texts.data()), n);
                return;
            }
            case VariableType::Binary: {
                // Binary does not go through set, because its function takes an additional array
                // of sizes. The steps are otherwise the same.
                std::vector<size_t> sizes;
                std::vector<fmi3Binary> bytes;
                for (const std::string& value : values.binaries) {
                    // The length travels separately, so zero bytes inside a value are preserved.
                    sizes.push_back(value.size());
                    bytes.push_back(reinterpret_cast<const fmi3Byte*>(value.data()));
                }
                calls_.begin();
                const fmi3Status status =
                    library_.fmi3SetBinary(instance_, vr.data(), vr.size(), sizes.data(), bytes.data(), n);
                finishWith("fmi3SetBinary", status, [&] { return references(vr) + ", " + valuesText(type, values); });
                return;
            }
            case VariableType::Clock:
                // Leaves the switch and reaches the throw, as the other cases return. Without a
                // default label, compilers can warn when a type is added but not handled.
                break;
        }
        throw Failure("the simulator sets no Clock");
    }

    // The counterpart of setOtherValues. The 64-bit types are read in place; the rest are read
    // into a buffer and then copied into Values by the function given to get as its last argument.
    [[gnu::noinline]] void getOtherValues(VariableType type, const std::vector<uint32_t>& vr, size_t n,
                                          Values& values) {
        switch (type) {
            case VariableType::Float64:
                // Sized before the call, as the FMU writes n elements through the pointer taken on
                // the next line.
                values.floats.resize(n);
                get("fmi3GetFloat64", library_.fmi3GetFloat64, vr, values.floats.data(), n, type, values);
                return;
            case VariableType::Float32:
                get("fmi3GetFloat32", library_.fmi3GetFloat32, vr, sized(float32_, n), n, type, values,
                    widen(float32_, values.floats));
                return;
            case VariableType::Int8:
                get("fmi3GetInt8", library_.fmi3GetInt8, vr, sized(int8_, n), n, type, values,
                    widen(int8_, values.integers));
                return;
            case VariableType::Int16:
                get("fmi3GetInt16", library_.fmi3GetInt16, vr, sized(int16_, n), n, type, values,
                    widen(int16_, values.integers));
                return;
            case VariableType::Int32:
                get("fmi3GetInt32", library_.fmi3GetInt32, vr, sized(int32_, n), n, type, values,
                    widen(int32_, values.integers));
                return;
            case VariableType::Int64:
                values.integers.resize(n);
                get("fmi3GetInt64", library_.fmi3GetInt64, vr, values.integers.data(), n, type, values);
                return;
            case VariableType::UInt8:
                get("fmi3GetUInt8", library_.fmi3GetUInt8, vr, sized(uint8_, n), n, type, values,
                    widen(uint8_, values.unsignedIntegers));
                return;
            case VariableType::UInt16:
                get("fmi3GetUInt16", library_.fmi3GetUInt16, vr, sized(uint16_, n), n, type, values,
                    widen(uint16_, values.unsignedIntegers));
                return;
            case VariableType::UInt32:
                get("fmi3GetUInt32", library_.fmi3GetUInt32, vr, sized(uint32_, n), n, type, values,
                    widen(uint32_, values.unsignedIntegers));
                return;
            case VariableType::UInt64:
                values.unsignedIntegers.resize(n);
                get("fmi3GetUInt64", library_.fmi3GetUInt64, vr, values.unsignedIntegers.data(), n, type, values);
                return;
            case VariableType::Boolean: {
                bool* got = booleanBuffer(n);
                // The buffer is shared with earlier reads and writes. Clearing it makes an element
                // the FMU leaves unwritten read as false and not as a leftover.
                std::fill(got, got + n, false);
                get("fmi3GetBoolean", library_.fmi3GetBoolean, vr, got, n, type, values, [&] {
                    values.booleans.resize(n);
                    // Values stores Booleans as 0 or 1, the form setOtherValues turns back into
                    // bool.
                    for (size_t i = 0; i < n; ++i) values.booleans[i] = got[i] ? 1 : 0;
                });
                return;
            }
            case VariableType::String: {
                // Starting from null pointers makes a string the FMU does not supply come out
                // empty.
                std::vector<fmi3String> texts(n, nullptr);
                get("fmi3GetString", library_.fmi3GetString, vr, texts.data(), n, type, values, [&] {
                    // Valid only until the next call: copied at once.
                    values.strings.resize(n);
                    for (size_t i = 0; i < n; ++i) values.strings[i] = texts[i] != nullptr ? texts[i] : "";
                });
                return;
            }
            case VariableType::Binary: {
                std::vector<size_t> sizes(n, 0);
                std::vector<fmi3Binary> bytes(n, nullptr);
                calls_.begin();
                const fmi3Status status =
                    library_.fmi3GetBinary(instance_, vr.data(), vr.size(), sizes.data(), bytes.data(), n);
                // The bytes belong to the FMU, so they are copied before anything else can call
                // into it, and before finishWith, whose trace prints values and not the raw
                // pointers.
                values.binaries.resize(n);
                // Statuses are ordered by severity, so the comparison admits fmi3OK and
                // fmi3Warning. With fmi3Discard or worse, the pointers and sizes are not trusted
                // and each value becomes an empty string.
                for (size_t i = 0; i < n; ++i)
                    values.binaries[i] = bytes[i] != nullptr && status <= fmi3Warning
                                             ? std::string(reinterpret_cast<const char*>(bytes[i]), sizes[i])
                                             : std::string();
                finishWith("fmi3GetBinary", status,
                           [&] { return references(vr) + ", -> " + valuesText(type, values); });
                return;
            }
            case VariableType::Clock:
                break;
        }
        throw Failure("the simulator reads no Clock");
    }

    // Frees a snapshot when its scope ends, however it ends. Both members are references: the
    // guard follows later changes of state and must not outlive it.
    struct SnapshotGuard {
        Fmi3Instance& fmu;
        fmi3FMUState& state;
        ~SnapshotGuard() {
            // Calls the library directly and ignores the status, because going through finish
            // could throw from a destructor that may already be running during another exception.
            if (state != nullptr && !fmu.calls_.fatal) fmu.library_.fmi3FreeFMUState(fmu.instance_, &state);
        }
    };

    // The FMI 3.0 log callback: finished text, the environment is the instance.
    static void logMessage(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                           fmi3String message) {
        if (environment == nullptr) return;  // not one of ours: nowhere to put it
        // The callback is static because C code calls it, and the environment given at
        // instantiation leads back to the object. The message goes into the same log that failures
        // quote.
        Fmi3Instance& self = *static_cast<Fmi3Instance*>(environment);
        self.calls_.log.add(status, statusText(status), category, self.instanceName_.c_str(), message);
    }

    // Asks for all six functions at once, even for getState, which uses fewer. A snapshot is thus
    // not begun with a library that could not free or serialize it. The first name lacking is the
    // one reported.
    void requireStateFunctions() const {
        const std::pair<bool, const char*> functions[] = {
            {library_.fmi3GetFMUState != nullptr, "fmi3GetFMUState"},
            {library_.fmi3SetFMUState != nullptr, "fmi3SetFMUState"},
            {library_.fmi3FreeFMUState != nullptr, "fmi3FreeFMUState"},
            {library_.fmi3SerializedFMUStateSize != nullptr, "fmi3SerializedFMUStateSize"},
            {library_.fmi3SerializeFMUState != nullptr, "fmi3SerializeFMUState"},
            {library_.fmi3DeserializeFMUState != nullptr, "fmi3DeserializeFMUState"}};
        for (const auto& [present, name] : functions)
            if (!present) throw Failure(std::string("the FMU's library lacks ") + name);
    }

    void finish(const char* call, fmi3Status status, const std::string& arguments) {
        // An untraced fmi3OK costs only this test. A warning also goes on to calls_, not just the
        // errors. The arguments text has already been built by the caller, so this form suits rare
        // calls or empty texts.
        if (calls_.tracing() || status != fmi3OK) calls_.finish(call, status, statusText(status), arguments);
    }

    // The same with the trace's arguments made only when tracing.
    template <typename Arguments>
    void finishWith(const char* call, fmi3Status status, const Arguments& arguments) {
        // The callable is passed on unevaluated, which is why the frequent calls use this form. It
        // runs before the caller returns, so it may capture locals by reference.
        if (calls_.tracing() || status != fmi3OK) calls_.finishWith(call, status, statusText(status), arguments);
    }

    // The values' text for the trace.
    static std::string valuesText(VariableType type, const Values& values) {
        std::string out = "{";
        for (size_t i = 0; i < values.count(type); ++i) {
            if (i > 0) out += ", ";
            // Only strings are quoted: two integers give {1, 2}, two strings give {"a", "b"}, and
            // no values give {}.
            const bool quoted = type == VariableType::String;
            if (quoted) out += '"';
            appendValueText(out, type, values, i);
            if (quoted) out += '"';
        }
        return out + "}";
    }

    // The common path for the types whose setter takes references, values and both counts. T has
    // to match the element type of the function, which is why callers convert first.
    template <typename T, typename Function>
    void set(const char* call, Function* function, const std::vector<uint32_t>& vr, const T* values, size_t n) {
        calls_.begin();
        const fmi3Status status = function(instance_, vr.data(), vr.size(), values, n);
        finishWith(call, status, [&] {
            return references(vr) + ", " + std::to_string(vr.size()) + ", " + traceValues(values, n) + ", " +
                   std::to_string(n);
        });
    }

    // The common path for reading. The buffer must have room for n elements, and after moves them
    // into values when the buffer is not already part of it; the default does nothing.
    template <typename T, typename Function, typename After = void (*)()>
    void get(
        const char* call, Function* function, const std::vector<uint32_t>& vr, T* buffer, size_t n, VariableType type,
        Values& values, After after = [] {}) {
        calls_.begin();
        const fmi3Status status = function(instance_, vr.data(), vr.size(), buffer, n);
        // Has to run before finishWith, because the trace prints values and a failing status may
        // end the function there. It runs whatever the status is.
        after();
        finishWith(call, status, [&] {
            return references(vr) + ", " + std::to_string(vr.size()) + ", -> " + valuesText(type, values) + ", " +
                   std::to_string(n);
        });
    }

    template <typename T>
    static std::string traceValues(const T* values, size_t n) {
        // The type is chosen at compile time. Bool needs its own branch, as to_string would print
        // 1 for fmi3True, while an Int8 falls to the last branch and prints as a number, not as a
        // character.
        return traceList(values, n, [](const T& v) {
            if constexpr (std::is_same_v<T, fmi3String>) {
                std::string text = "\"";
                text += v != nullptr ? v : "";
                return text += '"';
            } else if constexpr (std::is_same_v<T, bool>)
                return std::string(boolean(v));
            else if constexpr (std::is_floating_point_v<T>)
                return traceNumber(v);
            else
                return std::to_string(v);
        });
    }

    // Shared by the model exchange getters that fill n doubles and take no value references. The
    // caller provides the memory; the trace reads it after the call.
    template <typename Function>
    void vector(const char* call, Function* function, double* values, size_t n) {
        calls_.begin();
        const fmi3Status status = function(instance_, values, n);
        finishWith(call, status, [&] { return "-> " + traceReals(values, n); });
    }

    // Declared first and therefore destroyed last, so the library outlasts the other members.
    Fmi3Library library_;
    CallLog calls_;
    // Null before instantiate and again after freeInstance; the destructor and freeState go by
    // this.
    fmi3Instance instance_ = nullptr;
    std::string instanceName_;
    std::string token_;
    bool loggingOn_;
    // Filled in the constructor with the instantiate functions that may be absent, and read there
    // when the lacking names are gathered.
    std::set<std::string> kept_;
    // Reused from call to call, so that a long run allocates little per step.
    std::vector<float> float32_;
    std::vector<int8_t> int8_;
    std::vector<int16_t> int16_;
    std::vector<int32_t> int32_;
    std::vector<uint8_t> uint8_;
    std::vector<uint16_t> uint16_;
    std::vector<uint32_t> uint32_;
    std::unique_ptr<bool[]> booleans_;  // fmi3Boolean is bool: no vector<bool> holds it
    // The number of elements allocated, which may exceed the n of the latest request.
    size_t booleanCapacity_ = 0;

    // Room for n Booleans, kept from call to call: no allocation per output point.
    bool* booleanBuffer(size_t n) {
        // Grows but does not shrink: after a request for 4, one for 2 reuses the memory and one
        // for 6 replaces it, which invalidates earlier pointers and drops the contents. A first
        // request for 0 still allocates one element, so the result is not null.
        if (n > booleanCapacity_ || !booleans_) {
            booleanCapacity_ = n > 0 ? n : 1;
            booleans_.reset(new bool[booleanCapacity_]());
        }
        // Reused memory still holds earlier values; callers must write or clear their n elements
        // first.
        return booleans_.get();
    }
};

}  // namespace

// Returns an instance object whose library is loaded and checked but not yet instantiated. A
// library that does not qualify makes the constructor throw Failure, so the result is not null.
std::unique_ptr<FmuInstance> openFmi3(const std::string& libraryPath, const std::string& libraryName,
                                      const ModelDescription& model, bool loggingOn, bool traceCalls, FILE* logSink,
                                      const std::string& componentName) {
    return std::make_unique<Fmi3Instance>(libraryPath, libraryName, model, loggingOn, traceCalls, logSink,
                                          componentName);
}
