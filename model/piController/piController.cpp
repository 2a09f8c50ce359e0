// piController: a PI controller with a limited output and anti-windup, the
// heater of a room in the heatedRoom system. Its documentation page gives the
// law; in short:
//   error    = setpoint - temperature
//   demand   = gain * (error + integral / resetTime)
//   heatFlow = demand limited to [heatFlowMin, heatFlowMax]
//   der(integral) = error while no limit holds, 0 while one does.
// Which limit holds is the discrete state `limit`. It changes only at events:
// state events located by the two event indicators in Model Exchange, time
// events the step predicts in co-simulation, where the inputs hold over a
// step and a free integral moves the demand along a straight line.
#include "core/component.h"

namespace {

// Positions of the variables in the real vector (their value references).
enum RealIndex : int32_t {
    kTime = 0,
    kSetpoint = 1,     // input
    kTemperature = 2,  // input
    kHeatFlow = 3,     // output
    kIntegral = 4,     // state: the integral of the error
    kIntegralDer = 5,  // der(integral)
    kGain = 6,
    kResetTime = 7,
    kHeatFlowMin = 8,
    kHeatFlowMax = 9,
    kUpperIndicator = 10,  // the event indicators
    kLowerIndicator = 11,
    kRealCount = 12,
};
enum IntegerIndex : int32_t { kLimit = 0, kIntegerCount = 1 };
constexpr int32_t kStates = 1;
constexpr int32_t kIndicators = 2;
constexpr int32_t kInputs = 2;   // setpoint and temperature, without derivatives
constexpr int32_t kOutputs = 1;  // heatFlow, with its estimated derivative

// The values of `limit`.
constexpr int32_t kAtMin = -1, kFree = 0, kAtMax = 1;

// A limit is taken once the demand passes it by this share of the output
// range, and left when the demand is back at it. Without the gap a free
// integral that drives the demand to a limit faster than the held one lets
// it fall back (a large error, a fast plant) would switch at every instant.
constexpr double kBandShare = 1e-3;

// The parameters as the equations use them, taken over while initializing:
// they are fixed afterwards.
struct ModelData {
    double gain;
    double resetTime;
    double heatFlowMin;
    double heatFlowMax;
    double band;  // the gap above the upper and below the lower limit
};

inline ModelData& data(Component* comp) { return *static_cast<ModelData*>(modelData(comp)); }

void takeParameters(Component* comp) {
    ModelData& m = data(comp);
    const double* r = comp->reals;
    m.gain = r[kGain];
    m.resetTime = r[kResetTime];
    // The limits in either order bound the same range.
    const bool ordered = !(r[kHeatFlowMin] > r[kHeatFlowMax]);
    m.heatFlowMin = ordered ? r[kHeatFlowMin] : r[kHeatFlowMax];
    m.heatFlowMax = ordered ? r[kHeatFlowMax] : r[kHeatFlowMin];
    const double range = m.heatFlowMax - m.heatFlowMin;
    m.band = kBandShare * (range > 0 ? range : 1.0);
}

inline double demand(const ModelData& m, double error, double integral) {
    return m.gain * (error + integral / m.resetTime);
}

// The limit that holds after an event at this demand.
int32_t limitAt(const ModelData& m, int32_t limit, double v) {
    // Decided half-way across the gap, so that an event located a little
    // before or after its indicator's zero decides alike.
    const double half = 0.5 * m.band;
    if (limit == kAtMax && v < m.heatFlowMax + half) limit = kFree;
    if (limit == kAtMin && v > m.heatFlowMin - half) limit = kFree;
    if (limit == kFree) {
        if (v > m.heatFlowMax + half) return kAtMax;
        if (v < m.heatFlowMin - half) return kAtMin;
    }
    return limit;
}

// heatFlow and the indicators from inputs u and the integral. The upper
// indicator crosses zero where the demand reaches the upper limit's gap (no
// limit held) or falls back to the limit (it holds); the lower one likewise.
void evaluate(Component* comp, const double* u, double integral) {
    const ModelData& m = data(comp);
    double* r = comp->reals;
    const double v = demand(m, u[0] - u[1], integral);
    r[kHeatFlow] = v > m.heatFlowMax ? m.heatFlowMax : (v < m.heatFlowMin ? m.heatFlowMin : v);
    const int32_t limit = comp->integers[kLimit];
    r[kUpperIndicator] = v - (limit == kAtMax ? m.heatFlowMax : m.heatFlowMax + m.band);
    r[kLowerIndicator] = v - (limit == kAtMin ? m.heatFlowMin : m.heatFlowMin - m.band);
}

inline double integralRate(const Component* comp, const double* u) {
    return comp->integers[kLimit] == kFree ? u[0] - u[1] : 0.0;
}

inline double currentDemand(Component* comp) {
    const double* r = comp->reals;
    return demand(data(comp), r[kSetpoint] - r[kTemperature], r[kIntegral]);
}

// Co-simulation: when the free integral's demand reaches a limit's gap,
// counted from `time` with the inputs as they are; a held limit keeps the
// demand constant until the inputs change, which they do between steps only.
void scheduleLimitEvent(Component* comp, double time) {
    EventInfo& events = comp->eventInfo;
    events.nextEventTimeDefined = 0;
    if (comp->integers[kLimit] != kFree) return;
    const ModelData& m = data(comp);
    const double* r = comp->reals;
    const double error = r[kSetpoint] - r[kTemperature];
    const double slope = m.gain * error / m.resetTime;
    double target;
    if (slope > 0) {
        target = m.heatFlowMax + m.band;
    } else if (slope < 0) {
        target = m.heatFlowMin - m.band;
    } else {
        return;  // also for a NaN
    }
    const double at = time + (target - demand(m, error, r[kIntegral])) / slope;
    if (!(at > time)) return;
    events.nextEventTimeDefined = 1;
    events.nextEventTime = at;
}

inline void setIndices(Component* comp) {
    comp->stateIndex = kIntegral;
    comp->derivativeIndex = kIntegralDer;
    comp->workIndex = kRealCount;  // Euler uses no workspace
    comp->eventIndicatorIndex = kUpperIndicator;
}

}  // namespace

