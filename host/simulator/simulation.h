// The two ways of running an FMU: co-simulation, where the FMU steps itself,
// and Model Exchange, where the simulator integrates its states.
#ifndef SIMPLETHERMAL_HOST_SIMULATOR_SIMULATION_H
#define SIMPLETHERMAL_HOST_SIMULATOR_SIMULATION_H

#include <string>
#include <vector>

#include "fmu_instance.h"
#include "input.h"
#include "model_description.h"
#include "options.h"
#include "results.h"

// A --start-value, checked against the model and converted to its type.
struct ResolvedStart {
    const ScalarVariable* variable;
    double number;          // Real, Integer and Boolean values
    std::string text;       // String values
    bool inInitialization;  // inputs are set in Initialization Mode, the rest before it
};

// A column of the input file and the input variable it feeds.
struct InputBinding {
    size_t column;
    const ScalarVariable* variable;
};

struct Experiment {
    bool modelExchange = false;
    double startTime = 0;
    double stopTime = 1;
    double outputInterval = 0.002;
    double relativeTolerance = 1e-6;
    Solver solver = Solver::Cvode;
    Interpolation interpolation = Interpolation::Linear;
    std::string resourceLocation;
    std::vector<ResolvedStart> startValues;
    const InputTable* inputs = nullptr;
    std::vector<InputBinding> inputBindings;
    std::vector<const ScalarVariable*> recorded;
};

// Checks each --start-value against the model; throws Failure or UsageError.
std::vector<ResolvedStart> resolveStartValues(const ModelDescription& model, const std::vector<StartValue>& values);

// Matches the input file's columns with the model's inputs; throws Failure.
std::vector<InputBinding> bindInputs(const ModelDescription& model, const InputTable& table, const std::string& source);

// The output points: start, start + h, ..., ending exactly at stop.
std::vector<double> outputTimes(double start, double stop, double interval);

// Runs the experiment on a new instance of the FMU library and returns the
// recorded rows. Stops early, with the rows so far, when the FMU asks to terminate.
Results simulate(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment);

#endif
