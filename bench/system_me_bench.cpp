// Systems in Model Exchange: the simulator's run of a system of connected
// FMUs under one integrator, against the same system flattened by hand into
// one right-hand side that makes the same FMI calls, in the same run, per
// output point. A benchmark, not a test: it prints a table and judges
// nothing but the target it names (the system's run within 1.5 times the
// hand-written one).
//
// The systems: simpleThermal held at a setpoint by a proportional
// controller (testGainMe: heatFlow = sum = k1 * temperature + c), and a
// chain of 25 such pairs, each room also heated by its neighbour's
// temperature (the controller's second input, gain k2), so that every
// evaluation passes values along the whole chain in dependency order. Each
// controller also integrates its sum, a state of its own.
// Then heatedRoom.ssp, the example system, where the build packs it: its
// controller's limit switches and its setpoint's steps are events of both
// sides. Both sides integrate with CVODE at the same tolerance and read the
// outputs by its interpolation at every output point.
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/files/archive.h"
#include "simulator/files/input.h"
#include "simulator/files/results.h"
#include "simulator/master/integrated.h"
#include "simulator/model/failure.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/run/integrator.h"
#include "simulator/system/plan.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStop = 1000;
constexpr double kInterval = 0.01;  // 10^5 output points
constexpr double kTolerance = 1e-6;
// With kSetpoint this becomes the controller's parameters k1 = -2 and c = 2 * 20 = 40, so a room
// at 10 degC gets -2 * 10 + 40 = 20 W, and a room at 20 degC gets nothing.
constexpr double kGain = 2;         // W/K
constexpr double kSetpoint = 20;    // degC
// Gain k2 of the second input. The first pair has no room before it and gets 0 instead.
constexpr double kNeighbour = 0.5;  // W/K from the room before

// Reads in chunks of 64 KiB until fread returns 0, in binary mode because it also reads FMU
// archives and a shared library. An empty file gives an empty string; a file that cannot be opened
// throws.
std::string readAll(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure("cannot read " + path);
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

// Replaces the file if it exists. A short write throws like a failed open.
void writeAll(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        throw Failure("cannot write " + path);
    std::fclose(file);
}

// Packs the test FMU from its library and model description.
void packGain(const std::string& path) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) throw Failure("cannot create " + path);
    // zip_source_buffer is told not to take ownership (last argument 0) and libzip reads the bytes
    // only when zip_close writes the archive, so they must outlive the loop below. Being static
    // they do, and the two files are read once however often this is called.
    static const std::string description = readAll(GAIN_ME_XML);
    static const std::string library = readAll(GAIN_ME_SO);
    // The names are the paths an FMU must have inside its archive. The open lambda of handRun
    // looks for the library under the same binaries/linux64 directory, by the model identifier.
    for (const auto& [name, bytes] :
         {std::pair{"modelDescription.xml", &description}, std::pair{"binaries/linux64/testGainMe.so", &library}}) {
        zip_source_t* source = zip_source_buffer(zip, bytes->data(), bytes->size(), 0);
        if (source == nullptr || zip_file_add(zip, name, source, ZIP_FL_OVERWRITE) < 0)
            throw Failure("cannot pack " + path);
    }
    // The archive reaches the disk only here, so errors of reading the sources or writing the file
    // show up in this result.
    if (zip_close(zip) != 0) throw Failure("cannot write " + path);
}

// std::to_string writes six decimals: 0.5 becomes 0.500000. The values used here survive that
// exactly; one with more digits would be rounded in the SSD but not in handRun, which sets the
// doubles themselves, and the two runs would then solve different systems.
std::string real(const std::string& name, double value) {
    return "<ssv:Parameter name=\"" + name + "\"><ssv:Real value=\"" + std::to_string(value) + "\"/></ssv:Parameter>";
}

// Wraps the concatenated results of real() in a parameter set written inline in the component, so
// that no separate parameter file is needed.
std::string bound(const std::string& parameters) {
    return "<ssd:ParameterBindings><ssd:ParameterBinding><ssd:ParameterValues><ssv:ParameterSet version=\"1.0\" "
           "name=\"p\"><ssv:Parameters>" +
           parameters +
           "</ssv:Parameters></ssv:ParameterSet></ssd:ParameterValues></ssd:ParameterBinding>"
           "</ssd:ParameterBindings>";
}

// Names an element at both ends, so it can only join two components, not a connector of the root
// system.
std::string link(const std::string& from, const std::string& fromConnector, const std::string& to,
                 const std::string& toConnector) {
    return "<ssd:Connection startElement=\"" + from + "\" startConnector=\"" + fromConnector + "\" endElement=\"" + to +
           "\" endConnector=\"" + toConnector + "\"/>";
}

