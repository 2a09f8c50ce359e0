// The FMI 2.0 calls: fmi2Instantiate with the resource URI and the host's
// callbacks, fmi2SetupExperiment before initialization, Real, Integer,
// Boolean and String values, the discard-and-ask end of a co-simulation step.
#include "simulator/run/calls.h"

#include <cmath>
#include <cstring>
#include <set>

#include "host/loader.h"
#include "simulator/files/file_uri.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

namespace {

// From the one list of the FMI 2.0 functions in fmi2.h.
#define FMI2_NAME(name, result, params) #name,
// FMI2_NAME turns an entry of the list into its quoted name followed by a comma, so an entry for
// fmi2Terminate would become "fmi2Terminate", with the last comma allowed in a braced list. The
// constructor compares these names with those the loader reports missing.
const std::vector<std::string> kCommonFunctions = {FMI2_COMMON_FUNCTIONS(FMI2_NAME)};
const std::vector<std::string> kModelExchangeFunctions = {FMI2_MODEL_EXCHANGE_FUNCTIONS(FMI2_NAME)};
const std::vector<std::string> kCoSimulationFunctions = {FMI2_CO_SIMULATION_FUNCTIONS(FMI2_NAME)};
#undef FMI2_NAME

std::string references(const std::vector<uint32_t>& vr) {
    return traceList(vr.data(), vr.size(), [](uint32_t r) { return std::to_string(r); });
}

// Returns a string literal, so there is nothing to free, but a concatenation needs a std::string
// on one side of it. An fmi2Boolean passed here converts to bool first, so any nonzero value
// prints as fmi2True.
const char* boolean(bool value) { return value ? "fmi2True" : "fmi2False"; }

// Drives one FMI 2.0 component. The constructor only loads and checks the library; instantiate()
// must succeed before the calls that pass component_ on, since most of them do not check it for
// null. A typical method runs calls_.begin(), calls the library, then hands the status to finish()
// or finishWith(), which do nothing for fmi2OK when tracing is off. calls_.fatal is the shared
// switch that stops the cleanup paths from calling into the FMU again.
class Fmi2Instance : public FmuInstance {
public:
    // With componentName "pump" the instance is named "pump" and the log prefix is "pump: ".
    // Without it the prefix is empty and the name is the model's, or "instance" if that is empty
    // too. A Failure thrown in the body skips ~Fmi2Instance, but the members are still destroyed,
    // and no component exists yet to be freed.
    Fmi2Instance(const std::string& libraryPath, const std::string& libraryName, const ModelDescription& model,
                 bool loggingOn, bool traceCalls, FILE* logSink, const std::string& componentName)
        : calls_(logSink, loggingOn, traceCalls, "fmi2Fatal", componentName.empty() ? "" : componentName + ": "),
          instanceName_(!componentName.empty()    ? componentName
                        : model.modelName.empty() ? "instance"
                                                  : model.modelName),
          guid_(model.guid),
          loggingOn_(loggingOn) {
        std::string error;
        if (!library_.load(libraryPath, &error)) throw Failure("cannot load " + libraryName + ": " + error);
        // A model that declares both interfaces must export the functions of both, even though
        // instantiate() later picks one. What the loader misses from an undeclared interface is
        // ignored, so a co-simulation library may lack the model exchange functions.
        std::vector<std::string> required = kCommonFunctions;
        if (model.modelExchange.present)
            required.insert(required.end(), kModelExchangeFunctions.begin(), kModelExchangeFunctions.end());
        if (model.coSimulation.present)
            required.insert(required.end(), kCoSimulationFunctions.begin(), kCoSimulationFunctions.end());
        const std::set<std::string> missing(library_.missing.begin(), library_.missing.end());
        std::string lacking;
        size_t lackingCount = 0;
        // Walking the required names rather than the missing ones gives the message the order of
        // the lists. The separator goes before each name but the first, so two lacking names read
        // "a, b".
        for (const std::string& name : required) {
            if (missing.count(name) == 0) continue;
            lacking += (lackingCount++ > 0 ? ", " : "") + name;
        }
        if (lackingCount > 0)
            throw Failure(libraryName + " lacks " + std::to_string(lackingCount) +
                          " of the FMI 2.0 functions it must export: " + lacking);
        const char* version = library_.fmi2GetVersion();
        // Only the exact text "2.0" passes. Null is tested first, here and in the message, because
        // neither strcmp nor a std::string can take a null pointer.
        if (version == nullptr || std::strcmp(version, "2.0") != 0)
            throw Failure(libraryName + " is not an FMI 2.0 library: fmi2GetVersion returns \"" +
                          (version != nullptr ? version : "") + "\"");
        // "default" means the standard basic types, with double for fmi2Real and int for
        // fmi2Integer and fmi2Boolean. The methods below rely on it when they pass their arrays of
        // doubles straight to the library.
        const char* platform = library_.fmi2GetTypesPlatform();
        if (platform == nullptr || std::strcmp(platform, "default") != 0)
            throw Failure(libraryName + " uses the types platform \"" + (platform != nullptr ? platform : "") +
                          "\", not \"default\"");
        // The callbacks refer to calls_.log inside this object, and fmi2Instantiate gets the
        // address of callbacks_. Both are therefore members, and the object must not be copied or
        // moved while a component lives.
        callbacks_ = importerCallbacks(&calls_.log);
    }

