// One FMU library and one instance of it, driven through checked FMI calls,
// the same for both FMI versions: each version's calls file (fmi2/calls.cpp,
// fmi3/calls.cpp) gives the calls the simulation needs under one name and one
// result shape where the two versions mean the same. Every call that fails
// throws a Failure with the call's name and the FMU's own log line, and every
// call can be traced. After a fatal status nothing more is called on the
// instance; after an error only the call that frees it.
#ifndef FMU_SIMULATOR_FMU_INSTANCE_H
#define FMU_SIMULATOR_FMU_INSTANCE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulator/model/model_description.h"
#include "simulator/model/values.h"

// What the FMU answers at the end of an event iteration's step
// (fmi2NewDiscreteStates, fmi3UpdateDiscreteStates).
struct DiscreteStates {
    bool needUpdate = false;  // another iteration at the same time
    bool terminate = false;
    bool nominalsChanged = false;
    bool valuesChanged = false;
    bool nextEventTimeDefined = false;
    double nextEventTime = 0;
};

class FmuInstance {
public:
    virtual ~FmuInstance() = default;

    // The FMU's FMI major version, 2 or 3.
    virtual int fmiVersion() const = 0;

    // unpackedDir: the absolute path of the unpacked FMU, from which each
    // version makes its resource argument.
    virtual void instantiate(bool modelExchange, const std::string& unpackedDir) = 0;
    // Frees the instance; afterwards leakedBlocks() tells what it left allocated.
    virtual void freeInstance() = 0;
    // Blocks the FMU allocated through the simulator and did not give back (FMI 2.0).
    virtual size_t leakedBlocks() const = 0;

    // FMI 3.0 Configuration Mode, in which structural parameters are set
    // (FMI 2.0 has none: there it throws).
    virtual void enterConfigurationMode() = 0;
    virtual void exitConfigurationMode() = 0;

    // FMI 2.0: fmi2SetupExperiment, which comes before start values are
    // set, since some FMUs reset their parameters there; FMI 3.0 passes the
    // experiment with fmi3EnterInitializationMode and does nothing here.
    virtual void setupExperiment(bool toleranceDefined, double tolerance, double startTime, bool stopTimeDefined,
                                 double stopTime) = 0;
    // FMI 2.0: fmi2SetupExperiment unless setupExperiment came first, then
    // fmi2EnterInitializationMode.
    virtual void enterInitializationMode(bool toleranceDefined, double tolerance, double startTime,
                                         bool stopTimeDefined, double stopTime) = 0;
    virtual void exitInitializationMode() = 0;
    virtual void terminate() = 0;

    virtual void setValues(VariableType type, const std::vector<uint32_t>& vr, const Values& values) = 0;
    // Fills the vector of values that holds type with nValues values (the
    // sum of the sizes of the variables referenced).
    virtual void getValues(VariableType type, const std::vector<uint32_t>& vr, size_t nValues, Values& values) = 0;

    // True when the step is done. False when the FMU asked to end the run:
    // *lastSuccessfulTime is where it stopped, *why the call and what it said,
    // for the note ("fmi2DoStep returned fmi2Discard: ..."). A step the FMU
    // failed without that request throws.
    virtual bool doStep(double currentCommunicationPoint, double communicationStepSize, double* lastSuccessfulTime,
                        std::string* why) = 0;

    virtual void enterEventMode() = 0;
    virtual DiscreteStates updateDiscreteStates() = 0;
    // "fmi2NewDiscreteStates" or "fmi3UpdateDiscreteStates", for messages.
    virtual const char* updateDiscreteStatesName() const = 0;
    virtual void enterContinuousTimeMode() = 0;
    // True when the FMU asks for event mode; *terminate when it asks to stop.
    virtual bool completedIntegratorStep(bool* terminate) = 0;
    virtual void setTime(double time) = 0;
    virtual void setContinuousStates(const double* x, size_t nx) = 0;
    virtual void getContinuousStates(double* x, size_t nx) = 0;
    virtual void getDerivatives(double* dx, size_t nx) = 0;
    virtual void getEventIndicators(double* z, size_t nz) = 0;
    virtual void getNominalsOfContinuousStates(double* nominal, size_t nx) = 0;

    // The instance's state, exactly as the FMU serializes it.
    virtual std::vector<char> serializeState() = 0;
    // Restores a serialized state: deserialized, then set.
    virtual void restoreState(const std::vector<char>& bytes) = 0;

    // An FMU state in memory (fmi2FMUstate, fmi3FMUState), from which a step
    // is repeated. getState saves into `state` (a new one when null) and
    // returns it; freeState gives it back.
    using State = void*;
    virtual State getState(State state) = 0;
    virtual void setState(State state) = 0;
    virtual void freeState(State state) = 0;
};

// Loads the library of the model's version and checks that it defines every
// function the simulator calls for the interfaces the model description
// declares. The FMU's log (with loggingOn) and the trace of calls go to logSink.
// componentName, for a component of a system: the instance's name, and the
// start of each line of its trace and of its warnings.
std::unique_ptr<FmuInstance> openFmu(const std::string& libraryPath, const std::string& libraryName,
                                     const ModelDescription& model, bool loggingOn, bool traceCalls, FILE* logSink,
                                     const std::string& componentName = "");

#endif