extern const size_t kModelDataSize = sizeof(ModelData);

int localInstantiate(Component* comp) {
    comp->solverIndex = 0;  // Euler: exact for the integral of an error held over the step
    comp->firstInputVr = kSetpoint;
    comp->firstOutputVr = kHeatFlow;
    return localAllocate(comp, kRealCount, kIntegerCount, 0, 0, kStates, kIndicators, 0, kOutputs) != 0 ? -1 : 0;
}

void localInitialize(Component* comp) {
    setIndices(comp);
    double* r = comp->reals;
    r[kSetpoint] = 21.0;  // 1 K above the temperature: alone, the FMU ramps up to its upper limit
    r[kTemperature] = 20.0;
    r[kIntegral] = 0.0;
    r[kGain] = 4.0;
    r[kResetTime] = 1.0;
    r[kHeatFlowMin] = -5.0;
    r[kHeatFlowMax] = 10.0;
    comp->integers[kLimit] = kFree;
    takeParameters(comp);
}

void localExitInitialization(Component* comp) {
    takeParameters(comp);
    comp->integers[kLimit] = limitAt(data(comp), kFree, currentDemand(comp));
    double* r = comp->reals;
    evaluate(comp, &r[kSetpoint], r[kIntegral]);
    r[kIntegralDer] = integralRate(comp, &r[kSetpoint]);
}

void localFree(Component*) {}

void localGetDerivatives(Component* comp) {
    double* r = comp->reals;
    double v[kInputs];
    r[kIntegralDer] = integralRate(comp, inputsAt(comp, r[kTime], v));
}

void program_the_first_event(Component* comp) { comp->eventInfo.nextEventTimeDefined = 0; }

void UpdateEvent(Component* comp, double* time) {
    double* r = comp->reals;
    r[kTime] = *time;
    comp->integers[kLimit] = limitAt(data(comp), comp->integers[kLimit], currentDemand(comp));
    // The indicators change with the limit: the host reads them next.
    evaluate(comp, &r[kSetpoint], r[kIntegral]);
    if (comp->fmuType == kCoSimulation) {
        scheduleLimitEvent(comp, *time);
    } else {
        comp->eventInfo.nextEventTimeDefined = 0;
    }
}

void F2_meshpoint(Component*) {}

void UpdateIO(Component* comp, double* time) {
    double* r = comp->reals;
    if (comp->state == StateInitializationMode) {
        // The outputs follow inputs and parameters while they are being set.
        takeParameters(comp);
        comp->integers[kLimit] = limitAt(data(comp), kFree, currentDemand(comp));
    }
    double v[kInputs];
    evaluate(comp, inputsAt(comp, *time, v), r[kIntegral]);
}

void UpdateIODer(Component* comp, double* time, double*, double* xd) {
    double v[kInputs];
    xd[0] = integralRate(comp, inputsAt(comp, *time, v));
}

// At the start of a co-simulation step the inputs are new: a limit that no
// longer holds, or one that now does, is an event at once; otherwise the
// step lands where the integral takes a limit.
void Save_outputs(Component* comp, double time) {
    saveOutputs(comp, time);
    if (comp->fmuType != kCoSimulation) return;
    const int32_t limit = comp->integers[kLimit];
    if (limitAt(data(comp), limit, currentDemand(comp)) != limit) {
        comp->eventInfo.nextEventTimeDefined = 1;
        comp->eventInfo.nextEventTime = time;
    } else {
        scheduleLimitEvent(comp, time);
    }
}

void Compute_output_derivatives(Component* comp, double time) { estimateOutputDerivatives(comp, time); }