    ~Fmi2Instance() override {
        // After fmi2Error (or any failure of ours) the instance is freed. After
        // fmi2Fatal it is left as it is, and so is the library: its code may
        // still be needed by whatever the broken instance holds.
        if (calls_.fatal)
            library_.handle = nullptr;
        else if (component_ != nullptr)
            library_.fmi2FreeInstance(component_);
    }

    int fmiVersion() const override { return 2; }

    // Creates the component for one of the two interfaces. The resources folder is passed as a
    // file URI, which is what the standard asks for, not as a plain path.
    void instantiate(bool modelExchange, const std::string& unpackedDir) override {
        const std::string resourceLocation = fileUriFromPath(unpackedDir + "/resources");
        const fmi2Type type = modelExchange ? fmi2ModelExchange : fmi2CoSimulation;
        calls_.begin();
        component_ = library_.fmi2Instantiate(instanceName_.c_str(), type, guid_.c_str(), resourceLocation.c_str(),
                                              &callbacks_, fmi2False, loggingOn_ ? fmi2True : fmi2False);
        const std::string arguments = "\"" + instanceName_ + "\", " +
                                      (modelExchange ? "fmi2ModelExchange" : "fmi2CoSimulation") + ", \"" + guid_ +
                                      "\", \"" + resourceLocation + "\", functions, fmi2False, " + boolean(loggingOn_);
        // Traced before the null check, so that a failed instantiation shows up in the trace as
        // NULL before the Failure is thrown.
        calls_.trace("fmi2Instantiate", arguments, component_ != nullptr ? "instance" : "NULL");
        if (component_ == nullptr) throw Failure("fmi2Instantiate failed: " + calls_.fmuMessage());
    }

    // Does nothing without a component or after a fatal status, so it can be called twice.
    // Clearing component_ also keeps the destructor from freeing the instance a second time.
    void freeInstance() override {
        if (component_ == nullptr || calls_.fatal) return;
        library_.fmi2FreeInstance(component_);
        component_ = nullptr;
        calls_.traceLine("fmi2FreeInstance()");
        // Counted only after fmi2FreeInstance, because memory the FMU releases there is still live
        // before it. If the instance is never freed here, leakedBlocks() stays 0.
        leakedBlocks_ = importerLiveBlocks();
    }

    size_t leakedBlocks() const override { return leakedBlocks_; }

