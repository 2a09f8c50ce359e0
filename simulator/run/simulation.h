// The two ways of running an FMU: co-simulation, where the FMU steps itself,
// and Model Exchange, where the simulator integrates its states.
#ifndef FMU_SIMULATOR_SIMULATION_H
#define FMU_SIMULATOR_SIMULATION_H

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/files/input.h"
#include "simulator/files/results.h"
#include "simulator/model/model_description.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/time_grid.h"
#include "simulator/run/watch.h"

// How Model Exchange integrates the states.
enum class Solver { Cvode, Euler };

// A --start-value NAME VALUE, as given.
struct StartValue {
    std::string name;
    std::string value;
};

// A --start-value, checked against the model and converted to its type.
struct ResolvedStart {
    const ScalarVariable* variable;
    Values values;          // of the variable's type, as many as it has
    bool inInitialization;  // inputs are set in Initialization Mode, the rest before it
};

// A column of the input file and the input variable it feeds.
struct InputBinding {
    size_t column;
    const ScalarVariable* variable;
    // For a column the table keeps as text (a variable whose values a double
    // does not hold, or a Float32, read as a float): its values, row by row.
    std::vector<Values> rows;
};

struct Experiment {
    bool modelExchange = false;
    TimeGrid grid{0.0, 1.0, 0.002};
    double relativeTolerance = 1e-6;
    Solver solver = Solver::Cvode;
    Interpolation interpolation = Interpolation::Linear;
    std::string unpackedDir;  // absolute: each FMI version makes its resource argument from it
    std::vector<ResolvedStart> startValues;
    const InputTable* inputs = nullptr;
    std::string inputSource;  // the input file, for messages
    std::vector<InputBinding> inputBindings;
    std::vector<const ScalarVariable*> recorded;
    // Model Exchange: a run of more events than this ends with an error.
    uint64_t maxEvents = 1000000;
    // CVODE stops exactly at every output point, instead of only at time
    // events, input breakpoints and the stop time with the output points in
    // between reached by its interpolation: the slower way, kept as a
    // baseline for benchmarks.
    bool cvodeStopsAtOutputPoints = false;
    // A checkpoint: restored right after initialization, so that the run
    // continues from it (the grid then starts at the time it holds).
    const std::vector<char>* initialState = nullptr;
    std::string initialStateSource;  // where it came from, for messages
    // When set, receives the FMU's serialized state at the end of the run.
    std::vector<char>* finalState = nullptr;
    // When set, sees the time of every output point: progress on a
    // terminal, or a sweep that may stop the run.
    RunWatch* watch = nullptr;
};

// Checks each --start-value against the model; throws Failure or UsageError.
std::vector<ResolvedStart> resolveStartValues(const ModelDescription& model, const std::vector<StartValue>& values);

// Gives the structural parameters among the values their new start values
// and sizes the arrays by them, before anything else is resolved against the
// model. Throws UsageError for a value that is no size, Failure for arrays
// beyond the limits.
void applyStructuralParameters(ModelDescription& model, const std::vector<StartValue>& values);

// The columns of input and reference files that are kept as text, by name:
// those of the model's variables whose values are not one Number each.
InputTable::TextColumns textColumnsOf(const ModelDescription& model);

// Matches the input file's columns with the model's inputs; throws Failure.
std::vector<InputBinding> bindInputs(const ModelDescription& model, const InputTable& table, const std::string& source);

// The same experiment for a copy of its model (a run's own, with other array
// sizes): the recorded variables found again in it and the inputs bound to it
// anew; the start values are the caller's to resolve. Throws as bindInputs.
void rebindExperiment(Experiment& experiment, const ModelDescription& from, const ModelDescription& to);

// How a run ended when it did not fail.
struct RunEnd {
    double time = 0;     // the time reached
    bool early = false;  // before the stop time: the FMU asked to terminate, or a non-finite value stopped it
    std::string reason;  // why it ended early, for the user
};

// Runs the experiment on a new instance of the FMU library, recording each
// output point into results; in Model Exchange also a row on each side of
// every event, both at its time (at the start only where the initial event
// iteration changes a value). Ends early, cleanly, when the FMU asks to
// terminate or when the recorder asks to stop. Throws Failure when the run
// cannot go on; the rows recorded so far stay in results.
RunEnd simulate(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment, ResultRecorder& results);

// The time a checkpoint holds: the FMU's independent variable once the state is
// restored into a new, initialized instance (which is freed again). Throws
// Failure when the FMU refuses the state or declares no independent variable.
double stateTime(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment);

#endif
