#include "simulator/master/master.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "simulator/master/kinsol.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/value_batch.h"

namespace ssp {

namespace {

const ScalarVariable& variableOf(const Plan& plan, const Endpoint& endpoint) {
    return plan.components[endpoint.component].model.variables[endpoint.variable];
}

}  // namespace

std::vector<std::unique_ptr<FmuInstance>> loadComponents(const Plan& plan, bool loggingOn, bool traceCalls,
                                                         FILE* logSink) {
    std::vector<std::unique_ptr<FmuInstance>> fmus;
    for (const PlanComponent& component : plan.components) {
        const std::string platform = component.fmiVersion >= 3 ? "x86_64-linux" : "linux64";
        const std::string libraryName =
            "binaries/" + platform + "/" + component.model.coSimulation.modelIdentifier + ".so";
        struct stat info;
        if (::stat((component.unpackedDir + "/" + libraryName).c_str(), &info) != 0)
            throw Failure(component.name + ": " + component.fmuPath + " has no binary for " + platform + ": " +
                          libraryName);
        try {
            fmus.push_back(openFmu(component.unpackedDir + "/" + libraryName, libraryName, component.model, loggingOn,
                                   traceCalls, logSink, component.name));
        } catch (const UsageError&) {
            throw;
        } catch (const Failure& e) {
            throw Failure(component.name + ": " + e.what());
        }
    }
    return fmus;
}

std::string stateRefusal(const PlanComponent& component, bool modelExchange) {
    // FMI 3.0 spells the flags with a capital S.
    const bool three = component.fmiVersion >= 3;
    const FmuInterface& interface = modelExchange ? component.model.modelExchange : component.model.coSimulation;
    for (const auto& [flag, name] :
         {std::pair{interface.canGetAndSetFMUstate, three ? "canGetAndSetFMUState" : "canGetAndSetFMUstate"},
          std::pair{interface.canSerializeFMUstate, three ? "canSerializeFMUState" : "canSerializeFMUstate"}})
        if (!flag) {
            std::string refusal = component.name + " cannot serialize its state: " + component.fmuPath +
                                  " does not declare " + name + "=\"true\" in its <";
            refusal += modelExchange ? "ModelExchange>" : "CoSimulation>";
            return refusal;
        }
    return "";
}

void saveComponentStates(const Plan& plan, const std::vector<FmuInstance*>& fmus, double time, SystemState& state) {
    state = SystemState();
    state.system = plan.systemName;
    state.time = time;
    for (size_t c = 0; c < plan.components.size(); ++c) {
        const PlanComponent& component = plan.components[c];
        SystemState::Component part;
        part.name = component.name;
        part.token = component.model.guid;
        try {
            part.state = fmus[c]->serializeState();
        } catch (const UsageError&) {
            throw;
        } catch (const Failure& e) {
            throw Failure(component.name + ": " + e.what());
        }
        state.components.push_back(std::move(part));
    }
}

void restoreComponentStates(const Plan& plan, const std::vector<FmuInstance*>& fmus, const SystemState& state,
                            const std::string& source) {
    if (state.system != plan.systemName)
        throw Failure("the state in " + source + " is of the system '" + state.system + "', not '" + plan.systemName +
                      "'");
    if (state.components.size() != plan.components.size())
        throw Failure("the state in " + source + " holds " + std::to_string(state.components.size()) +
                      " components, the system " + std::to_string(plan.components.size()));
    for (size_t c = 0; c < plan.components.size(); ++c) {
        const SystemState::Component& part = state.components[c];
        const PlanComponent& component = plan.components[c];
        if (part.name != component.name || part.token != component.model.guid)
            throw Failure("the state in " + source + " holds the component '" + part.name + "' (" + part.token +
                          ") where the system has '" + component.name + "' (" + component.model.guid + ")");
    }
    for (size_t c = 0; c < plan.components.size(); ++c) {
        try {
            fmus[c]->restoreState(state.components[c].state);
        } catch (const Failure& e) {
            throw Failure(plan.components[c].name + " refuses its state in " + source + ": " + e.what());
        }
    }
}

VariableType endpointType(const Plan& plan, const Endpoint& endpoint) {
    return endpoint.root ? plan.rootConnectors[endpoint.connector].type : variableOf(plan, endpoint).type;
}

ScalarVariable endpointVariable(const Plan& plan, const Endpoint& endpoint) {
    if (!endpoint.root) {
        ScalarVariable variable = variableOf(plan, endpoint);
        variable.name = plan.nameOf(endpoint);
        return variable;
    }
    const RootConnector& connector = plan.rootConnectors[endpoint.connector];
    ScalarVariable variable;
    variable.name = connector.name;
    variable.type = connector.type;
    variable.causality = kindName(connector.kind);
    variable.variability = isFloat(connector.type) ? "continuous" : "discrete";
    variable.unit = connector.unit;
    // The unit of what it connects to, where the SSD gives none.
    for (const PlanConnection& connection : plan.connections) {
        if (!variable.unit.empty()) break;
        if (connection.source.root && connection.source.connector == endpoint.connector && !connection.target.root)
            variable.unit = variableOf(plan, connection.target).unit;
        else if (connection.target.root && connection.target.connector == endpoint.connector && !connection.source.root)
            variable.unit = variableOf(plan, connection.source).unit;
    }
    return variable;
}

void appendConverted(const Conversion& conversion, VariableType from, const Values& in, VariableType to, Values& out) {
    const size_t n = in.count(from);
    for (size_t i = 0; i < n; ++i) {
        if (isFloat(to)) {
            const double value = conversion.apply(isFloat(from) ? in.floats[i] : valueAsDouble(from, in, i));
            out.floats.push_back(to == VariableType::Float32 ? static_cast<double>(static_cast<float>(value)) : value);
        } else if (isSignedInteger(to) || isUnsignedInteger(to)) {
            const int64_t value = isSignedInteger(from)     ? in.integers[i]
                                  : isUnsignedInteger(from) ? static_cast<int64_t>(in.unsignedIntegers[i])
                                                            : std::llround(valueAsDouble(from, in, i));
            const int64_t mapped = conversion.apply(value);
            if (isSignedInteger(to))
                out.integers.push_back(mapped);
            else
                out.unsignedIntegers.push_back(static_cast<uint64_t>(mapped));
        } else if (to == VariableType::Boolean) {
            const bool value = from == VariableType::Boolean ? in.booleans[i] != 0 : valueAsDouble(from, in, i) != 0;
            out.booleans.push_back(conversion.apply(value) ? 1 : 0);
        } else if (to == VariableType::String) {
            out.strings.push_back(from == VariableType::String ? in.strings[i] : std::string());
        } else if (to == VariableType::Binary) {
            out.binaries.push_back(from == VariableType::Binary ? in.binaries[i] : std::string());
        }
    }
}

namespace {

constexpr size_t kTypes = kValueTypes;

// What the master holds of one value it reads or feeds: an FMU variable
// read after its component's steps, or a root connector.
struct Slot {
    Endpoint endpoint;
    VariableType type = VariableType::Float64;
    size_t size = 1;
    Values values;
    bool known = false;  // a root connector without a value leaves its targets at their own
};

// What a unit reads of one type in one call: the references, the slots they
// fill in order, the number of values, the values as read.
struct Reads {
    VariableType type = VariableType::Float64;
    std::vector<uint32_t> refs;
    std::vector<size_t> slots;
    size_t count = 0;
    Values values;
};

// A unit's inputs of one target type, set in one call: their references and
// what feeds each, worked out once so that a step looks nothing up.
struct InputGroup {
    struct Feed {
        size_t source;  // slot
        const Conversion* conversion;
        bool floats;  // float to float: converted here, without appendConverted's dispatch
        // Its linear conversion, copied beside it for the float path.
        bool linear;
        double factor, offset;
    };
    VariableType type = VariableType::Float64;
    std::vector<uint32_t> refs;
    std::vector<Feed> feeds;
    Values values;
    // Every feed one float into one float: each step overwrites values.floats in place.
    bool scalarFloats = false;
};

class SystemRun {
public:
    SystemRun(const Plan& plan, const SystemExperiment& experiment, ResultRecorder& results,
              const std::vector<std::unique_ptr<FmuInstance>>* loaded)
        : plan_(plan), experiment_(experiment), schedule_(experiment.schedule), results_(results), loaded_(loaded) {}