// Spreads the rooms over 10 to 16 degC: room 0 starts at 10, room 6 at 16, room 7 at 10 again and
// room 24 at 13. The SSD and handRun both take the value from here, which keeps their starting
// points equal.
double initialTemperature(size_t i) { return 10.0 + static_cast<double>(i % 7); }

// pairs rooms room0 .. and controllers control0 ..
std::string system(size_t pairs) {
    // Rooms and controllers are added alternately, room0, control0, room1 and so on. handRun lays
    // out its state vector in that order and takes half the number of components as the number of
    // pairs.
    std::string elements, connections;
    for (size_t i = 0; i < pairs; ++i) {
        const std::string n = std::to_string(i);
        elements += "<ssd:Component name=\"room" + n +
                    "\" source=\"simpleThermal.fmu\"><ssd:Connectors><ssd:Connector name=\"u\" kind=\"input\"/>"
                    "<ssd:Connector name=\"y\" kind=\"output\"/></ssd:Connectors>" +
                    bound(real("capacitorInitialTemperature", initialTemperature(i)) + real("heatCapacity", 10)) +
                    "</ssd:Component>";
        // The parameters repeat those handRun sets by hand; a change to one must be made in the
        // other, or the final values drift apart for a reason that has nothing to do with the
        // integration.
        elements += "<ssd:Component name=\"control" + n +
                    "\" source=\"testGainMe.fmu\"><ssd:Connectors><ssd:Connector name=\"u1\" kind=\"input\"/>"
                    "<ssd:Connector name=\"u2\" kind=\"input\"/><ssd:Connector name=\"sum\" kind=\"output\"/>"
                    "</ssd:Connectors>" +
                    bound(real("k1", -kGain) + real("c", kGain * kSetpoint) + real("k2", i > 0 ? kNeighbour : 0)) +
                    "</ssd:Component>";
        // A closed loop within the pair: the temperature goes to the controller and its heat flow
        // comes back to the room. The chain adds only a forward link from the room before, so the
        // pairs can be evaluated in ascending order.
        connections += link("room" + n, "y", "control" + n, "u1") + link("control" + n, "sum", "room" + n, "u");
        if (i > 0) connections += link("room" + std::to_string(i - 1), "y", "control" + n, "u2");
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ssd:SystemStructureDescription xmlns:ssd=\"http://ssp-standard.org/SSP1/SystemStructureDescription\" "
           "xmlns:ssv=\"http://ssp-standard.org/SSP1/SystemStructureParameterValues\" version=\"1.0\" "
           "name=\"rooms\"><ssd:System name=\"Root\"><ssd:Elements>" +
           elements + "</ssd:Elements><ssd:Connections>" + connections +
           "</ssd:Connections></ssd:System></ssd:SystemStructureDescription>\n";
}

// Picks the output y of each component whose name begins with "room", in the order of the plan's
// components. This gives the recorded columns the order of handRun's rows, which main compares by
// position.
std::vector<ssp::Endpoint> rooms(const ssp::Plan& plan) {
    std::vector<ssp::Endpoint> recorded;
    for (size_t c = 0; c < plan.components.size(); ++c) {
        if (plan.components[c].name.rfind("room", 0) != 0) continue;
        ssp::Endpoint endpoint;
        endpoint.component = c;
        // An endpoint refers to a variable by its index. find returns a pointer into the model's
        // variables, so its distance from the first element is that index; the room's model must
        // therefore have a variable y.
        endpoint.variable =
            static_cast<size_t>(plan.components[c].model.find("y") - plan.components[c].model.variables.data());
        recorded.push_back(endpoint);
    }
    return recorded;
}

// Times the call of simulateIntegratedSystem alone: the schedules, the endpoints and the recorder
// are made before the clock starts. The final row goes to last, with the time in its first
// element.
double systemRun(const ssp::Plan& plan, std::vector<double>* last) {
    ssp::IntegratedExperiment experiment;
    experiment.system.grid = TimeGrid(0, kStop, kInterval);
    experiment.system.relativeTolerance = kTolerance;
    experiment.system.schedule = ssp::makeSchedule(plan, ssp::MasterAlgorithm::GaussSeidel);
    experiment.system.recorded = rooms(plan);
    experiment.schedule = ssp::makeIntegratedSchedule(plan, {});
    // The columns all carry the name y, since only their number and order matter for the
    // comparison.
    ResultRecorder results(std::vector<std::string>(experiment.system.recorded.size(), "y"), "", {});
    const Clock::time_point start = Clock::now();
    ssp::simulateIntegratedSystem(plan, experiment, results);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *last = results.lastRow();
    return seconds;
}

// The same system by hand: each room's and controller's calls written out
// in the order the connections need, the states in the system's order.
// skipRepeat: as the system's run does, the states and connections are not
// set again at the point where CVODE has just looked at the indicators.
double handRun(const ssp::Plan& plan, std::vector<double>* last, bool skipRepeat) {
    // The clock starts before the FMUs are opened and stops after they are freed, so loading and
    // initialization count here. The plan has already unpacked them. Spread over about 10^5 output
    // points, the start-up weighs little.
    const Clock::time_point start = Clock::now();
    // Holds because system() writes one room and one controller for each pair and nothing else.
    const size_t pairs = plan.components.size() / 2;
    struct Pair {
        std::unique_ptr<FmuInstance> room, control;
        std::vector<uint32_t> y, u, u1, u2, sum;  // one reference each, kept from call to call
    };
    std::vector<Pair> chain(pairs);
    const auto open = [&](const std::string& name) {
        const ssp::PlanComponent& component = *plan.component(name);
        const std::string library = "binaries/linux64/" + component.model.modelExchange.modelIdentifier + ".so";
        std::unique_ptr<FmuInstance> fmu =
            openFmu(component.unpackedDir + "/" + library, library, component.model, false, false, stderr, name);
        fmu->instantiate(true, component.unpackedDir);
        fmu->setupExperiment(false, 0, 0, true, kStop);
        return fmu;
    };
    const auto ref = [&](const std::string& name, const char* variable) {
        return plan.component(name)->model.find(variable)->valueReference;
    };
    // Builds new vectors at every call, which is fine for the parameters at start-up. The
    // evaluation below uses the reference vectors in Pair and shared buffers instead, to keep
    // allocations out of the measured loop.
    const auto set = [](FmuInstance& fmu, uint32_t vr, double value) {
        Values values;
        values.floats.push_back(value);
        fmu.setValues(VariableType::Float64, {vr}, values);
    };
    // Parameters are set between instantiation and Initialization Mode, so that the initial states
    // computed from them, such as the room's starting temperature, take them into account.
    for (size_t i = 0; i < pairs; ++i) {
        const std::string n = std::to_string(i);
        Pair& pair = chain[i];
        pair.room = open("room" + n);
        pair.control = open("control" + n);
        pair.y = {ref("room" + n, "y")};
        pair.u = {ref("room" + n, "u")};
        pair.u1 = {ref("control" + n, "u1")};
        pair.u2 = {ref("control" + n, "u2")};
        pair.sum = {ref("control" + n, "sum")};
        set(*pair.room, ref("room" + n, "capacitorInitialTemperature"), initialTemperature(i));
        set(*pair.room, ref("room" + n, "heatCapacity"), 10);
        set(*pair.control, ref("control" + n, "k1"), -kGain);
        set(*pair.control, ref("control" + n, "c"), kGain * kSetpoint);
        set(*pair.control, ref("control" + n, "k2"), i > 0 ? kNeighbour : 0);
        // Takes each FMU on its own from initialization through one discrete update to
        // Continuous-Time Mode, where states may be set and derivatives read. No connected value
        // is passed yet; the first evaluate call does that.
        for (FmuInstance* fmu : {pair.room.get(), pair.control.get()}) {
            fmu->enterInitializationMode(false, 0, 0, true, kStop);
            fmu->exitInitializationMode();
            fmu->updateDiscreteStates();
            fmu->enterContinuousTimeMode();
        }
    }
    // The states in the system's order: room0, control0, room1, ...
    std::vector<double> x(2 * pairs), nominals(2 * pairs, 1.0);
    // Each FMU has one state here. Pair 1, for example, fills x[2] from its room and x[3] from its
    // controller, and evaluate and the derivatives use the same offsets.
    for (size_t i = 0; i < pairs; ++i) {
        chain[i].room->getContinuousStates(&x[2 * i], 1);
        chain[i].room->getNominalsOfContinuousStates(&nominals[2 * i], 1);
        chain[i].control->getContinuousStates(&x[2 * i + 1], 1);
        chain[i].control->getNominalsOfContinuousStates(&nominals[2 * i + 1], 1);
    }
    // Buffers shared by the lambdas below. The resize gives in its one element, so that later
    // calls only assign to it.
    Values in, out;
    in.floats.resize(1);
    // The temperatures of the evaluation under way. They are kept because pair i needs y[i - 1]
    // after out has been overwritten by other reads.
    std::vector<double> y(pairs);
    // Sets the states, then passes the values along the chain: y -> u1, the
    // previous y -> u2, sum -> u.
    double lastTime = -1;
    // Empty until the first evaluation. The test in evaluate compares the time first, and -1
    // equals no time of a run that starts at 0, so the empty vector is not read.
    std::vector<double> lastStates;
    const auto evaluate = [&](double t, const double* state) {
        // The comparison is exact on purpose: only the very same point may be skipped, because the
        // FMUs then still hold its states and inputs. The slightest difference in time or state
        // sets everything again.
        if (skipRepeat && t == lastTime && std::equal(state, state + 2 * pairs, lastStates.begin())) return;
        lastTime = t;
        lastStates.assign(state, state + 2 * pairs);
        // All states are set before any value is passed, so the outputs read below belong to the
        // point t.
        for (size_t i = 0; i < pairs; ++i) {
            chain[i].room->setTime(t);
            chain[i].room->setContinuousStates(state + 2 * i, 1);
            chain[i].control->setTime(t);
            chain[i].control->setContinuousStates(state + 2 * i + 1, 1);
        }
        // The order follows the dependencies. With rooms at 10 and 11 degC, controller 0 gives -2
        // * 10 + 40 = 20 W, then controller 1 gives -2 * 11 + 40 + 0.5 * 10 = 23 W. Reading sum
        // before u1 and u2 are set would return the heat flow of an earlier point.
        for (size_t i = 0; i < pairs; ++i) {
            Pair& pair = chain[i];
            pair.room->getValues(VariableType::Float64, pair.y, 1, out);
            y[i] = out.floats[0];
            in.floats[0] = y[i];
            pair.control->setValues(VariableType::Float64, pair.u1, in);
            // The first controller's u2 is left unset; its gain k2 is 0.
            if (i > 0) {
                in.floats[0] = y[i - 1];
                pair.control->setValues(VariableType::Float64, pair.u2, in);
            }
            pair.control->getValues(VariableType::Float64, pair.sum, 1, out);
            in.floats[0] = out.floats[0];
            pair.room->setValues(VariableType::Float64, pair.u, in);
        }
    };
    OdeSystem ode;
    ode.states = 2 * pairs;
    // The states and connections must be in place first, since the room's derivative depends on
    // the heat flow it is given. The last argument marks the start of a segment and is ignored: no
    // input of the chain steps.
    ode.derivatives = [&](double t, const double* state, double* dx, bool) {
        evaluate(t, state);
        for (size_t i = 0; i < pairs; ++i) {
            chain[i].room->getDerivatives(dx + 2 * i, 1);
            chain[i].control->getDerivatives(dx + 2 * i + 1, 1);
        }
    };
    // testGainMe declares an event indicator, watched as the system run watches it.
    ode.indicators = pairs;
    // With skipRepeat, a call at the point of the preceding evaluation costs only the reading of
    // the indicators, as evaluate returns at once. Without it, the whole chain is passed through
    // again.
    ode.eventIndicators = [&](double t, const double* state, double* z, bool) {
        evaluate(t, state);
        for (size_t i = 0; i < pairs; ++i) chain[i].control->getEventIndicators(z + i, 1);
    };
    // The callbacks hold references to the chain and the buffers above. The integrator is declared
    // after them and so is destroyed before them.
    std::unique_ptr<Integrator> integrator = makeCvodeIntegrator(ode, kTolerance);
    integrator->reset(0, x, nominals);
    ResultRecorder results(std::vector<std::string>(pairs, "y"), "", {});
    std::vector<double> row(pairs + 1);
    const TimeGrid grid(0, kStop, kInterval);
    // Reads the temperatures from the FMUs themselves, so evaluate must have been called for the
    // same t before; otherwise the row would mix time t with the outputs of another point.
    const auto record = [&](double t) {
        row[0] = t;
        for (size_t i = 0; i < pairs; ++i) {
            chain[i].room->getValues(VariableType::Float64, chain[i].y, 1, out);
            row[i + 1] = out.floats[0];
        }
        results.record(row);
    };
    // Passes the connected values for the first time, before the row at time 0 is read.
    evaluate(0, x.data());
    record(0);
    for (uint64_t k = 1; k <= grid.steps(); ++k) {
        bool event = false;
        const double t = integrator->advance(grid.time(k), grid.stop(), x, &event);
        // CVODE steps past an output point and interpolates back to it, so the FMUs are left at
        // some other point it looked at. Setting them to the interpolated x makes the outputs
        // recorded below those of t.
        evaluate(t, x.data());
        // testGainMe asks for the call after every step (simpleThermal does not).
        bool terminate = false;
        for (Pair& pair : chain) pair.control->completedIntegratorStep(&terminate);
        record(t);
    }
    for (Pair& pair : chain)
        for (FmuInstance* fmu : {pair.room.get(), pair.control.get()}) {
            fmu->terminate();
            fmu->freeInstance();
        }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *last = results.lastRow();
    return seconds;
}

#ifdef HEATED_ROOM_SSP
// heatedRoom.ssp, the example system: piController and simpleThermal with
// the setpoint profile on the root input, output every 1e-4 s.
constexpr double kRoomStop = 12;
// 12 / 1e-4 gives 120000 steps, so 120001 output points; events write rows beyond these.
constexpr double kRoomInterval = 1e-4;

// What one run leaves for the comparison in main: the final row (time, temperature, heat flow) and
// the counts that show whether both sides met the same events.
struct RoomRun {
    std::vector<double> last;
    size_t rows = 0;
    size_t events = 0;  // times with a row on both sides
};

// Counts the rows and the times that have two.
class RowCounter {
public:
    // Compares with the row just before, exactly, since both rows of an event are written with the
    // same t. Times 0, 0.1, 0.1, 0.2 count as four rows and one event. The first row has no
    // predecessor and is only counted.
    void add(const std::vector<double>& row) {
        if (rows_ > 0 && row[0] == lastTime_) ++events_;
        lastTime_ = row[0];
        ++rows_;
    }
    size_t rows_ = 0;
    size_t events_ = 0;
    double lastTime_ = -1;
};

double heatedRoomSystem(const ssp::Plan& plan, const InputTable& setpoint, RoomRun* out) {
    ssp::IntegratedExperiment experiment;
    experiment.system.grid = TimeGrid(0, kRoomStop, kRoomInterval);
    experiment.system.relativeTolerance = kTolerance;
    experiment.system.schedule = ssp::makeSchedule(plan, ssp::MasterAlgorithm::GaussSeidel);
    experiment.schedule = ssp::makeIntegratedSchedule(plan, {});
    experiment.system.inputs = &setpoint;
    // Joins column 0 of the setpoint table to the root connector "setpoint", given by its index in
    // rootConnectors.
    experiment.system.inputColumns = {
        {0, static_cast<size_t>(plan.rootConnector("setpoint") - plan.rootConnectors.data())}};
    // Recorded at the root connectors, in the order of the recorder's names. main relies on it:
    // element 1 of the final row is the temperature, element 2 the heat flow.
    for (const char* name : {"temperature", "heatFlow"}) {
        ssp::Endpoint endpoint;
        endpoint.root = true;
        endpoint.connector = static_cast<size_t>(plan.rootConnector(name) - plan.rootConnectors.data());
        experiment.system.recorded.push_back(endpoint);
    }
    ResultRecorder results({"temperature", "heatFlow"}, "", {});
    // Must precede the run, because the rows are counted from the kept ones afterwards, outside
    // the measured time.
    results.keepRows();
    const Clock::time_point start = Clock::now();
    ssp::simulateIntegratedSystem(plan, experiment, results);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RowCounter counter;
    for (const std::vector<double>& row : results.keptRows()) counter.add(row);
    out->last = results.lastRow();
    out->rows = counter.rows_;
    out->events = counter.events_;
    return seconds;
}

// The same by hand: the room's temperature into the controller, its heat
// flow into the room, the setpoint set at every evaluation; the controller's
// limit switches and the setpoint's steps as events of both, with a row on
// each side; the indicators looked at by CVODE, and the point it has just
// looked at not evaluated again.
double heatedRoomByHand(const ssp::Plan& plan, const InputTable& setpoint, RoomRun* out) {
    const Clock::time_point start = Clock::now();
    const auto open = [&](const std::string& name) {
        const ssp::PlanComponent& component = *plan.component(name);
        const std::string library = "binaries/linux64/" + component.model.modelExchange.modelIdentifier + ".so";
        std::unique_ptr<FmuInstance> fmu =
            openFmu(component.unpackedDir + "/" + library, library, component.model, false, false, stderr, name);
        fmu->instantiate(true, component.unpackedDir);
        fmu->setupExperiment(false, 0, 0, true, kRoomStop);
        // Unlike the chain's FMUs, these stay in Initialization Mode when open returns, so that
        // the connected values can be exchanged before they leave it.
        fmu->enterInitializationMode(false, 0, 0, true, kRoomStop);
        return fmu;
    };
    const auto refs = [&](const std::string& component, const char* variable) {
        return std::vector<uint32_t>{plan.component(component)->model.find(variable)->valueReference};
    };
    std::unique_ptr<FmuInstance> controller = open("controller");
    std::unique_ptr<FmuInstance> room = open("room");
    const std::vector<uint32_t> setpointRef = refs("controller", "setpoint"),
                                temperatureRef = refs("controller", "temperature"),
                                heatFlowRef = refs("controller", "heatFlow"), uRef = refs("room", "u"),
                                yRef = refs("room", "y");
    // Only the controller's indicators are watched; z in eventIndicators has room for exactly
    // these.
    const size_t nz = plan.component("controller")->model.numberOfEventIndicators;
    Values in, out1;
    in.floats.resize(1);
    // Written by exchange and read by record: a row holds whatever the latest exchange left here,
    // which is why the order of the two matters throughout the loop below.
    double heatFlow = 0, temperature = 0;
    // Every connection once: setpoint, temperature, heat flow.
    const auto exchange = [&](double t, InputTable::Side side) {
        // At a time where the setpoint steps, side chooses between the value the step leaves and
        // the one it reaches. Elsewhere both sides give the same interpolated value.
        in.floats[0] = setpoint.valueAt(0, t, Interpolation::Linear, side);
        controller->setValues(VariableType::Float64, setpointRef, in);
        room->getValues(VariableType::Float64, yRef, 1, out1);
        temperature = out1.floats[0];
        in.floats[0] = temperature;
        controller->setValues(VariableType::Float64, temperatureRef, in);
        // Read only once both inputs are set, because the controller's output depends on them
        // directly. The room's temperature could be read earlier, as it follows from the room's
        // state alone.
        controller->getValues(VariableType::Float64, heatFlowRef, 1, out1);
        heatFlow = out1.floats[0];
        in.floats[0] = heatFlow;
        room->setValues(VariableType::Float64, uRef, in);
    };
    exchange(0, InputTable::Side::After);
    // Comes after the exchange, so that both FMUs finish their initialization with connected
    // inputs.
    controller->exitInitializationMode();
    room->exitInitializationMode();
    ResultRecorder results({"temperature", "heatFlow"}, "", {});
    RowCounter counter;
    std::vector<double> row(3);
    const auto record = [&](double t) {
        row[0] = t;
        row[1] = temperature;
        row[2] = heatFlow;
        results.record(row);
        counter.add(row);
    };
    // Infinity stands for no time event announced, so that taking the minimum with the grid's end
    // leaves the latter.
    double nextTimeEvent = std::numeric_limits<double>::infinity();
    const auto iterate = [&](double t) {
        // Called with both FMUs in Event Mode. An update of one may change what the other
        // receives, so values are exchanged before every round, until neither asks for another.
        // Each round overwrites nextTimeEvent, and the last one's stands.
        for (bool again = true; again;) {
            exchange(t, InputTable::Side::After);
            const DiscreteStates a = controller->updateDiscreteStates();
            const DiscreteStates b = room->updateDiscreteStates();
            nextTimeEvent = std::min(a.nextEventTimeDefined ? a.nextEventTime : INFINITY,
                                     b.nextEventTimeDefined ? b.nextEventTime : INFINITY);
            again = a.needUpdate || b.needUpdate;
        }
        // The last update may itself have changed an output. This exchange passes it on and
        // refreshes the values that the row after the event records.
        exchange(t, InputTable::Side::After);
        controller->enterContinuousTimeMode();
        room->enterContinuousTimeMode();
    };
    std::vector<double> x(2), nominals(2);
    // The controller's state comes first and the room's second, the reverse of the chain above.
    // Called after every event iteration, since an event may change states and nominals.
    const auto readStates = [&] {
        controller->getContinuousStates(&x[0], 1);
        room->getContinuousStates(&x[1], 1);
        controller->getNominalsOfContinuousStates(&nominals[0], 1);
        room->getNominalsOfContinuousStates(&nominals[1], 1);
    };
    // A row before the initial event iteration only where it changes a value, as the system's run writes.
    exchange(0, InputTable::Side::After);
    // Kept aside because iterate overwrites both variables with the values after the event.
    const double temperatureBefore = temperature, heatFlowBefore = heatFlow;
    iterate(0);
    readStates();
    if (temperature != temperatureBefore || heatFlow != heatFlowBefore) {
        row[0] = 0;
        row[1] = temperatureBefore;
        row[2] = heatFlowBefore;
        results.record(row);
        counter.add(row);
    }
    record(0);
    double lastTime = -1;
    // Part of the test for a repeated point: at a setpoint step the same time and states need a
    // different input on each side.
    bool lastSide = false;
    std::vector<double> lastStates(2);
    const auto evaluate = [&](double t, const double* state, bool atSegmentStart) {
        if (t == lastTime && atSegmentStart == lastSide && std::equal(state, state + 2, lastStates.begin())) return;
        lastTime = t;
        lastSide = atSegmentStart;
        lastStates.assign(state, state + 2);
        controller->setTime(t);
        controller->setContinuousStates(state, 1);
        room->setTime(t);
        room->setContinuousStates(state + 1, 1);
        // The start of a segment sees the setpoint after a step, and later points the one before
        // it. A segment ending at a step is thus integrated up to the end with the old value.
        exchange(t, atSegmentStart ? InputTable::Side::After : InputTable::Side::Before);
    };
    OdeSystem ode;
    ode.states = 2;
    ode.indicators = nz;
    ode.derivatives = [&](double t, const double* state, double* dx, bool atSegmentStart) {
        evaluate(t, state, atSegmentStart);
        controller->getDerivatives(dx, 1);
        room->getDerivatives(dx + 1, 1);
    };
    ode.eventIndicators = [&](double t, const double* state, double* z, bool atSegmentStart) {
        evaluate(t, state, atSegmentStart);
        controller->getEventIndicators(z, nz);
    };
    std::unique_ptr<Integrator> integrator = makeCvodeIntegrator(ode, kTolerance);
    integrator->reset(0, x, nominals);
    const TimeGrid grid(0, kRoomStop, kRoomInterval);
    double t = 0;
    // k moves on only when t has reached its output point. With a setpoint step at 1.00005, the
    // target 1.0001 is first cut short at 1.00005, the event is handled there, and the next pass
    // aims at 1.0001 again.
    for (uint64_t k = 1; k <= grid.steps();) {
        const double target = grid.time(k);
        // The earliest of the grid's end, the announced time event and the setpoint's next
        // breakpoint. The right-hand side may change there, so the integrator must not step across
        // it.
        double stop = std::min(grid.stop(), nextTimeEvent);
        const std::optional<double> breakpoint = setpoint.nextBreakpoint(t);
        if (breakpoint && *breakpoint < stop) stop = *breakpoint;
        bool stateEvent = false;
        t = integrator->advance(std::min(target, stop), stop, x, &stateEvent);
        // Uses the side before a step, so that a row written now shows the values before the
        // event.
        evaluate(t, x.data(), false);
        const bool atStop = t >= stop;
        // A breakpoint is an event only if the value jumps. Where just the slope changes, both
        // sides are equal and the integrator's restart below is enough.
        const bool stepped = atStop && breakpoint && t >= *breakpoint &&
                             setpoint.valueAt(0, t, Interpolation::Linear, InputTable::Side::Before) !=
                                 setpoint.valueAt(0, t, Interpolation::Linear, InputTable::Side::After);
        if (stateEvent || (atStop && t >= nextTimeEvent) || stepped) {
            // Must come before iterate, whose exchanges replace the values of this row.
            record(t);
            controller->enterEventMode();
            room->enterEventMode();
            iterate(t);
            readStates();
            // The integrator's history belongs to the system before the event, so it starts anew
            // from the states just read.
            integrator->reset(t, x, nominals);
            // An event can change discrete values while time and states stay the same. Forgetting
            // the last point forces the next evaluation to set everything again.
            lastTime = -1;
            record(t);
        } else {
            // A change of slope alone: the integration restarts from the same states, with no
            // Event Mode and no second row.
            if (atStop && breakpoint && t >= *breakpoint) integrator->reset(t, x, nominals);
            // A stop between two output points writes nothing unless it is an event.
            if (t >= target) record(t);
        }
        // Also applies after an event that falls on the output point, whose two rows already stand
        // for it.
        if (t >= target) ++k;
    }
    for (FmuInstance* fmu : {controller.get(), room.get()}) {
        fmu->terminate();
        fmu->freeInstance();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out->last = results.lastRow();
    out->rows = counter.rows_;
    out->events = counter.events_;
    return seconds;
}

#endif

}  // namespace

// Runs the two generated systems and, where it is built in, heatedRoom.ssp. A missed target is
// only printed: the exit code is 1 for an exception and 0 otherwise.
int main() {
    try {
        TempDir dir("system-me-bench-");
        // The FMUs go beside the generated SSDs, which name them as sources without a directory.
        writeAll(dir.path() + "/simpleThermal.fmu", readAll(FMU_ARCHIVE));
        packGain(dir.path() + "/testGainMe.fmu");
        std::printf("Model Exchange systems, CVODE at %g, %g s at %g s output interval (%zu points); best of 3\n",
                    kTolerance, kStop, kInterval, static_cast<size_t>(kStop / kInterval) + 1);
        std::printf("%-26s %11s %11s %8s %15s %8s\n", "system", "system", "by hand", "ratio", "by hand, skip", "ratio");
        std::printf("%-26s %11s %11s %8s %15s %8s\n", "", "us/point", "us/point", "", "us/point", "");
        bool within = true;
        for (size_t pairs : {size_t{1}, size_t{25}}) {
            const std::string ssd = dir.path() + "/rooms" + std::to_string(pairs) + ".ssd";
            writeAll(ssd, system(pairs));
            // Read once and outside the timing; all runs of this system share the plan and its
            // unpacked FMUs.
            const ssp::Plan plan = ssp::readPlan(ssd);
            // Index 0 is the system's run, 1 the hand-written loop that sets every point again, 2
            // the one that skips repeated points. The large start value gives way to the first
            // measurement.
            double best[3] = {1e300, 1e300, 1e300};
            std::vector<double> rows[3];
            for (int repeat = 0; repeat < 3; ++repeat) {
                best[0] = std::min(best[0], systemRun(plan, &rows[0]));
                best[1] = std::min(best[1], handRun(plan, &rows[1], false));
                best[2] = std::min(best[2], handRun(plan, &rows[2], true));
            }
            // The largest difference of either hand-written run's final temperatures from the
            // system's, starting at element 1 because element 0 is the time. It is printed, not
            // judged.
            double deviation = 0;
            for (int run = 1; run < 3; ++run)
                for (size_t i = 1; i < rows[0].size() && i < rows[run].size(); ++i)
                    deviation = std::max(deviation, std::fabs(rows[0][i] - rows[run][i]));
            // 1000 / 0.01 + 1 = 100001 points, so a run of 0.25 s prints as 2.50 us per point.
            const double points = kStop / kInterval + 1;
            // Against the better of the two hand-written runs.
            const double ratio = best[0] / std::min(best[1], best[2]);
            within = within && ratio <= 1.5;
            const std::string name = pairs == 1 ? "a room and its controller" : "a chain of 25 pairs";
            std::printf("%-26s %11.2f %11.2f %8.2f %15.2f %8.2f   (final values differ by %.1e)\n", name.c_str(),
                        best[0] / points * 1e6, best[1] / points * 1e6, best[0] / best[1], best[2] / points * 1e6,
                        best[0] / best[2], deviation);
        }
#ifdef HEATED_ROOM_SSP
        {
            const ssp::Plan plan = ssp::readPlan(HEATED_ROOM_SSP);
            const InputTable setpoint = InputTable::read(HEATED_ROOM_SETPOINT);
            RoomRun runs[2];
            double best[2] = {1e300, 1e300};
            for (int repeat = 0; repeat < 3; ++repeat) {
                best[0] = std::min(best[0], heatedRoomSystem(plan, setpoint, &runs[0]));
                best[1] = std::min(best[1], heatedRoomByHand(plan, setpoint, &runs[1]));
            }
            // Both sides are divided by the number of output points; the additional rows at events
            // are not counted in it.
            const double points = kRoomStop / kRoomInterval + 1;
            const double ratio = best[0] / best[1];
            within = within && ratio <= 1.5;
            // The first hand-written column and its ratio stay blank, since heatedRoomByHand
            // exists only in the form that skips repeated points.
            std::printf(
                "%-26s %11.2f %11s %8s %15.2f %8.2f   (%zu and %zu rows, %zu and %zu events, final values "
                "differ by %.1e)\n",
                "heatedRoom, 1e-4 s to 12 s", best[0] / points * 1e6, "", "", best[1] / points * 1e6, ratio,
                runs[0].rows, runs[1].rows, runs[0].events, runs[1].events,
                std::max(std::fabs(runs[0].last[1] - runs[1].last[1]), std::fabs(runs[0].last[2] - runs[1].last[2])));
        }
#endif
        std::printf("target: the system's run within 1.5 times the better hand-written one: %s\n",
                    within ? "met" : "MISSED");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system_me_bench: %s\n", e.what());
        return 1;
    }
}
