/*
 * Checks start values and input columns against the model, then runs the FMU from start to stop
 * time and collects rows of recorded values. The checking functions return entries that point at
 * the model's variables, so the model must outlive them. Each simulation gets its own Run, whose
 * two modes share the initialization, the setting of inputs and the recording of rows. In
 * co-simulation the FMU advances from one output point to the next by itself. In Model Exchange an
 * integrator advances the states up to the next output point, time event or input breakpoint, and
 * event iterations run in between.
 */
#include "simulation.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "failure.h"
#include "integrator.h"

std::vector<ResolvedStart> resolveStartValues(const ModelDescription& model, const std::vector<StartValue>& values) {
    std::vector<ResolvedStart> resolved;
    for (const StartValue& start : values) {
        const ScalarVariable* variable = model.find(start.name);
        if (variable == nullptr)
            throw UsageError("--start-value: the model has no variable named '" + start.name + "'");
        const std::string initial = effectiveInitial(*variable);
        // Inputs are accepted whatever their initial attribute says; other variables need exact or
        // approx, since a calculated value would not keep what is set here.
        const bool input = variable->causality == "input";
        if (variable->variability == "constant" || variable->causality == "independent" ||
            (!input && initial != "exact" && initial != "approx"))
            throw UsageError("--start-value: '" + start.name + "' cannot be set (causality " + variable->causality +
                             ", variability " + variable->variability +
                             (initial.empty() ? "" : ", initial " + initial) + ")");
        ResolvedStart r{variable, 0.0, "", input};
        const std::string what = "--start-value " + start.name;
        switch (variable->type) {
            case VariableType::Real:
                r.number = parseNumber(start.value, what);
                break;
            case VariableType::Integer: {
                const double value = parseNumber(start.value, what);
                // The floor test refuses fractions such as 2.5 and also NaN, which is unequal to
                // itself; infinity passes it and fails the range test. The bounds are those of a
                // signed 32-bit integer, so the later cast to fmi2Integer cannot overflow.
                if (value != std::floor(value) || value < -2147483648.0 || value > 2147483647.0)
                    throw UsageError(what + ": '" + start.value + "' is not a 32-bit integer");
                r.number = value;
                break;
            }
            case VariableType::Boolean:
                if (start.value == "true" || start.value == "1")
                    r.number = 1;
                else if (start.value == "false" || start.value == "0")
                    r.number = 0;
                else
                    throw UsageError(what + ": '" + start.value + "' is not true, false, 1 or 0");
                break;
            case VariableType::String:
                r.text = start.value;
                break;
        }
        resolved.push_back(r);
    }
    return resolved;
}

std::vector<InputBinding> bindInputs(const ModelDescription& model, const InputTable& table,
                                     const std::string& source) {
    std::vector<InputBinding> bindings;
    for (size_t column = 0; column < table.names().size(); ++column) {
        const std::string& name = table.names()[column];
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr || variable->causality != "input")
            throw Failure(source + ": column '" + name + "' is not an input of the model");
        if (variable->type == VariableType::String)
            throw Failure(source + ": column '" + name + "' is a string input, which a CSV cannot feed");
        // The column's index is kept along with the variable, so that values can be looked up by
        // number at every step without searching names again.
        bindings.push_back({column, variable});
    }
    return bindings;
}

// Returns n + 1 points for n steps, where only the last step may be shorter. From 0 to 1 with
// interval 0.3 the span is 3.33, which becomes 4 steps: 0, 0.3, 0.6, 0.9 and 1. The interval must
// not be zero, as it is the divisor.
std::vector<double> outputTimes(double start, double stop, double interval) {
    const double span = (stop - start) / interval;
    double steps = std::round(span);
    // A span within rounding error of a whole number counts as whole. Otherwise a quotient such as
    // 10.000000000000002 would be rounded up to 11 steps and add a tiny one at the end.
    if (std::fabs(span - steps) > 1e-9 * std::max(1.0, span)) steps = std::ceil(span);
    if (steps < 1) steps = 1;
    const auto n = static_cast<size_t>(steps);
    std::vector<double> times;
    times.reserve(n + 1);
    // Each point is computed from start rather than by adding up intervals, so rounding errors do
    // not accumulate. The min keeps a point from passing stop, and stop itself is appended exactly
    // below.
    for (size_t k = 0; k < n; ++k) times.push_back(std::min(start + static_cast<double>(k) * interval, stop));
    times.push_back(stop);
    return times;
}