    void setupExperiment(bool toleranceDefined, double tolerance, double startTime, bool stopTimeDefined,
                         double stopTime) override {
        calls_.begin();
        const fmi2Status status =
            library_.fmi2SetupExperiment(component_, toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
        finish("fmi2SetupExperiment", status,
               std::string(boolean(toleranceDefined)) + ", " + traceNumber(tolerance) + ", " + traceNumber(startTime) +
                   ", " + boolean(stopTimeDefined) + ", " + traceNumber(stopTime));
        // Set only once finish() has returned, so a call that ends in an exception does not count
        // as done.
        setUp_ = true;
    }

    void enterInitializationMode(bool toleranceDefined, double tolerance, double startTime, bool stopTimeDefined,
                                 double stopTime) override {
        // The experiment may have been set up earlier by a separate call. In that case the
        // arguments given here are ignored and the earlier ones hold; otherwise they are passed on
        // now, because FMI 2.0 wants fmi2SetupExperiment before initialization mode.
        if (!setUp_) setupExperiment(toleranceDefined, tolerance, startTime, stopTimeDefined, stopTime);
        calls_.begin();
        finish("fmi2EnterInitializationMode", library_.fmi2EnterInitializationMode(component_), "");
    }

    void exitInitializationMode() override {
        calls_.begin();
        finish("fmi2ExitInitializationMode", library_.fmi2ExitInitializationMode(component_), "");
    }

    void enterConfigurationMode() override { throw Failure("FMI 2.0 has no structural parameters"); }
    void exitConfigurationMode() override { throw Failure("FMI 2.0 has no structural parameters"); }

    void terminate() override {
        calls_.begin();
        finish("fmi2Terminate", library_.fmi2Terminate(component_), "");
    }

    // Reals, the values of nearly every call, take a short path of their own:
    // the other types' locals and cases stay out of its frame.
    void setValues(VariableType type, const std::vector<uint32_t>& vr, const Values& values) override {
        // values.floats must hold at least vr.size() numbers: the count passed to the library and
        // to the trace is that of the references, and nothing here compares the two.
        if (type != VariableType::Float64) return setOtherValues(type, vr, values);
        calls_.begin();
        const fmi2Status status = library_.fmi2SetReal(component_, vr.data(), vr.size(), values.floats.data());
        finishWith("fmi2SetReal", status, [&] {
            return references(vr) + ", " + std::to_string(vr.size()) + ", " +
                   traceList(values.floats.data(), vr.size(), traceNumber);
        });
    }

    // Handles Int32, Boolean and String; any other type ends in a Failure. Float64 would too, so
    // callers go through setValues(), which takes the reals out first.
    [[gnu::noinline]] void setOtherValues(VariableType type, const std::vector<uint32_t>& vr, const Values& values) {
        switch (type) {
            case VariableType::Int32: {
                // The copy converts the values to the element type the C interface expects.
                // assign() keeps the buffer's capacity, so setting the same number again needs no
                // new memory.
                integers_.assign(values.integers.begin(), values.integers.end());
                calls_.begin();
                const fmi2Status status = library_.fmi2SetInteger(component_, vr.data(), vr.size(), integers_.data());
                finishWith("fmi2SetInteger", status, [&] {
                    return references(vr) + ", " + std::to_string(vr.size()) + ", " +
                           traceList(integers_.data(), vr.size(), [](fmi2Integer v) { return std::to_string(v); });
                });
                return;
            }
            case VariableType::Boolean: {
                booleans_.assign(values.booleans.begin(), values.booleans.end());
                calls_.begin();
                const fmi2Status status = library_.fmi2SetBoolean(component_, vr.data(), vr.size(), booleans_.data());
                finishWith("fmi2SetBoolean", status, [&] {
                    return references(vr) + ", " + std::to_string(vr.size()) + ", " +
                           traceList(booleans_.data(), vr.size(),
                                     [](fmi2Boolean v) { return std::string(boolean(v)); });
                });
                return;
            }
            case VariableType::String: {
                // These pointers borrow from values.strings and are good only while those strings
                // stay unchanged. The array is therefore local to the call and not kept as a
                // member like the integer and boolean buffers.
                std::vector<fmi2String> texts;
                for (const std::string& value : values.strings) texts.push_back(value.c_str());
                calls_.begin();
                const fmi2Status status = library_.fmi2SetString(component_, vr.data(), vr.size(), texts.data());
                finishWith("fmi2SetString", status, [&] {
                    return references(vr) + ", " + std::to_string(vr.size()) + ", " +
                           traceList(values.strings.data(), vr.size(),
                                     [](const std::string& v) { return "\"" + v + "\""; });
                });
                return;
            }
            default:
                throw Failure(std::string("FMI 2.0 has no ") + typeName(type) + " values");
        }
    }

    // FMI 2.0 has no array variables, so each reference yields exactly one value and nValues is
    // not needed: the output is sized by vr.
    void getValues(VariableType type, const std::vector<uint32_t>& vr, size_t nValues, Values& values) override {
        if (type != VariableType::Float64) return getOtherValues(type, vr, nValues, values);
        if (values.floats.size() != vr.size()) values.floats.resize(vr.size());
        calls_.begin();
        const fmi2Status status = library_.fmi2GetReal(component_, vr.data(), vr.size(), values.floats.data());
        finishWith("fmi2GetReal", status, [&] {
            return references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                   traceList(values.floats.data(), vr.size(), traceNumber);
        });
    }

    // Gets integers and booleans through the member buffers and copies them to values after the
    // status has been handled. If that throws, values keeps its old integers or booleans.
    [[gnu::noinline]] void getOtherValues(VariableType type, const std::vector<uint32_t>& vr, size_t, Values& values) {
        switch (type) {
            case VariableType::Int32: {
                integers_.resize(vr.size());
                calls_.begin();
                const fmi2Status status = library_.fmi2GetInteger(component_, vr.data(), vr.size(), integers_.data());
                finishWith("fmi2GetInteger", status, [&] {
                    return references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                           traceList(integers_.data(), vr.size(), [](fmi2Integer v) { return std::to_string(v); });
                });
                values.integers.assign(integers_.begin(), integers_.end());
                return;
            }
            case VariableType::Boolean: {
                booleans_.resize(vr.size());
                calls_.begin();
                const fmi2Status status = library_.fmi2GetBoolean(component_, vr.data(), vr.size(), booleans_.data());
                finishWith("fmi2GetBoolean", status, [&] {
                    return references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                           traceList(booleans_.data(), vr.size(),
                                     [](fmi2Boolean v) { return std::string(boolean(v)); });
                });
                values.booleans.resize(vr.size());
                // Any nonzero answer is stored as 1, so an FMU that returns 5 for true gives the
                // same result as one that returns 1.
                for (size_t i = 0; i < vr.size(); ++i) values.booleans[i] = booleans_[i] != fmi2False ? 1 : 0;
                return;
            }
            case VariableType::String: {
                // Starts with nulls, so an entry the FMU leaves untouched becomes an empty string
                // below and not a read through a wild pointer.
                std::vector<fmi2String> texts(vr.size(), nullptr);
                calls_.begin();
                const fmi2Status status = library_.fmi2GetString(component_, vr.data(), vr.size(), texts.data());
                values.strings.resize(vr.size());
                // The texts belong to the FMU, and the standard keeps them valid only until its
                // next call, so they are copied at once. This has to come before finishWith(),
                // whose trace reads the copies in values.strings.
                for (size_t i = 0; i < vr.size(); ++i) values.strings[i] = texts[i] != nullptr ? texts[i] : "";
                finishWith("fmi2GetString", status, [&] {
                    return references(vr) + ", " + std::to_string(vr.size()) + ", -> " +
                           traceList(values.strings.data(), vr.size(),
                                     [](const std::string& v) { return "\"" + v + "\""; });
                });
                return;
            }
            default:
                throw Failure(std::string("FMI 2.0 has no ") + typeName(type) + " values");
        }
    }

    // Returns true when the step was completed, and then leaves lastSuccessfulTime and why
    // untouched. False means that the FMU asked to end within the step, with both filled in by
    // discarded(). fmi2Discard is kept away from finishWith() because it need not be an error
    // here.
    bool doStep(double currentCommunicationPoint, double communicationStepSize, double* lastSuccessfulTime,
                std::string* why) override {
        calls_.begin();
        const fmi2Status status =
            library_.fmi2DoStep(component_, currentCommunicationPoint, communicationStepSize, fmi2True);
        const auto arguments = [&] {
            return traceNumber(currentCommunicationPoint) + ", " + traceNumber(communicationStepSize) + ", fmi2True";
        };
        if (status != fmi2Discard) {
            finishWith("fmi2DoStep", status, arguments);
            return true;
        }
        return discarded(currentCommunicationPoint, communicationStepSize, lastSuccessfulTime, why);
    }

    // After fmi2DoStep returned fmi2Discard, out of the step's own path.
    [[gnu::noinline]] bool discarded(double currentCommunicationPoint, double communicationStepSize,
                                     double* lastSuccessfulTime, std::string* why) {
        const auto arguments = [&] {
            return traceNumber(currentCommunicationPoint) + ", " + traceNumber(communicationStepSize) + ", fmi2True";
        };
        // The instance is in stepFailed: whether it asked to end decides between
        // a clean end and an error.
        calls_.trace("fmi2DoStep", calls_.tracing() ? arguments() : "", "fmi2Discard");
        // Copied before the two status queries, since fmuMessage() is used again further down for
        // what the FMU says about fmi2GetRealStatus.
        const std::string discarded = calls_.fmuMessage();
        fmi2Boolean terminated = fmi2False;
        calls_.begin();
        // Asks whether the discard was a wish to stop. A yes leads to a normal return with the
        // last good time; a no, or fmi2Discard as the answer, leads to a Failure that carries the
        // message of the step.
        fmi2Status asked = library_.fmi2GetBooleanStatus(component_, fmi2Terminated, &terminated);
        if (asked == fmi2Discard) {  // no answer: the FMU did not ask
            calls_.trace("fmi2GetBooleanStatus", "fmi2Terminated", "fmi2Discard");
            terminated = fmi2False;
        } else {
            finish("fmi2GetBooleanStatus", asked,
                   std::string("fmi2Terminated, -> ") + boolean(terminated != fmi2False));
        }
        if (terminated == fmi2False)
            throw Failure("fmi2DoStep returned fmi2Discard at t = " + shortestNumber(currentCommunicationPoint) +
                          " s and the FMU did not ask to terminate: " + discarded);
        // Starting from the step's own start gives a sane value even if the FMU reports success
        // without writing one.
        double last = currentCommunicationPoint;
        calls_.begin();
        asked = library_.fmi2GetRealStatus(component_, fmi2LastSuccessfulTime, &last);
        calls_.trace("fmi2GetRealStatus", "fmi2LastSuccessfulTime, -> " + traceNumber(last), statusName(asked));
        // The statuses are ordered OK, Warning, Discard, Error, Fatal, Pending, so this refuses
        // everything past Warning. For a step from 1.0 of size 0.5, an answer of 1.2 is kept,
        // while 1.7, 0.9 or NaN falls back to 1.0.
        if (asked > fmi2Warning || !std::isfinite(last) || last < currentCommunicationPoint ||
            last > currentCommunicationPoint + communicationStepSize)
            last = currentCommunicationPoint;  // no usable answer: the step start is the last time known good
        // This status went to trace() and not to finish(), so the fatal flag is set by hand. It
        // must be set before the throw, because the destructor reads it to decide whether the
        // instance may be freed.
        if (asked == fmi2Fatal) calls_.fatal = true;
        if (asked >= fmi2Error)
            throw Failure("fmi2GetRealStatus returned " + std::string(statusName(asked)) + ": " + calls_.fmuMessage());
        *lastSuccessfulTime = last;
        *why = "fmi2DoStep returned fmi2Discard: " + discarded;
        return false;
    }

    void enterEventMode() override {
        calls_.begin();
        finish("fmi2EnterEventMode", library_.fmi2EnterEventMode(component_), "");
    }

    // Performs a single fmi2NewDiscreteStates call. It does not loop: as long as needUpdate comes
    // back true, the caller has to call again before leaving event mode.
    DiscreteStates updateDiscreteStates() override {
        // Zeroed first, so that a field the FMU does not fill in reads as false or 0.
        fmi2EventInfo info{};
        calls_.begin();
        const fmi2Status status = library_.fmi2NewDiscreteStates(component_, &info);
        finishWith("fmi2NewDiscreteStates", status, [&] {
            return formatText(
                "-> {newDiscreteStatesNeeded %d, terminateSimulation %d, nextEventTimeDefined %d, "
                "nextEventTime %.16g}",
                info.newDiscreteStatesNeeded, info.terminateSimulation, info.nextEventTimeDefined, info.nextEventTime);
        });
        DiscreteStates states;
        states.needUpdate = info.newDiscreteStatesNeeded != fmi2False;
        states.terminate = info.terminateSimulation != fmi2False;
        states.nominalsChanged = info.nominalsOfContinuousStatesChanged != fmi2False;
        states.valuesChanged = info.valuesOfContinuousStatesChanged != fmi2False;
        states.nextEventTimeDefined = info.nextEventTimeDefined != fmi2False;
        // Copied as it is; it means something only when nextEventTimeDefined is true.
        states.nextEventTime = info.nextEventTime;
        return states;
    }

    const char* updateDiscreteStatesName() const override { return "fmi2NewDiscreteStates"; }

    void enterContinuousTimeMode() override {
        calls_.begin();
        finish("fmi2EnterContinuousTimeMode", library_.fmi2EnterContinuousTimeMode(component_), "");
    }

    // The FMU gives two separate answers: the return value says whether to enter event mode, and
    // *terminate whether to end the simulation.
    bool completedIntegratorStep(bool* terminate) override {
        fmi2Boolean enterEventMode = fmi2False;
        fmi2Boolean terminateSimulation = fmi2False;
        calls_.begin();
        const fmi2Status status =
            library_.fmi2CompletedIntegratorStep(component_, fmi2True, &enterEventMode, &terminateSimulation);
        finishWith("fmi2CompletedIntegratorStep", status, [&] {
            return std::string("fmi2True, -> ") + boolean(enterEventMode) + ", " + boolean(terminateSimulation);
        });
        *terminate = terminateSimulation != fmi2False;
        return enterEventMode != fmi2False;
    }

    void setTime(double time) override {
        calls_.begin();
        finishWith("fmi2SetTime", library_.fmi2SetTime(component_, time), [&] { return traceNumber(time); });
    }

    void setContinuousStates(const double* x, size_t nx) override {
        calls_.begin();
        const fmi2Status status = library_.fmi2SetContinuousStates(component_, x, nx);
        finishWith("fmi2SetContinuousStates", status, [&] { return traceReals(x, nx); });
    }

    void getContinuousStates(double* x, size_t nx) override {
        // The function pointer is passed, not its result, so that vector() can run calls_.begin()
        // before the library is called.
        vector("fmi2GetContinuousStates", library_.fmi2GetContinuousStates, x, nx);
    }

    void getDerivatives(double* dx, size_t nx) override {
        vector("fmi2GetDerivatives", library_.fmi2GetDerivatives, dx, nx);
    }

    void getEventIndicators(double* z, size_t nz) override {
        vector("fmi2GetEventIndicators", library_.fmi2GetEventIndicators, z, nz);
    }

    void getNominalsOfContinuousStates(double* nominal, size_t nx) override {
        vector("fmi2GetNominalsOfContinuousStates", library_.fmi2GetNominalsOfContinuousStates, nominal, nx);
    }

    // Takes a snapshot, asks for its size, copies it into bytes of that size and frees it. The FMU
    // must support both getting and serializing its state. The result is what restoreState()
    // accepts.
    std::vector<char> serializeState() override {
        fmi2FMUstate state = nullptr;
        calls_.begin();
        finish("fmi2GetFMUstate", library_.fmi2GetFMUstate(component_, &state), "");
        // Created once the snapshot exists, and bound to the variable state by reference, so it
        // sees the null assigned below and does not free the snapshot twice.
        const SnapshotGuard snapshot{*this, state};
        size_t size = 0;
        calls_.begin();
        // The status gets a statement of its own because C++ leaves the evaluation order of
        // arguments open: inside finish(), the text could be built from size before the call had
        // set it.
        const fmi2Status sized = library_.fmi2SerializedFMUstateSize(component_, state, &size);
        finish("fmi2SerializedFMUstateSize", sized, calls_.tracing() ? "-> " + std::to_string(size) : "");
        std::vector<char> bytes(size);
        calls_.begin();
        finish("fmi2SerializeFMUstate", library_.fmi2SerializeFMUstate(component_, state, bytes.data(), size),
               std::to_string(size));
        calls_.begin();
        const fmi2Status freed = library_.fmi2FreeFMUstate(component_, &state);
        // Cleared before finish(), which may throw: whatever the status was, the free has been
        // tried and the guard must not repeat it.
        state = nullptr;
        finish("fmi2FreeFMUstate", freed, "");
        return bytes;
    }

    // The reverse of serializeState(): the bytes become a temporary snapshot, fmi2SetFMUstate
    // copies it into the component, and the snapshot is freed. The component must already be
    // instantiated, by the same FMU that wrote the bytes.
    void restoreState(const std::vector<char>& bytes) override {
        fmi2FMUstate state = nullptr;
        calls_.begin();
        const fmi2Status read = library_.fmi2DeSerializeFMUstate(component_, bytes.data(), bytes.size(), &state);
        finish("fmi2DeSerializeFMUstate", read, std::to_string(bytes.size()));
        const SnapshotGuard snapshot{*this, state};
        calls_.begin();
        finish("fmi2SetFMUstate", library_.fmi2SetFMUstate(component_, state), "");
        calls_.begin();
        const fmi2Status freed = library_.fmi2FreeFMUstate(component_, &state);
        state = nullptr;
        finish("fmi2FreeFMUstate", freed, "");
    }

    // A null state makes the FMU allocate a new snapshot, while an earlier one is overwritten and
    // reused. The caller must go on with the returned pointer and give it to freeState() in the
    // end.
    State getState(State state) override {
        fmi2FMUstate saved = state;
        calls_.begin();
        finish("fmi2GetFMUstate", library_.fmi2GetFMUstate(component_, &saved), "");
        return saved;
    }

    void setState(State state) override {
        calls_.begin();
        finish("fmi2SetFMUstate", library_.fmi2SetFMUstate(component_, state), "");
    }

    // Does nothing for null, after a fatal status or once the instance is freed. The library
    // clears only the local copy, so the caller must drop its own pointer and not free it again.
    void freeState(State state) override {
        if (state == nullptr || calls_.fatal || component_ == nullptr) return;
        fmi2FMUstate freed = state;
        calls_.begin();
        finish("fmi2FreeFMUstate", library_.fmi2FreeFMUstate(component_, &freed), "");
    }

private:
    // The snapshot is freed whatever the calls on it answer, unless the FMU can
    // no longer be called at all.
    struct SnapshotGuard {
        Fmi2Instance& fmu;
        fmi2FMUstate& state;
        // The status is ignored on purpose: this may run while a Failure is already on its way,
        // and a second exception from a destructor would end the program.
        ~SnapshotGuard() {
            if (state != nullptr && !fmu.calls_.fatal) fmu.library_.fmi2FreeFMUstate(fmu.component_, &state);
        }
    };

    // The arguments text is built by the caller even if it goes unused, which suits rare calls
    // such as mode changes. Frequent calls use finishWith(), whose callable runs only when the
    // text is wanted.
    void finish(const char* call, fmi2Status status, const std::string& arguments) {
        if (calls_.tracing() || status != fmi2OK) calls_.finish(call, status, statusName(status), arguments);
    }

    // The same with the trace's arguments made only when tracing.
    template <typename Arguments>
    void finishWith(const char* call, fmi2Status status, const Arguments& arguments) {
        if (calls_.tracing() || status != fmi2OK) traceOrReport(call, status, arguments);
    }
    // The trace's text and the report of a status other than OK, in a frame of
    // their own, so that the untraced OK call sets up nothing for them.
    template <typename Arguments>
    [[gnu::noinline]] void traceOrReport(const char* call, fmi2Status status, const Arguments& arguments) {
        calls_.finishWith(call, status, statusName(status), arguments);
    }

    // A call that fills an array of n doubles.
    template <typename Function>
    void vector(const char* call, Function* function, double* values, size_t n) {
        calls_.begin();
        const fmi2Status status = function(component_, values, n);
        finishWith(call, status, [&] { return "-> " + traceReals(values, n); });
    }

    // Members are destroyed after the destructor's body has run, so the library is still loaded
    // while fmi2FreeInstance executes.
    Fmi2Library library_;
    CallLog calls_;
    fmi2CallbackFunctions callbacks_;
    // Null before instantiate() and again after freeInstance(); the cleanup paths test it to know
    // whether there is anything to free.
    fmi2Component component_ = nullptr;
    std::string instanceName_;
    std::string guid_;
    bool loggingOn_;
    size_t leakedBlocks_ = 0;
    bool setUp_ = false;  // fmi2SetupExperiment called
    // Reused from call to call, so that a long run allocates nothing per step.
    std::vector<fmi2Integer> integers_;
    std::vector<fmi2Boolean> booleans_;
};

}  // namespace

// The returned instance is loaded and checked but has no component yet, so instantiate() comes
// next. A library that cannot be loaded, lacks required functions or has the wrong version or
// types platform throws Failure here.
std::unique_ptr<FmuInstance> openFmi2(const std::string& libraryPath, const std::string& libraryName,
                                      const ModelDescription& model, bool loggingOn, bool traceCalls, FILE* logSink,
                                      const std::string& componentName) {
    return std::make_unique<Fmi2Instance>(libraryPath, libraryName, model, loggingOn, traceCalls, logSink,
                                          componentName);
}
