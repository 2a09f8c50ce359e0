#include "simulator/run/simulation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/event_counter.h"
#include "simulator/run/integrator.h"
#include "simulator/run/value_batch.h"

std::vector<ResolvedStart> resolveStartValues(const ModelDescription& model, const std::vector<StartValue>& values) {
    std::vector<ResolvedStart> resolved;
    for (const StartValue& start : values) {
        const ScalarVariable* variable = model.find(start.name);
        if (variable == nullptr)
            throw UsageError("--start-value: the model has no variable named '" + start.name + "'");
        const std::string initial = effectiveInitial(*variable);
        const bool input = variable->causality == "input";
        if (variable->variability == "constant" || variable->causality == "independent" ||
            (!input && initial != "exact" && initial != "approx"))
            throw UsageError("--start-value: '" + start.name + "' cannot be set (causality " + variable->causality +
                             ", variability " + variable->variability +
                             (initial.empty() ? "" : ", initial " + initial) + ")");
        ResolvedStart r{variable, {}, input};
        parseValues(*variable, start.value, variable->size, "--start-value " + start.name, r.values);
        resolved.push_back(r);
    }
    return resolved;
}

void applyStructuralParameters(ModelDescription& model, const std::vector<StartValue>& values) {
    bool changed = false;
    for (const StartValue& start : values) {
        const ScalarVariable* found = model.find(start.name);
        if (found == nullptr || found->causality != "structuralParameter") continue;
        ScalarVariable& variable = model.variables[static_cast<size_t>(found - model.variables.data())];
        Values parsed;
        parseValues(variable, start.value, variable.size, "--start-value " + start.name, parsed);
        if (variable.isArray()) continue;  // sizes no array
        std::string text;
        appendValueText(text, variable.type, parsed, 0);
        variable.start = text;
        changed = true;
    }
    if (changed) resizeArrays(model, "--start-value");
}

InputTable::TextColumns textColumnsOf(const ModelDescription& model) {
    return [&model](const std::string& name) {
        const ScalarVariable* variable = model.find(name);
        return variable != nullptr && cellKind(*variable) != CellKind::Number;
    };
}

std::vector<InputBinding> bindInputs(const ModelDescription& model, const InputTable& table,
                                     const std::string& source) {
    std::vector<InputBinding> bindings;
    for (size_t column = 0; column < table.names().size(); ++column) {
        const std::string& name = table.names()[column];
        const ScalarVariable* variable = model.find(name);
        if (variable == nullptr || variable->causality != "input")
            throw Failure(source + ": column '" + name + "' is not an input of the model");
        const std::string refusal = cellRefusal(*variable);
        if (!refusal.empty()) throw Failure(source + ": column '" + name + "' is " + refusal);
        InputBinding binding{column, variable, {}};
        if (table.isText(column)) {
            binding.rows.resize(table.rows());
            for (size_t row = 0; row < table.rows(); ++row) {
                const std::string where = source + ":" + std::to_string(table.line(row));
                try {
                    parseValues(*variable, table.text(row, column), variable->size, name, binding.rows[row]);
                } catch (const UsageError& e) {
                    throw Failure(where + ": " + e.what());
                }
            }
        }
        bindings.push_back(std::move(binding));
    }
    return bindings;
}

void rebindExperiment(Experiment& experiment, const ModelDescription& from, const ModelDescription& to) {
    for (const ScalarVariable*& variable : experiment.recorded)
        variable = &to.variables[static_cast<size_t>(variable - from.variables.data())];
    if (experiment.inputs != nullptr)
        experiment.inputBindings = bindInputs(to, *experiment.inputs, experiment.inputSource);
}