namespace {

// Groups values by FMI type so that each type needs one call.
struct ValueBatch {
    // Each list of references runs parallel to the list of values of its type: entry i of one
    // belongs to entry i of the other, so both must grow together.
    std::vector<fmi2ValueReference> realRefs, integerRefs, booleanRefs, stringRefs;
    std::vector<fmi2Real> reals;
    std::vector<fmi2Integer> integers;
    std::vector<fmi2Boolean> booleans;
    std::vector<std::string> strings;

    void add(const ScalarVariable& variable, double value, const std::string& text = "") {
        switch (variable.type) {
            case VariableType::Real:
                realRefs.push_back(variable.valueReference);
                reals.push_back(value);
                break;
            case VariableType::Integer:
                integerRefs.push_back(variable.valueReference);
                // Rounds to the nearest integer instead of cutting off, so 2.6 from an input table
                // becomes 3 and 2.9999999 does not drop to 2.
                integers.push_back(static_cast<fmi2Integer>(std::llround(value)));
                break;
            case VariableType::Boolean:
                booleanRefs.push_back(variable.valueReference);
                booleans.push_back(value != 0 ? fmi2True : fmi2False);
                break;
            case VariableType::String:
                stringRefs.push_back(variable.valueReference);
                strings.push_back(text);
                break;
        }
    }

    void apply(FmuInstance& fmu) const {
        // Types without entries are skipped, so a batch with nothing in it makes no call to the
        // FMU at all.
        if (!realRefs.empty()) fmu.setReal(realRefs, reals);
        if (!integerRefs.empty()) fmu.setInteger(integerRefs, integers);
        if (!booleanRefs.empty()) fmu.setBoolean(booleanRefs, booleans);
        if (!stringRefs.empty()) fmu.setString(stringRefs, strings);
    }
};

// Serves a single simulation: both public methods move results_ out on return. It holds references
// to its three arguments, which must outlive it.
class Run {
public:
    Run(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment)
        : fmu_(fmu), model_(model), experiment_(experiment) {
        for (const ScalarVariable* variable : experiment.recorded) results_.names.push_back(variable->name);
    }

    Results coSimulation() {
        fmu_.instantiate(fmi2CoSimulation, experiment_.resourceLocation);
        initialize();
        const std::vector<double> times =
            outputTimes(experiment_.startTime, experiment_.stopTime, experiment_.outputInterval);
        record(times[0]);
        for (size_t k = 1; k < times.size(); ++k) {
            // Inputs are set once per step, with their values at its start, and the FMU gets no
            // new ones until the next step. At a jump the value after it counts, because the step
            // covers the time that follows.
            setInputs(times[k - 1], InputTable::Side::After, true);
            fmu_.doStep(times[k - 1], times[k] - times[k - 1]);
            record(times[k]);
        }
        fmu_.terminate();
        fmu_.freeInstance();
        return std::move(results_);
    }

