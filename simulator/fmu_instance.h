// One FMU library and one instance of it, driven through checked FMI calls:
// every call that fails throws a Failure with the call's name and the FMU's
// own log line, and every call can be traced. After fmi2Fatal nothing more is
// called on the instance; after fmi2Error only fmi2FreeInstance.
#ifndef FMU_SIMULATOR_FMU_INSTANCE_H
#define FMU_SIMULATOR_FMU_INSTANCE_H

#include <string>
#include <vector>

#include "importer_host.h"
#include "loader.h"
#include "model_description.h"

// The FMI 2.0 functions that every FMU exports, and those of each interface.
extern const std::vector<std::string> kCommonFunctions;
extern const std::vector<std::string> kModelExchangeFunctions;
extern const std::vector<std::string> kCoSimulationFunctions;

class FmuInstance {
public:
    // Loads the library and checks that it defines every function of the
    // interfaces the model description declares, and that it is FMI 2.0.
    // The FMU's log (with loggingOn) and the trace of calls go to logSink.
    FmuInstance(const std::string& libraryPath, const std::string& libraryName, const ModelDescription& model,
                bool loggingOn, bool traceCalls, FILE* logSink);
    ~FmuInstance();
    FmuInstance(const FmuInstance&) = delete;
    FmuInstance& operator=(const FmuInstance&) = delete;

    void instantiate(fmi2Type type, const std::string& resourceLocation);
    // Frees the instance; afterwards leakedBlocks() tells what it left allocated.
    void freeInstance();
    size_t leakedBlocks() const { return leakedBlocks_; }

    void setupExperiment(bool toleranceDefined, double tolerance, double startTime, bool stopTimeDefined,
                         double stopTime);
    void enterInitializationMode();
    void exitInitializationMode();
    void terminate();

    void setReal(const std::vector<fmi2ValueReference>& vr, const std::vector<fmi2Real>& values);
    void setInteger(const std::vector<fmi2ValueReference>& vr, const std::vector<fmi2Integer>& values);
    void setBoolean(const std::vector<fmi2ValueReference>& vr, const std::vector<fmi2Boolean>& values);
    void setString(const std::vector<fmi2ValueReference>& vr, const std::vector<std::string>& values);
    // Each fills values, resized to the references.
    void getReal(const std::vector<fmi2ValueReference>& vr, std::vector<fmi2Real>& values);
    void getInteger(const std::vector<fmi2ValueReference>& vr, std::vector<fmi2Integer>& values);
    void getBoolean(const std::vector<fmi2ValueReference>& vr, std::vector<fmi2Boolean>& values);

    // True when the step is done. False when the FMU discarded it and asked to
    // terminate (fmi2Terminated): *lastSuccessfulTime is where it stopped and
    // *message what it said. A discard without that request throws.
    bool doStep(double currentCommunicationPoint, double communicationStepSize, double* lastSuccessfulTime,
                std::string* message);

    void enterEventMode();
    fmi2EventInfo newDiscreteStates();
    void enterContinuousTimeMode();
    // True when the FMU asks for event mode; *terminate when it asks to stop.
    bool completedIntegratorStep(bool* terminate);
    void setTime(double time);
    void setContinuousStates(const double* x, size_t nx);
    void getContinuousStates(double* x, size_t nx);
    void getDerivatives(double* dx, size_t nx);
    void getEventIndicators(double* z, size_t nz);
    void getNominalsOfContinuousStates(double* nominal, size_t nx);

    // The instance's state, exactly as fmi2SerializeFMUstate writes it.
    std::vector<char> serializeState();
    // Restores a serialized state: fmi2DeSerializeFMUstate, then fmi2SetFMUstate.
    void restoreState(const std::vector<char>& bytes);

private:
    void begin();
    void finish(const char* call, fmi2Status status, const std::string& arguments);
    void trace(const char* call, const std::string& arguments, const char* result);
    std::string fmuMessage() const;

    Fmi2Library library_;
    FILE* logSink_;
    ImporterLog log_;
    fmi2CallbackFunctions callbacks_;
    fmi2Component component_ = nullptr;
    std::string instanceName_;
    std::string guid_;
    bool loggingOn_;
    bool traceCalls_;
    size_t leakedBlocks_ = 0;
    struct SnapshotGuard;
    bool fatal_ = false;  // fmi2Fatal: the instance may not be called again, not even freed
};

#endif