namespace {

// Inputs that are set together, bound once: the batch holds their
// references and room for their values, which each setting overwrites in
// place, so that a step neither allocates nor looks anything up.
struct BoundInputs {
    struct Slot {
        const InputBinding* binding;
        size_t type;    // the group of the batch that holds its values
        size_t offset;  // of its first value there
        Interpolation interpolation;
    };
    std::vector<Slot> slots;
    ValueBatch batch;
    std::vector<size_t> types;  // of the batch's groups in use
};

// Whether two rows hold the same values, NaN meeting NaN.
bool sameRow(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

class Run {
public:
    Run(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment, ResultRecorder& results)
        : fmu_(fmu), model_(model), experiment_(experiment), results_(results) {
        if (experiment_.inputs != nullptr) {
            bind(allInputs_, false);
            bind(continuousInputs_, true);
        }
        bindRecorded();
    }

    RunEnd coSimulation() {
        fmu_.instantiate(false, experiment_.unpackedDir);
        initialize();
        restoreInitialState();
        // An FMU that cannot vary its communication step gets the same step
        // every time; a short last one would be refused, so the grid stops before it.
        const bool variable = model_.coSimulation.canHandleVariableCommunicationStepSize;
        const TimeGrid& grid = experiment_.grid;
        RunEnd end;
        bool going = record(grid.time(0));
        for (uint64_t k = 1; going && k <= grid.steps(); ++k) {
            const double from = grid.time(k - 1);
            const double to = grid.time(k);
            setInputs(from, InputTable::Side::After, true);
            double last = to;
            std::string why;
            if (!fmu_.doStep(from, variable ? to - from : grid.interval(), &last, &why)) {
                if (last > from) record(last);
                end.early = true;
                end.reason = "the FMU asked to terminate at t = " + shortestNumber(last) + " s (" + why + ")";
                end.time = last;
                break;
            }
            going = record(to);
            end.time = to;
        }
        if (!going) stoppedByResults(&end);
        saveFinalState();
        fmu_.terminate();
        fmu_.freeInstance();
        return end;
    }

    RunEnd modelExchange() {
        fmu_.instantiate(true, experiment_.unpackedDir);
        initialize();
        restoreInitialState();
        const TimeGrid& grid = experiment_.grid;
        const size_t nx = model_.stateCount();
        const size_t nz = model_.numberOfEventIndicators;
        const bool completedStepNeeded = model_.modelExchange.needsCompletedIntegratorStep;
        double t = grid.start();
        RunEnd end;
        end.time = t;

        std::vector<double> x(nx);
        std::vector<double> nominals(nx, 1.0);
        // The values before the initial event iteration are a row of their
        // own only where the iteration changes them.
        sample(t);
        const std::vector<double> beforeIteration = row_;
        const std::vector<std::string> cellsBefore = cells_;
        bool terminated = eventIteration();
        if (!terminated) {
            fmu_.enterContinuousTimeMode();
            if (nx > 0) {
                fmu_.getContinuousStates(x.data(), nx);
                fmu_.getNominalsOfContinuousStates(nominals.data(), nx);
            }
        }
        sample(t);
        bool going =
            (sameRow(beforeIteration, row_) && cellsBefore == cells_) || results_.record(beforeIteration, cellsBefore);
        going = going && results_.record(row_, cells_);

        OdeSystem system;
        system.states = nx;
        system.indicators = nz;
        // CVODE cannot integrate a non-finite derivative; Euler carries it into
        // the results, where it is reported like any other non-finite value.
        const bool finiteDerivativesNeeded = experiment_.solver == Solver::Cvode;
        system.derivatives = [&](double time, const double* state, double* dx, bool atSegmentStart) {
            fmu_.setTime(time);
            setInputs(time, atSegmentStart ? InputTable::Side::After : InputTable::Side::Before, false);
            if (nx == 0) return;
            fmu_.setContinuousStates(state, nx);
            fmu_.getDerivatives(dx, nx);
            for (size_t i = 0; finiteDerivativesNeeded && i < nx; ++i) {
                if (!std::isfinite(dx[i]))
                    throw Failure("the derivative " + model_.variables[model_.derivatives[i]].name + " is " +
                                  (std::isnan(dx[i]) ? "NaN" : "infinite") + " at t = " + shortestNumber(time) + " s");
            }
        };
        // The indicators see the inputs of their time, as the derivatives do.
        system.eventIndicators = [&](double time, const double* state, double* z, bool atSegmentStart) {
            fmu_.setTime(time);
            setInputs(time, atSegmentStart ? InputTable::Side::After : InputTable::Side::Before, false);
            if (nx > 0) fmu_.setContinuousStates(state, nx);
            fmu_.getEventIndicators(z, nz);
        };
        std::unique_ptr<Integrator> integrator =
            experiment_.solver == Solver::Euler
                ? makeEulerIntegrator(system, grid.interval(), experiment_.relativeTolerance)
                : makeCvodeIntegrator(system, experiment_.relativeTolerance);
        if (!terminated) integrator->reset(t, x, nominals);
        EventCounter events(grid.interval(), experiment_.maxEvents);
        const bool stopsAtOutputPoints = experiment_.solver != Solver::Cvode || experiment_.cvodeStopsAtOutputPoints;

        uint64_t next = 1;
        while (going && !terminated && next <= grid.steps()) {
            const double target = grid.time(next);
            if (nextTimeEvent_ <= t)
                throw Failure("the FMU asks for a time event at t = " + shortestNumber(nextTimeEvent_) +
                              " s, which is not after the current time " + shortestNumber(t) + " s");
            // Where the integrator must stop exactly: the next time event, input
            // breakpoint or the stop time; CVODE reaches the output points before
            // by interpolation (unless told to stop at each).
            double stop = std::min(stopsAtOutputPoints ? target : grid.stop(), nextTimeEvent_);
            std::optional<double> breakpoint;
            if (experiment_.inputs != nullptr && !experiment_.inputBindings.empty())
                breakpoint = experiment_.inputs->nextBreakpoint(t, &inputCursor_);
            if (breakpoint && *breakpoint < stop) stop = *breakpoint;

            bool stateEvent = false;
            t = integrator->advance(std::min(target, stop), stop, x, &stateEvent);
            fmu_.setTime(t);
            if (nx > 0) fmu_.setContinuousStates(x.data(), nx);
            const bool atStop = t >= stop;
            const bool atOutput = t >= target;
            const bool timeEvent = atStop && t >= nextTimeEvent_;
            const bool atBreakpoint = atStop && breakpoint && t >= *breakpoint;
            // An input that steps here is an event; one that only bends is not.
            const bool inputEvent = atBreakpoint && inputsStepAt(t);
            // The continuous inputs as they arrive at t: the left limit where they step.
            setInputs(t, InputTable::Side::Before, false);
            bool stepEvent = false;
            if (completedStepNeeded) stepEvent = fmu_.completedIntegratorStep(&terminated);
            if (!terminated && (stateEvent || timeEvent || inputEvent || stepEvent)) {
                events.count(t);
                // Both sides of the event at its time: the left limit, then the values after it.
                going = record(t);
                if (going) {
                    fmu_.enterEventMode();
                    setInputs(t, InputTable::Side::After, true);
                    terminated = eventIteration();
                    if (!terminated) {
                        fmu_.enterContinuousTimeMode();
                        if (nx > 0) {
                            fmu_.getContinuousStates(x.data(), nx);
                            if (nominalsChanged_) fmu_.getNominalsOfContinuousStates(nominals.data(), nx);
                        }
                        integrator->reset(t, x, nominals);
                    }
                    going = record(t);
                }
            } else {
                // The integrator starts afresh where an input bends, as after an event.
                if (atBreakpoint && !terminated) integrator->reset(t, x, nominals);
                if (atOutput || terminated) going = record(t);
            }
            end.time = t;
            if (atOutput) ++next;
        }
        if (terminated && next <= grid.steps()) {
            end.early = true;
            end.reason = "the FMU asked to terminate at t = " + shortestNumber(t) + " s (terminateSimulation)";
        }
        if (!going) stoppedByResults(&end);
        saveFinalState();
        fmu_.terminate();
        fmu_.freeInstance();
        return end;
    }

    double stateTime() {
        const ScalarVariable* time = model_.independent();
        if (time == nullptr || !isFloat(time->type))
            throw Failure(
                "the FMU declares no real independent variable, so the time its state holds is unknown; "
                "give --start-time");
        fmu_.instantiate(experiment_.modelExchange, experiment_.unpackedDir);
        initialize();
        restoreCheckpoint();
        Values values;
        fmu_.getValues(time->type, {time->valueReference}, 1, values);
        fmu_.freeInstance();
        if (!std::isfinite(values.floats[0]))
            throw Failure("the state holds no finite time: " + time->name + " is " + shortNumber(values.floats[0]));
        return values.floats[0];
    }

private:
    // The restored state replaces every value, the inputs included: they are
    // set again for the time the run goes on from. In co-simulation no value
    // may be read after an input is set until the next step, so the first row
    // is read before that, from the state as restored, and recorded as it is.
    void restoreInitialState() {
        if (!restoreCheckpoint()) return;
        if (!experiment_.modelExchange) {
            sample(experiment_.grid.start());
            firstRowSampled_ = true;
        }
        setInputs(experiment_.grid.start(), InputTable::Side::After, true);
    }

    // The checkpoint, if any, restored; false when there is none. A Model
    // Exchange state puts the FMU in the mode it was saved in (Continuous-Time
    // Mode at the end of a run); entering Event Mode, legal in both Event and
    // Continuous-Time Mode, brings it to the Event Mode that the initial event
    // iteration needs.
    bool restoreCheckpoint() {
        if (experiment_.initialState == nullptr) return false;
        try {
            fmu_.restoreState(*experiment_.initialState);
        } catch (const Failure& e) {
            throw Failure("the FMU refuses the state in " + experiment_.initialStateSource + ": " + e.what());
        }
        if (experiment_.modelExchange) fmu_.enterEventMode();
        return true;
    }

    void saveFinalState() {
        if (experiment_.finalState != nullptr) *experiment_.finalState = fmu_.serializeState();
    }

    void stoppedByResults(RunEnd* end) const {
        end->early = true;
        end->time = results_.lastRow()[0];
        end->reason = results_.nonFiniteText() + "; stopped there (--stop-on-non-finite)";
    }

    void initialize() {
        ValueBatch structural;
        ValueBatch before;
        ValueBatch during;
        for (const ResolvedStart& start : experiment_.startValues) {
            ValueBatch& batch = start.variable->causality == "structuralParameter" ? structural
                                : start.inInitialization                           ? during
                                                                                   : before;
            batch.add(*start.variable, start.values);
        }
        // Structural parameters only in Configuration Mode, before the rest.
        if (!structural.empty()) {
            fmu_.enterConfigurationMode();
            structural.apply(fmu_);
            fmu_.exitConfigurationMode();
        }
        // An FMU may keep its stop time in its state and refuse to step past
        // it, so a run that saves or restores a state declares none: the saved
        // state then continues to any later stop time.
        const bool checkpointed = experiment_.initialState != nullptr || experiment_.finalState != nullptr;
        // FMI 2.0's experiment first: an FMU may reset its parameters there.
        fmu_.setupExperiment(false, 0.0, experiment_.grid.start(), !checkpointed, experiment_.grid.stop());
        before.apply(fmu_);
        fmu_.enterInitializationMode(false, 0.0, experiment_.grid.start(), !checkpointed, experiment_.grid.stop());
        during.apply(fmu_);
        setInputs(experiment_.grid.start(), InputTable::Side::After, true);
        fmu_.exitInitializationMode();
    }

    // How an input varies between rows: a continuous real one as the user
    // chose, every other one (discrete, integer, boolean) held from its row on.
    Interpolation interpolationOf(const ScalarVariable& variable) const {
        return continuousReal(variable) ? experiment_.interpolation : Interpolation::Step;
    }

    static bool continuousReal(const ScalarVariable& variable) {
        return isFloat(variable.type) && variable.variability == "continuous";
    }

    void bind(BoundInputs& inputs, bool continuousOnly) {
        for (const InputBinding& binding : experiment_.inputBindings) {
            const ScalarVariable& variable = *binding.variable;
            if (continuousOnly && !continuousReal(variable)) continue;
            const size_t type = static_cast<size_t>(variable.type);
            const size_t offset = inputs.batch.groups[type].values.count(variable.type);
            inputs.slots.push_back({&binding, type, offset, interpolationOf(variable)});
            // Room for its values, of their count: a row's, or one number.
            if (binding.rows.empty())
                inputs.batch.add(variable, 0.0);
            else
                inputs.batch.add(variable, binding.rows[0]);
        }
        inputs.types = inputs.batch.types();
    }

    // The inputs at time t; all but the continuous real ones only where they may
    // change (at events, during initialization and at communication points).
    void setInputs(double t, InputTable::Side side, bool withDiscrete) {
        if (experiment_.inputs == nullptr) return;
        BoundInputs& inputs = withDiscrete ? allInputs_ : continuousInputs_;
        const InputTable& table = *experiment_.inputs;
        for (const BoundInputs::Slot& slot : inputs.slots) {
            Values& values = inputs.batch.groups[slot.type].values;
            const InputBinding& binding = *slot.binding;
            const VariableType type = binding.variable->type;
            if (!binding.rows.empty()) {
                storeRowValues(slot, t, side, values);
                continue;
            }
            // One value from the file's number.
            const double value = table.valueAt(binding.column, t, slot.interpolation, side, &inputCursor_);
            if (isFloat(type))
                values.floats[slot.offset] = type == VariableType::Float32 ? static_cast<float>(value) : value;
            else if (isSignedInteger(type))
                values.integers[slot.offset] = std::llround(value);
            else if (isUnsignedInteger(type))
                values.unsignedIntegers[slot.offset] = static_cast<uint64_t>(std::llround(value));
            else if (type == VariableType::Boolean)
                values.booleans[slot.offset] = value != 0 ? 1 : 0;
        }
        for (const size_t type : inputs.types)
            fmu_.setValues(static_cast<VariableType>(type), inputs.batch.groups[type].refs,
                           inputs.batch.groups[type].values);
    }

    // A text column's values at t into `into` from the slot's offset: a row's
    // as they are, or between two rows of floats interpolated value by value.
    void storeRowValues(const BoundInputs::Slot& slot, double t, InputTable::Side side, Values& into) {
        const InputBinding& binding = *slot.binding;
        const VariableType type = binding.variable->type;
        const InputTable::Segment at = experiment_.inputs->segmentAt(t, slot.interpolation, side, &inputCursor_);
        const Values& first = binding.rows[at.first];
        if (at.second == at.first) {
            for (size_t i = 0; i < first.count(type); ++i) into.assign(type, slot.offset + i, first, i);
            return;
        }
        const Values& second = binding.rows[at.second];
        const bool narrow = type == VariableType::Float32;
        for (size_t i = 0; i < first.floats.size(); ++i) {
            const double value = first.floats[i] + (second.floats[i] - first.floats[i]) * at.weight;
            into.floats[slot.offset + i] = narrow ? static_cast<float>(value) : value;
        }
    }

    // A text column's values at t: a row's as they are, or between two rows
    // of floats (all else holds its row's values) interpolated value by value.
    const Values& inputValues(const InputBinding& binding, double t, InputTable::Side side, Values& scratch) const {
        const InputTable::Segment at = experiment_.inputs->segmentAt(t, interpolationOf(*binding.variable), side);
        const Values& first = binding.rows[at.first];
        if (at.second == at.first) return first;
        const Values& second = binding.rows[at.second];
        scratch.clear();
        const bool narrow = binding.variable->type == VariableType::Float32;
        for (size_t i = 0; i < first.floats.size(); ++i) {
            const double value = first.floats[i] + (second.floats[i] - first.floats[i]) * at.weight;
            scratch.floats.push_back(narrow ? static_cast<float>(value) : value);
        }
        return scratch;
    }

    // Whether any input steps at t: its value arriving there differs from the one after.
    bool inputsStepAt(double t) const {
        for (const InputBinding& binding : experiment_.inputBindings) {
            const Interpolation interpolation = interpolationOf(*binding.variable);
            if (!binding.rows.empty()) {
                Values before, after;
                const Values& a = inputValues(binding, t, InputTable::Side::Before, before);
                const Values& b = inputValues(binding, t, InputTable::Side::After, after);
                for (size_t i = 0; i < a.count(binding.variable->type); ++i)
                    if (!sameValue(binding.variable->type, a, i, b, i)) return true;
                continue;
            }
            const double before =
                experiment_.inputs->valueAt(binding.column, t, interpolation, InputTable::Side::Before);
            const double after = experiment_.inputs->valueAt(binding.column, t, interpolation, InputTable::Side::After);
            if (before != after) return true;
        }
        return false;
    }

    // Event mode until the FMU needs no further iteration; true when it asks to terminate.
    bool eventIteration() {
        nominalsChanged_ = false;
        for (int iteration = 0; iteration < 1000; ++iteration) {
            const DiscreteStates info = fmu_.updateDiscreteStates();
            nextTimeEvent_ = info.nextEventTimeDefined ? info.nextEventTime : std::numeric_limits<double>::infinity();
            nominalsChanged_ = nominalsChanged_ || info.nominalsChanged;
            if (info.terminate) return true;
            if (!info.needUpdate) return false;
        }
        throw Failure(std::string("the event iteration did not end after 1000 calls of ") +
                      fmu_.updateDiscreteStatesName());
    }

    // One row: the time and the recorded values, in row_; false when the recorder asks the run to stop.
    bool record(double t) {
        if (experiment_.watch != nullptr) experiment_.watch->at(t);
        if (firstRowSampled_)
            firstRowSampled_ = false;
        else
            sample(t);
        return results_.record(row_, cells_);
    }

    // The recorded variables' references by type, and where each column's
    // values are among those of its type, found once.
    void bindRecorded() {
        for (const ScalarVariable* variable : experiment_.recorded) {
            const size_t type = static_cast<size_t>(variable->type);
            recorded_.groups[type].refs.push_back(variable->valueReference);
            const CellKind kind = cellKind(*variable);
            columns_.push_back({variable, type, recordedCounts_[type], kind});
            recordedCounts_[type] += variable->size;
            if (kind == CellKind::Text) cells_.emplace_back();
        }
        recordedTypes_ = recorded_.types();
        row_.assign(1 + experiment_.recorded.size(), 0.0);
    }

    void sample(double t) {
        for (const size_t type : recordedTypes_) {
            ValueBatch::Group& group = recorded_.groups[type];
            fmu_.getValues(static_cast<VariableType>(type), group.refs, recordedCounts_[type], group.values);
        }
        row_[0] = t;
        size_t cell = 0;
        for (size_t column = 0; column < columns_.size(); ++column) {
            const RecordedColumn& at = columns_[column];
            const ScalarVariable* variable = at.variable;
            const Values& values = recorded_.groups[at.type].values;
            switch (at.kind) {
                case CellKind::Number:
                    row_[column + 1] = valueAsDouble(variable->type, values, at.offset);
                    break;
                case CellKind::Float32:
                    row_[column + 1] = values.floats[at.offset];
                    break;
                case CellKind::Text: {
                    // The row holds a float array's first non-finite value, which
                    // the recorder reports as it does a scalar's.
                    double mark = 0;
                    for (size_t i = 0; isFloat(variable->type) && i < variable->size; ++i) {
                        if (std::isfinite(values.floats[at.offset + i])) continue;
                        mark = values.floats[at.offset + i];
                        break;
                    }
                    row_[column + 1] = mark;
                    cells_[cell].clear();
                    try {
                        appendCell(cells_[cell], variable->type, variable->isArray(), values, at.offset,
                                   variable->size);
                    } catch (const Failure& e) {
                        throw Failure(variable->name + " at t = " + shortestNumber(t) + " s: " + e.what());
                    }
                    ++cell;
                    break;
                }
            }
        }
    }

    // A recorded variable and where its values are.
    struct RecordedColumn {
        const ScalarVariable* variable;
        size_t type;    // its group in recorded_
        size_t offset;  // of its first value in the group's values
        CellKind kind;
    };

    FmuInstance& fmu_;
    const ModelDescription& model_;
    const Experiment& experiment_;
    ResultRecorder& results_;
    double nextTimeEvent_ = std::numeric_limits<double>::infinity();
    bool nominalsChanged_ = false;
    // Bound once and reused from call to call, so that a long run allocates nothing per step.
    BoundInputs allInputs_;
    BoundInputs continuousInputs_;  // the continuous real inputs alone
    size_t inputCursor_ = 0;        // where the last look-up in the input table ended
    bool firstRowSampled_ = false;  // row_ holds the restored state's values, for the first row
    ValueBatch recorded_;           // the recorded variables' references and their values, by type
    size_t recordedCounts_[kValueTypes] = {};
    std::vector<size_t> recordedTypes_;    // of recorded_'s groups in use
    std::vector<RecordedColumn> columns_;  // of experiment_.recorded
    std::vector<double> row_;
    std::vector<std::string> cells_;  // the Text columns' cells of row_
};

}  // namespace

RunEnd simulate(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment,
                ResultRecorder& results) {
    Run run(fmu, model, experiment, results);
    return experiment.modelExchange ? run.modelExchange() : run.coSimulation();
}

double stateTime(FmuInstance& fmu, const ModelDescription& model, const Experiment& experiment) {
    ResultRecorder unused({}, "", {});
    Run run(fmu, model, experiment, unused);
    return run.stateTime();
}