    Results modelExchange() {
        fmu_.instantiate(fmi2ModelExchange, experiment_.resourceLocation);
        initialize();
        const size_t nx = model_.derivatives.size();
        const size_t nz = model_.numberOfEventIndicators;
        // Leaving Initialization Mode puts a Model Exchange FMU in Event Mode, so the first
        // iteration needs no enterEventMode. It also yields the first time event, which the loop
        // below relies on.
        bool terminated = eventIteration();
        fmu_.enterContinuousTimeMode();

        std::vector<double> x(nx);
        if (nx > 0) fmu_.getContinuousStates(x.data(), nx);
        double t = experiment_.startTime;
        const std::vector<double> times =
            outputTimes(experiment_.startTime, experiment_.stopTime, experiment_.outputInterval);
        record(t);

        OdeSystem system;
        system.states = nx;
        system.indicators = nz;
        system.derivatives = [&](double time, const double* state, double* dx, bool atSegmentStart) {
            fmu_.setTime(time);
            // The start of a segment takes the input's value after a jump, and later evaluations
            // take the one before. Since segments stop at breakpoints, the integrator then sees a
            // smooth input even when it evaluates exactly at the jump that ends the segment.
            setInputs(time, atSegmentStart ? InputTable::Side::After : InputTable::Side::Before, false);
            if (nx > 0) {
                fmu_.setContinuousStates(state, nx);
                fmu_.getDerivatives(dx, nx);
            }
        };
        system.eventIndicators = [&](double time, const double* state, double* z) {
            fmu_.setTime(time);
            if (nx > 0) fmu_.setContinuousStates(state, nx);
            fmu_.getEventIndicators(z, nz);
        };
        std::unique_ptr<Integrator> integrator = experiment_.solver == Solver::Euler
                                                     ? makeEulerIntegrator(system, experiment_.outputInterval)
                                                     : makeCvodeIntegrator(system, experiment_.relativeTolerance);
        integrator->reset(t, x);

        size_t next = 1;
        while (!terminated && next < times.size()) {
            // A time event that is not in the future would make the next segment empty, and the
            // loop would no longer advance.
            if (nextTimeEvent_ <= t)
                throw Failure("the FMU asks for a time event at t = " + std::to_string(nextTimeEvent_) +
                              ", which is not after the current time " + std::to_string(t));
            // The segment ends at whichever comes first. With an output point at 0.004, a time
            // event at 0.003 and a breakpoint at 0.0025, it ends at 0.0025, and the output point
            // waits for a later pass.
            double stop = std::min(times[next], nextTimeEvent_);
            std::optional<double> breakpoint;
            if (experiment_.inputs != nullptr && !experiment_.inputBindings.empty())
                breakpoint = experiment_.inputs->nextBreakpoint(t);
            if (breakpoint && *breakpoint < stop) stop = *breakpoint;

            bool stateEvent = false;
            t = integrator->advance(stop, x, &stateEvent);
            // The integrator's last evaluation may have been at another time or state than the one
            // it returns, so the accepted point is put back before the FMU is told that the step
            // is complete.
            fmu_.setTime(t);
            if (nx > 0) fmu_.setContinuousStates(x.data(), nx);
            const bool atStop = t >= stop;
            // Without a pending time event nextTimeEvent_ is infinity, so this stays false.
            const bool timeEvent = atStop && t >= nextTimeEvent_;
            const bool inputEvent = atStop && breakpoint && t >= *breakpoint;
            // At a breakpoint the inputs may jump, and a jump belongs in Event Mode, so there they
            // are left alone until enterEventMode below.
            if (!inputEvent) setInputs(t, InputTable::Side::After, false);
            const bool stepEvent = fmu_.completedIntegratorStep(&terminated);
            if (!terminated && (stateEvent || timeEvent || inputEvent || stepEvent)) {
                fmu_.enterEventMode();
                setInputs(t, InputTable::Side::After, true);
                terminated = eventIteration();
                if (!terminated) {
                    fmu_.enterContinuousTimeMode();
                    // The event may have changed the states, so they are read back and the
                    // integrator starts afresh from them, without the history of the steps before
                    // the event.
                    if (nx > 0) fmu_.getContinuousStates(x.data(), nx);
                    integrator->reset(t, x);
                }
            }
            // Recording comes after event handling, so a row at an event shows the values after
            // it. When the FMU terminates between two output points, the other branch adds one
            // last row at that time.
            if (atStop && t >= times[next]) {
                record(t);
                ++next;
            } else if (terminated) {
                record(t);
            }
        }
        fmu_.terminate();
        fmu_.freeInstance();
        return std::move(results_);
    }

private:
    void initialize() {
        ValueBatch before;
        ValueBatch during;
        // Start values of inputs wait for Initialization Mode; the others are set right after
        // instantiation.
        for (const ResolvedStart& start : experiment_.startValues)
            (start.inInitialization ? during : before).add(*start.variable, start.number, start.text);
        before.apply(fmu_);
        // In the argument order of fmi2SetupExperiment, the leading false says that no tolerance
        // is given, so the experiment's relative tolerance reaches only the CVODE integrator.
        fmu_.setupExperiment(false, 0.0, experiment_.startTime, true, experiment_.stopTime);
        fmu_.enterInitializationMode();
        during.apply(fmu_);
        // Comes after the start values, so for an input that has both, the value from the input
        // file wins.
        setInputs(experiment_.startTime, InputTable::Side::After, true);
        fmu_.exitInitializationMode();
    }