    ~SystemRun() {
        for (Unit& unit : units_) {
            if (unit.fmu == nullptr) continue;
            try {
                if (unit.saved != nullptr) unit.fmu->freeState(unit.saved);
                // A loaded library outlives the run: a run that failed frees its instance here.
                if (!unit.owned) unit.fmu->freeInstance();
            } catch (const Failure&) {
            }
        }
    }

    RunEnd run() {
        if (!schedule_.refusals.empty()) throw Failure(schedule_.refusals.front());
        for (const std::string& warning : schedule_.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
        open();
        initialize();
        if (experiment_.initialState != nullptr) restore(*experiment_.initialState);
        const TimeGrid& grid = experiment_.grid;
        RunEnd end;
        end.time = grid.start();
        bool going = record(grid.start());
        bool stepsWhole = true;  // every component reached end.time
        for (uint64_t k = 1; going && k <= grid.steps(); ++k) {
            const double from = grid.time(k - 1);
            const double to = grid.time(k);
            std::string why;
            if (!step(from, to, &why)) {
                end.early = true;
                end.reason = why;
                stepsWhole = false;
                break;
            }
            end.time = to;
            going = record(to);
        }
        if (!going) {
            end.early = true;
            end.time = results_.lastRow()[0];
            end.reason = results_.nonFiniteText() + "; stopped there (--stop-on-non-finite)";
        }
        if (experiment_.finalState != nullptr && stepsWhole) save(end.time, *experiment_.finalState);
        for (Unit& unit : units_) {
            on(unit, [&] {
                if (unit.saved != nullptr) unit.fmu->freeState(unit.saved);
                unit.saved = nullptr;
                unit.fmu->terminate();
                unit.fmu->freeInstance();
            });
        }
        // The count is the host's, over every FMI 2.0 instance: it stands once all are freed.
        size_t leaked = 0;
        for (const Unit& unit : units_) leaked = unit.fmu->fmiVersion() == 2 ? unit.fmu->leakedBlocks() : leaked;
        if (leaked > 0)
            std::fprintf(stderr, "warning: the FMUs left %zu blocks allocated after fmi2FreeInstance\n", leaked);
        return end;
    }

private:
    struct Unit {
        const PlanComponent* component = nullptr;
        FmuInstance* fmu = nullptr;  // owned, or one of the loaded
        std::unique_ptr<FmuInstance> owned;
        std::vector<size_t> slots;   // read after each step
        std::vector<size_t> inputs;  // connections set before each step
        FmuInstance::State saved = nullptr;
        bool variableStep = false;
        // The reads, one call for each type read, in the order of the types.
        std::vector<Reads> reads;
        // One float type read, one value a slot, each slot already holding
        // one: every step overwrites them in place. Set with the inputs' binding.
        bool scalarFloatReads = false;
        // The inputs set before each step, bound at the first step: one call
        // per target type, in the order of the types.
        std::vector<InputGroup> inputGroups;
        bool inputsBound = false;
    };

    // Runs f on the unit; a failure names the component.
    template <typename F>
    void on(Unit& unit, F f) {
        try {
            f();
        } catch (const UsageError&) {
            throw;
        } catch (const Failure& e) {
            named(unit, e);
        }
    }

    [[noreturn]] [[gnu::noinline]] static void named(const Unit& unit, const Failure& e) {
        throw Failure(unit.component->name + ": " + e.what());
    }

    size_t slotOf(const Endpoint& endpoint) {
        const std::pair<size_t, size_t> key =
            endpoint.root ? std::pair{SIZE_MAX, endpoint.connector} : std::pair{endpoint.component, endpoint.variable};
        const auto found = slotIndex_.find(key);
        if (found != slotIndex_.end()) return found->second;
        Slot slot;
        slot.endpoint = endpoint;
        slot.type = endpointType(plan_, endpoint);
        if (!endpoint.root) slot.size = variableOf(plan_, endpoint).size;
        slots_.push_back(std::move(slot));
        slotIndex_[key] = slots_.size() - 1;
        if (!endpoint.root) units_[endpoint.component].slots.push_back(slots_.size() - 1);
        return slots_.size() - 1;
    }

    void open() {
        units_.resize(plan_.components.size());
        std::vector<std::unique_ptr<FmuInstance>> owned;
        if (loaded_ == nullptr)
            owned = loadComponents(plan_, experiment_.loggingOn, experiment_.traceCalls, experiment_.logSink);
        for (size_t c = 0; c < plan_.components.size(); ++c) {
            const PlanComponent& component = plan_.components[c];
            Unit& unit = units_[c];
            unit.component = &component;
            unit.variableStep = component.model.coSimulation.canHandleVariableCommunicationStepSize;
            unit.owned = loaded_ == nullptr ? std::move(owned[c]) : nullptr;
            unit.fmu = loaded_ == nullptr ? unit.owned.get() : (*loaded_)[c].get();
        }
        // Every value that moves: sources, root targets, recorded variables.
        connectionSource_.resize(plan_.connections.size());
        for (size_t k = 0; k < plan_.connections.size(); ++k) {
            const PlanConnection& connection = plan_.connections[k];
            connectionSource_[k] = slotOf(connection.source);
            if (connection.target.root) slotOf(connection.target);
            if (!connection.target.root && setWhileStepping(plan_, connection))
                units_[connection.target.component].inputs.push_back(k);
        }
        for (const Endpoint& endpoint : experiment_.recorded) recordedSlots_.push_back(slotOf(endpoint));
        for (size_t k = 0; k < plan_.connections.size(); ++k)
            if (plan_.connections[k].target.root) {
                const size_t s = slotOf(plan_.connections[k].target);
                const size_t source = connectionSource_[k];
                rootOutputs_.push_back({k, s, source, isFloat(slots_[s].type) && isFloat(slots_[source].type)});
            }
        for (const auto& [column, connector] : experiment_.inputColumns) {
            Endpoint endpoint;
            endpoint.root = true;
            endpoint.connector = connector;
            rootInputs_.push_back({column, slotOf(endpoint), 0});
        }
        for (const RootConnector& connector : plan_.rootConnectors) {
            Endpoint endpoint;
            endpoint.root = true;
            endpoint.connector = static_cast<size_t>(&connector - plan_.rootConnectors.data());
            const size_t s = slotOf(endpoint);
            if (connector.text) {
                slots_[s].values = connector.value;
                slots_[s].known = true;
            }
        }
        for (const SystemStart& start : experiment_.startValues) {
            if (!start.target.root) continue;
            Slot& slot = slots_[slotOf(start.target)];
            slot.values = start.values;
            slot.known = true;
        }
        for (Unit& unit : units_) {
            for (size_t t = 0; t < kTypes; ++t) {
                Reads reads;
                reads.type = static_cast<VariableType>(t);
                for (size_t s : unit.slots) {
                    if (slots_[s].type != reads.type) continue;
                    reads.refs.push_back(variableOf(plan_, slots_[s].endpoint).valueReference);
                    reads.slots.push_back(s);
                    reads.count += slots_[s].size;
                }
                if (!reads.refs.empty()) unit.reads.push_back(std::move(reads));
            }
        }
        for (size_t i = 0; i < experiment_.recorded.size(); ++i) {
            recordedVariables_.push_back(endpointVariable(plan_, experiment_.recorded[i]));
            recordedKinds_.push_back(cellKind(recordedVariables_.back()));
        }
        interval_ = experiment_.grid.interval();
        row_.resize(recordedSlots_.size() + 1);
        scalarFloatRow_ = true;
        for (size_t i = 0; i < recordedSlots_.size(); ++i)
            scalarFloatRow_ = scalarFloatRow_ && isFloat(slots_[recordedSlots_[i]].type) &&
                              slots_[recordedSlots_[i]].size == 1 && recordedKinds_[i] != CellKind::Text;
    }

    // The root inputs' values at t from the input file.
    void rootInputsAt(double t) {
        for (RootInput& input : rootInputs_) {  // none without an input file
            Slot& slot = slots_[input.slot];
            const bool floats = isFloat(slot.type);
            const double value =
                experiment_.inputs->valueAt(input.column, t, floats ? experiment_.interpolation : Interpolation::Step,
                                            InputTable::Side::After, &input.cursor);
            if (floats) {
                slot.values.floats.assign(
                    1, slot.type == VariableType::Float32 ? static_cast<double>(static_cast<float>(value)) : value);
            } else {
                slot.values.clear();
                number_.floats.assign(1, value);
                appendConverted(Conversion{}, VariableType::Float64, number_, slot.type, slot.values);
            }
            slot.known = true;
        }
    }

    // The value a connection carries, converted to its target's type, into out.
    void carried(size_t k, Values& out) const {
        const PlanConnection& connection = plan_.connections[k];
        const Slot& source = slots_[connectionSource_[k]];
        appendConverted(connection.conversion, source.type, source.values, endpointType(plan_, connection.target), out);
    }

    void setTarget(Unit& unit, size_t k) {
        const ScalarVariable& target = variableOf(plan_, plan_.connections[k].target);
        Values value;
        carried(k, value);
        on(unit, [&] { unit.fmu->setValues(target.type, {target.valueReference}, value); });
    }

    // Reads every value of the unit the master needs.
    void readUnit(Unit& unit) {
        on(unit, [&] { readValues(unit); });
    }

    void readValues(Unit& unit) {
        if (unit.scalarFloatReads) {
            Reads& reads = unit.reads.front();
            unit.fmu->getValues(reads.type, reads.refs, reads.count, reads.values);
            const double* value = reads.values.floats.data();
            for (size_t s : reads.slots) slots_[s].values.floats[0] = *value++;
            return;
        }
        {
            for (Reads& reads : unit.reads) {
                const VariableType type = reads.type;
                unit.fmu->getValues(type, reads.refs, reads.count, reads.values);
                size_t next = 0;
                // A float slot holds floats alone: its values replaced in place.
                if (isFloat(type)) {
                    const double* read = reads.values.floats.data();
                    for (size_t s : reads.slots) {
                        Slot& slot = slots_[s];
                        std::vector<double>& floats = slot.values.floats;
                        if (floats.size() == slot.size)
                            for (size_t i = 0; i < slot.size; ++i) floats[i] = read[next + i];
                        else
                            floats.assign(read + next, read + next + slot.size);
                        slot.known = true;
                        next += slot.size;
                    }
                    continue;
                }
                for (size_t s : reads.slots) {
                    Slot& slot = slots_[s];
                    slot.values.clear();
                    for (size_t i = 0; i < slot.size; ++i) slot.values.append(type, reads.values, next++);
                    slot.known = true;
                }
            }
        }
    }

    // The unit's inputs grouped by target type. Bound after initialization,
    // when every source that will ever have a value has one: a root
    // connector without one leaves its targets at their own for the run.
    void bindInputs(Unit& unit) {
        for (size_t t = 0; t < kTypes; ++t) {
            InputGroup group;
            group.type = static_cast<VariableType>(t);
            for (size_t k : unit.inputs) {
                const PlanConnection& connection = plan_.connections[k];
                const ScalarVariable& target = variableOf(plan_, connection.target);
                const size_t s = connectionSource_[k];
                if (target.type != group.type || !slots_[s].known) continue;
                group.refs.push_back(target.valueReference);
                const Conversion& conversion = connection.conversion;
                group.feeds.push_back({s, &conversion, isFloat(slots_[s].type) && isFloat(target.type),
                                       conversion.form == Conversion::Form::Linear, conversion.factor,
                                       conversion.offset});
            }
            if (group.refs.empty()) continue;
            group.scalarFloats = isFloat(group.type);
            for (const InputGroup::Feed& feed : group.feeds)
                group.scalarFloats = group.scalarFloats && feed.floats && slots_[feed.source].size == 1 &&
                                     slots_[feed.source].values.floats.size() == 1;
            if (group.scalarFloats) group.values.floats.resize(group.feeds.size());
            unit.inputGroups.push_back(std::move(group));
        }
        unit.scalarFloatReads = unit.reads.size() == 1 && isFloat(unit.reads.front().type);
        for (size_t s : unit.slots)
            unit.scalarFloatReads =
                unit.scalarFloatReads && slots_[s].known && slots_[s].size == 1 && slots_[s].values.floats.size() == 1;
        unit.inputsBound = true;
    }

    // Sets the unit's inputs from what their sources hold now.
    void writeInputs(Unit& unit) {
        carryInputs(unit);
        on(unit, [&] { setInputs(unit); });
    }

    void setInputs(Unit& unit) {
        for (const InputGroup& group : unit.inputGroups) unit.fmu->setValues(group.type, group.refs, group.values);
    }

    // The values the unit's inputs take from their sources now, converted.
    [[gnu::always_inline]] inline void carryInputs(Unit& unit) {
        if (!unit.inputsBound) bindInputs(unit);
        for (InputGroup& group : unit.inputGroups) {
            Values& out = group.values;
            if (group.scalarFloats) {
                const bool float32 = group.type == VariableType::Float32;
                double* value = out.floats.data();
                for (const InputGroup::Feed& feed : group.feeds) {
                    const double source = slots_[feed.source].values.floats[0];
                    const double converted = feed.linear ? feed.factor * source + feed.offset : source;
                    *value++ = float32 ? static_cast<double>(static_cast<float>(converted)) : converted;
                }
                continue;
            }
            if (isFloat(group.type))
                out.floats.clear();
            else
                out.clear();
            for (const InputGroup::Feed& feed : group.feeds) {
                const Slot& source = slots_[feed.source];
                if (!feed.floats) {
                    appendConverted(*feed.conversion, source.type, source.values, group.type, out);
                    continue;
                }
                for (const double value : source.values.floats) {
                    const double converted = feed.conversion->apply(value);
                    out.floats.push_back(group.type == VariableType::Float32
                                             ? static_cast<double>(static_cast<float>(converted))
                                             : converted);
                }
            }
        }
    }

    void initialize() {
        const TimeGrid& grid = experiment_.grid;
        const bool checkpointed = experiment_.initialState != nullptr || experiment_.finalState != nullptr;
        for (size_t c = 0; c < units_.size(); ++c) {
            Unit& unit = units_[c];
            const PlanComponent& component = *unit.component;
            ValueBatch phases[3];  // Configuration, BeforeInitialization, DuringInitialization
            for (const PlanBinding& binding : plan_.bindings)
                if (binding.component == c)
                    phases[static_cast<size_t>(binding.phase)].add(component.model.variables[binding.variable],
                                                                   binding.value);
            // A root parameter connector's value reaches the parameters it feeds before initialization.
            for (size_t k = 0; k < plan_.connections.size(); ++k) {
                const PlanConnection& connection = plan_.connections[k];
                if (!connection.source.root || connection.target.root || connection.target.component != c) continue;
                if (!slots_[connectionSource_[k]].known) continue;
                const ScalarVariable& target = component.model.variables[connection.target.variable];
                if (target.causality == "input") continue;  // set during initialization
                Values value;
                carried(k, value);
                phases[target.causality == "structuralParameter" ? 0 : 1].add(target, value);
            }
            for (const SystemStart& start : experiment_.startValues)
                if (!start.target.root && start.target.component == c)
                    phases[static_cast<size_t>(start.phase)].add(component.model.variables[start.target.variable],
                                                                 start.values);
            on(unit, [&] {
                unit.fmu->instantiate(false, component.unpackedDir);
                if (!phases[0].empty()) {
                    unit.fmu->enterConfigurationMode();
                    phases[0].apply(*unit.fmu);
                    unit.fmu->exitConfigurationMode();
                }
                // An FMU may keep its stop time in its state and refuse to step
                // past it, so a run that saves or restores states declares none.
                unit.fmu->setupExperiment(false, 0.0, grid.start(), !checkpointed, grid.stop());
                // After fmi2SetupExperiment, where some FMUs put their parameters back to their start values.
                phases[1].apply(*unit.fmu);
                unit.fmu->enterInitializationMode(false, 0.0, grid.start(), !checkpointed, grid.stop());
                phases[2].apply(*unit.fmu);
            });
        }
        rootInputsAt(grid.start());
        // Values propagate in Initialization Mode, where a read after a set is allowed.
        for (const Schedule::InitialStep& step : schedule_.initialization) {
            if (!step.loop) {
                for (size_t k : step.connections) propagate(k);
                continue;
            }
            solveInitialLoop(step.connections);
        }
        for (Unit& unit : units_) on(unit, [&] { unit.fmu->exitInitializationMode(); });
        for (Unit& unit : units_) readUnit(unit);
    }

    // One connection in Initialization Mode: its source read, its target set.
    void propagate(size_t k) {
        const PlanConnection& connection = plan_.connections[k];
        if (!connection.source.root) readOne(connectionSource_[k]);
        if (connection.target.root || !slots_[connectionSource_[k]].known) return;
        // A root parameter's targets that take no input were set before initialization.
        if (connection.source.root && variableOf(plan_, connection.target).causality != "input") return;
        setTarget(units_[connection.target.component], k);
    }

    void readOne(size_t s) {
        Slot& slot = slots_[s];
        Unit& unit = units_[slot.endpoint.component];
        const ScalarVariable& variable = variableOf(plan_, slot.endpoint);
        on(unit, [&] { unit.fmu->getValues(slot.type, {variable.valueReference}, slot.size, slot.values); });
        slot.known = true;
    }

    std::string namesOf(const std::vector<size_t>& sources) const {
        std::string names;
        for (size_t s : sources) names += (names.empty() ? "" : ", ") + plan_.nameOf(slots_[s].endpoint);
        return names;
    }

    // The distinct sources of the connections, real ones only.
    std::vector<size_t> loopSources(const std::vector<size_t>& connections, const std::string& what) const {
        std::vector<size_t> sources;
        for (size_t k : connections) {
            const size_t s = connectionSource_[k];
            if (!isFloat(slots_[s].type))
                throw Failure(what + " through " + plan_.connections[k].path +
                              " carries values that are not real, which the master cannot solve for");
            if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
        }
        return sources;
    }

    static size_t unknowns(const std::vector<Slot>& slots, const std::vector<size_t>& sources) {
        size_t n = 0;
        for (size_t s : sources) n += slots[s].size;
        return n;
    }

    void gather(const std::vector<size_t>& sources, std::vector<double>& x) const {
        x.clear();
        for (size_t s : sources)
            for (double value : slots_[s].values.floats) x.push_back(std::isfinite(value) ? value : 0.0);
    }

    void scatter(const std::vector<size_t>& sources, const double* x) {
        size_t i = 0;
        for (size_t s : sources) {
            Slot& slot = slots_[s];
            slot.values.floats.assign(x + i, x + i + slot.size);
            slot.known = true;
            i += slot.size;
        }
    }

    // An algebraic loop of Initialization Mode: the loop's sources as the
    // unknowns; an evaluation sets the targets from a guess and reads the sources.
    void solveInitialLoop(const std::vector<size_t>& connections) {
        std::vector<size_t> sources = loopSources(connections, "the algebraic loop of Initialization Mode");
        // The loop's own sources first take the values the FMUs start from.
        for (size_t s : sources) readOne(s);
        std::vector<double> x;
        gather(sources, x);
        const size_t n = x.size();
        LoopSolver solver(n, [&](const double* guess, double* f) {
            scatter(sources, guess);
            for (size_t k : connections) setTarget(units_[plan_.connections[k].target.component], k);
            for (size_t s : sources) readOne(s);
            size_t i = 0;
            for (size_t s : sources)
                for (double value : slots_[s].values.floats) {
                    f[i] = value - guess[i];
                    ++i;
                }
        });
        std::string why;
        if (!solver.solve(x, experiment_.relativeTolerance, &why))
            throw Failure("the algebraic loop of " + namesOf(sources) +
                          " does not converge in Initialization Mode: " + why);
        scatter(sources, x.data());
    }

    bool stepUnit(Unit& unit, double from, double to, std::string* why) {
        double last = to;
        bool done = true;
        on(unit, [&] { done = unit.fmu->doStep(from, stepSize(unit, from, to), &last, &said_); });
        if (!done) *why = terminated(unit, last);
        return done;
    }

    double stepSize(const Unit& unit, double from, double to) const {
        return unit.variableStep ? to - from : interval_;
    }

    std::string terminated(const Unit& unit, double last) const {
        return unit.component->name + " asked to terminate at t = " + shortestNumber(last) + " s (" + said_ + ")";
    }

    // One communication step of every component; false when one asked to end the run.
    bool step(double from, double to, std::string* why) {
        if (schedule_.algorithm == MasterAlgorithm::Jacobi) {
            for (Unit& unit : units_) writeInputs(unit);
            for (Unit& unit : units_)
                if (!stepUnit(unit, from, to, why)) return false;
            for (Unit& unit : units_) readUnit(unit);
            return true;
        }
        size_t next = 0;
        for (const Cycle& cycle : schedule_.cycles) {
            // The components before this cycle, then the cycle.
            const size_t at = static_cast<size_t>(
                std::find(schedule_.order.begin(), schedule_.order.end(), cycle.components.front()) -
                schedule_.order.begin());
            for (; next < at; ++next)
                if (!stepOne(units_[schedule_.order[next]], from, to, why)) return false;
            if (cycle.iterated) {
                if (!stepIterated(cycle, from, to, why)) return false;
            } else {
                for (size_t c : cycle.components)
                    if (!stepOne(units_[c], from, to, why)) return false;
            }
            next += cycle.components.size();
        }
        for (; next < schedule_.order.size(); ++next)
            if (!stepOne(units_[schedule_.order[next]], from, to, why)) return false;
        return true;
    }

    // Inputs set, the step, values read: what writeInputs, stepUnit and
    // readUnit do, in one call, the path of nearly every step.
    // Guarded as on() guards, without its call.
    bool stepOne(Unit& unit, double from, double to, std::string* why) {
        carryInputs(unit);
        double last = to;
        bool done = true;
        try {
            setInputs(unit);
            done = unit.fmu->doStep(from, stepSize(unit, from, to), &last, &said_);
            if (done) readValues(unit);
        } catch (const UsageError&) {
            throw;
        } catch (const Failure& e) {
            named(unit, e);
        }
        if (!done) *why = terminated(unit, last);
        return done;
    }

    // A cycle whose FMUs can save their state: the step repeated from the
    // saved states, the cycle's connection values the unknowns, until the
    // values every component reads are those the others give.
    bool stepIterated(const Cycle& cycle, double from, double to, std::string* why) {
        std::vector<size_t> sources = loopSources(cycle.connections, "the cycle");
        for (size_t c : cycle.components) {
            Unit& unit = units_[c];
            on(unit, [&] { unit.saved = unit.fmu->getState(unit.saved); });
        }
        // Every evaluation starts from the values of the previous point.
        std::vector<std::pair<size_t, Values>> before;
        for (size_t c : cycle.components)
            for (size_t s : units_[c].slots) before.emplace_back(s, slots_[s].values);
        std::vector<double> x;
        gather(sources, x);
        bool terminated = false;
        // One solver per cycle for the whole run, its residual this step's.
        std::unique_ptr<LoopSolver>& solver = cycleSolvers_[&cycle];
        if (!solver)
            solver = std::make_unique<LoopSolver>(x.size(),
                                                  [this](const double* guess, double* f) { cycleResidual_(guess, f); });
        cycleResidual_ = [&](const double* guess, double* f) {
            for (const auto& [s, values] : before) slots_[s].values = values;
            scatter(sources, guess);
            for (size_t c : cycle.components) {
                Unit& unit = units_[c];
                on(unit, [&] { unit.fmu->setState(unit.saved); });
                writeInputs(unit);
            }
            for (size_t c : cycle.components)
                if (!stepUnit(units_[c], from, to, why)) terminated = true;
            if (terminated) throw Terminated();
            for (size_t c : cycle.components) readUnit(units_[c]);
            size_t i = 0;
            for (size_t s : sources)
                for (double value : slots_[s].values.floats) {
                    f[i] = value - guess[i];
                    ++i;
                }
        };
        std::string failure;
        try {
            if (!solver->solve(x, experiment_.relativeTolerance, &failure))
                throw Failure("the cycle " + cycleText(plan_, cycle.components) + " does not converge at t = " +
                              shortestNumber(to) + " s (its values " + namesOf(sources) + "): " + failure);
        } catch (const Terminated&) {
            return false;
        }
        return true;
    }

    struct Terminated {};

    std::vector<FmuInstance*> fmus() const {
        std::vector<FmuInstance*> all;
        for (const Unit& unit : units_) all.push_back(unit.fmu);
        return all;
    }

    // Every component's state and the master's values of its components'
    // variables, at the time every component reached.
    void save(double time, SystemState& state) {
        saveComponentStates(plan_, fmus(), time, state);
        for (const Slot& slot : slots_) {
            if (slot.endpoint.root || !slot.known) continue;
            state.values.push_back({plan_.nameOf(slot.endpoint), slot.type, slot.values});
        }
    }

    // A checkpoint of this system restored: each component's state set
    // after initialization, and the values the master held taken from the
    // file, not read back, so that no value is read after a set before the
    // next step. Only a value the checkpoint lacks (one the saving run did
    // not need) is read, before anything is set.
    void restore(const SystemState& state) {
        const std::string& source = experiment_.initialStateSource;
        restoreComponentStates(plan_, fmus(), state, source);
        std::map<std::string, const SystemState::Value*> saved;
        for (const SystemState::Value& value : state.values) saved[value.name] = &value;
        std::vector<bool> lacking(units_.size(), false);
        for (const Slot& slot : slots_)
            if (!slot.endpoint.root && saved.count(plan_.nameOf(slot.endpoint)) == 0)
                lacking[slot.endpoint.component] = true;
        for (size_t c = 0; c < units_.size(); ++c)
            if (lacking[c]) readUnit(units_[c]);
        for (Slot& slot : slots_) {
            if (slot.endpoint.root) continue;
            const auto found = saved.find(plan_.nameOf(slot.endpoint));
            if (found == saved.end()) continue;
            if (found->second->type != slot.type || found->second->values.count(slot.type) != slot.size)
                throw Failure("the state in " + source + " holds " + found->first + " of another type or size");
            slot.values = found->second->values;
            slot.known = true;
        }
    }

    // One row: the time and the recorded values; false when the recorder asks the run to stop.
    bool record(double t) {
        if (experiment_.watch != nullptr) experiment_.watch->at(t);
        rootInputsAt(t);
        // Root outputs show what their connections carry; one float from one
        // float is converted in place.
        for (const RootOutput& output : rootOutputs_) {
            Slot& slot = slots_[output.slot];
            const Slot& source = slots_[output.source];
            slot.known = source.known;
            if (output.floats && source.values.floats.size() == 1 && slot.values.floats.size() == 1) {
                const double value = plan_.connections[output.connection].conversion.apply(source.values.floats[0]);
                slot.values.floats[0] =
                    slot.type == VariableType::Float32 ? static_cast<double>(static_cast<float>(value)) : value;
                continue;
            }
            slot.values.clear();
            carried(output.connection, slot.values);
        }
        // Every cell of the row written in place, one a recorded value.
        row_[0] = t;
        if (scalarFloatRow_) {
            double* cell = row_.data() + 1;
            for (const size_t s : recordedSlots_) {
                const Slot& slot = slots_[s];
                *cell++ = slot.known && !slot.values.floats.empty() ? slot.values.floats[0]
                                                                    : std::numeric_limits<double>::quiet_NaN();
            }
            return results_.record(row_, cells_);
        }
        size_t cell = 0;
        for (size_t i = 0; i < recordedSlots_.size(); ++i) {
            const Slot& slot = slots_[recordedSlots_[i]];
            const ScalarVariable& variable = recordedVariables_[i];
            if (!slot.known || slot.values.count(slot.type) < slot.size) {
                row_[i + 1] = std::numeric_limits<double>::quiet_NaN();
                if (recordedKinds_[i] == CellKind::Text) {
                    if (cells_.size() <= cell) cells_.emplace_back();
                    cells_[cell++].clear();
                }
                continue;
            }
            switch (recordedKinds_[i]) {
                case CellKind::Number:
                    row_[i + 1] = isFloat(slot.type) ? slot.values.floats[0] : valueAsDouble(slot.type, slot.values, 0);
                    break;
                case CellKind::Float32:
                    row_[i + 1] = slot.values.floats[0];
                    break;
                case CellKind::Text: {
                    double mark = 0;
                    for (size_t j = 0; isFloat(slot.type) && j < slot.size; ++j)
                        if (!std::isfinite(slot.values.floats[j])) {
                            mark = slot.values.floats[j];
                            break;
                        }
                    row_[i + 1] = mark;
                    if (cells_.size() <= cell) cells_.emplace_back();
                    cells_[cell].clear();
                    try {
                        appendCell(cells_[cell], slot.type, variable.isArray(), slot.values, 0, slot.size);
                    } catch (const Failure& e) {
                        throw Failure(variable.name + " at t = " + shortestNumber(t) + " s: " + e.what());
                    }
                    ++cell;
                    break;
                }
            }
        }
        return results_.record(row_, cells_);
    }

    const Plan& plan_;
    const SystemExperiment& experiment_;
    const Schedule& schedule_;
    ResultRecorder& results_;
    const std::vector<std::unique_ptr<FmuInstance>>* loaded_;
    std::vector<Unit> units_;
    std::vector<Slot> slots_;
    std::map<std::pair<size_t, size_t>, size_t> slotIndex_;
    std::vector<size_t> connectionSource_;  // per connection: its source's slot
    std::vector<size_t> recordedSlots_;
    std::vector<ScalarVariable> recordedVariables_;
    std::vector<CellKind> recordedKinds_;
    double interval_ = 0;          // the communication step
    bool scalarFloatRow_ = false;  // every recorded value one float: the row's cells are those floats
    std::vector<double> row_;
    std::vector<std::string> cells_;
    std::map<const Cycle*, std::unique_ptr<LoopSolver>> cycleSolvers_;
    std::function<void(const double*, double*)> cycleResidual_;
    // Why a step ended the run, from doStep: written only by the step that ends it.
    std::string said_;
    // The input file's columns that feed root connectors, each with where its last look-up ended.
    struct RootInput {
        size_t column;
        size_t slot;
        size_t cursor;
    };
    std::vector<RootInput> rootInputs_;
    Values number_;
    // Each root target: its connection, its slot, its source's slot, whether both hold floats.
    struct RootOutput {
        size_t connection, slot, source;
        bool floats;
    };
    std::vector<RootOutput> rootOutputs_;
};

}  // namespace

RunEnd simulateSystem(const Plan& plan, const SystemExperiment& experiment, ResultRecorder& results,
                      const std::vector<std::unique_ptr<FmuInstance>>* loaded) {
    SystemRun run(plan, experiment, results, loaded);
    return run.run();
}

}  // namespace ssp