    // The inputs at time t; all but the continuous real ones only where they may
    // change (at events, during initialization and at communication points).
    void setInputs(double t, InputTable::Side side, bool withDiscrete) {
        if (experiment_.inputs == nullptr) return;
        ValueBatch batch;
        for (const InputBinding& binding : experiment_.inputBindings) {
            const bool real = binding.variable->type == VariableType::Real;
            if (!withDiscrete && !(real && binding.variable->variability == "continuous")) continue;
            // Only real inputs can take values between two samples; integers and booleans hold
            // theirs, as a Boolean halfway between 0 and 1 would have no meaning.
            const Interpolation interpolation = real ? experiment_.interpolation : Interpolation::Step;
            batch.add(*binding.variable, experiment_.inputs->valueAt(binding.column, t, interpolation, side));
        }
        batch.apply(fmu_);
    }

    // Event mode until the FMU needs no further iteration; true when it asks to terminate.
    bool eventIteration() {
        for (int iteration = 0; iteration < 1000; ++iteration) {
            const fmi2EventInfo info = fmu_.newDiscreteStates();
            // Overwritten on each pass, so the answer of the last one counts. Infinity stands for
            // no event and lets std::min in the main loop ignore it.
            nextTimeEvent_ = info.nextEventTimeDefined ? info.nextEventTime : std::numeric_limits<double>::infinity();
            if (info.terminateSimulation) return true;
            if (!info.newDiscreteStatesNeeded) return false;
        }
        throw Failure("the event iteration did not end after 1000 calls of fmi2NewDiscreteStates");
    }

    void record(double t) {
        std::vector<double> row{t};
        std::vector<fmi2ValueReference> realRefs, integerRefs, booleanRefs;
        for (const ScalarVariable* variable : experiment_.recorded) {
            if (variable->type == VariableType::Real) realRefs.push_back(variable->valueReference);
            if (variable->type == VariableType::Integer) integerRefs.push_back(variable->valueReference);
            if (variable->type == VariableType::Boolean) booleanRefs.push_back(variable->valueReference);
        }
        const std::vector<fmi2Real> reals = realRefs.empty() ? std::vector<fmi2Real>() : fmu_.getReal(realRefs);
        const std::vector<fmi2Integer> integers =
            integerRefs.empty() ? std::vector<fmi2Integer>() : fmu_.getInteger(integerRefs);
        const std::vector<fmi2Boolean> booleans =
            booleanRefs.empty() ? std::vector<fmi2Boolean>() : fmu_.getBoolean(booleanRefs);
        // One cursor per type puts the values back in recorded order. For a Real, a Boolean and a
        // Real, the row becomes t, reals[0], booleans[0], reals[1]. A recorded string would get a
        // name but no value, so the list must not contain one.
        size_t r = 0, i = 0, b = 0;
        for (const ScalarVariable* variable : experiment_.recorded) {
            if (variable->type == VariableType::Real) row.push_back(reals[r++]);
            if (variable->type == VariableType::Integer) row.push_back(integers[i++]);
            if (variable->type == VariableType::Boolean) row.push_back(booleans[b++] != fmi2False ? 1.0 : 0.0);
        }
        results_.rows.push_back(std::move(row));
    }

    FmuInstance& fmu_;
    const ModelDescription& model_;
    const Experiment& experiment_;
    Results results_;
    double nextTimeEvent_ = std::numeric_limits<double>::infinity();
};

}  // namespace

Results simulate(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment) {
    Run run(fmu, model, experiment);
    return experiment.modelExchange ? run.modelExchange() : run.coSimulation();
}
