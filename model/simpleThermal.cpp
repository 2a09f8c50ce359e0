// simpleThermal: a lumped thermal capacitor, der(x) = u / heatCapacity, y = x.
// Generated-model layers: model data, block functions, parameter transfer, and
// the hooks through which the frame drives the model.
#include "core/component.h"

// Process-wide values that outside readers may watch. Stores are relaxed
// atomics so that instances stepped on different threads do not race.
extern "C" {
FMU_EXPORT double sim_t = 0.0;
FMU_EXPORT int32_t cold_restart = 0;
}

namespace {

// The model's own names for them, bound to these definitions whatever else
// the host has loaded.
FMU_OWN_NAME(double, simTime, sim_t);
FMU_OWN_NAME(int32_t, coldRestart, cold_restart);

// Positions of the variables in the real vector (their value references).
enum RealIndex : int32_t {
    kTime = 0,
    kHeatFlow = 1,        // u, input
    kTemperatureOut = 2,  // y, output
    kTemperature = 3,     // x, state
    kTemperatureDer = 4,  // der(x)
    kCapacitorInitialTemperature = 5,
    kHeatCapacity = 6,
    kRealCount = 7,
};
constexpr int32_t kInputs = 1;   // u, with a derivative
constexpr int32_t kOutputs = 1;  // y, with a derivative

// Parameters (bp_) and block outputs (bout_, named after the block path with
// each slash written as 47), kept per instance.
struct ModelData {
    double bp_capacitorInitialTemperature;
    double bp_heatCapacity;
    double bout_5_1_simpleThermal_Integral47Constant47FromBase_;
    double bout_8_1_simpleThermal_Gain47Constant47MatrixExpression;
    double bout_6_1_simpleThermal_Gain47Product;
};

inline ModelData& data(Component* comp) { return *static_cast<ModelData*>(modelData(comp)); }

inline void setSimTime(double t) { relaxedStore(simTime, t); }

// Block functions: state x, derivative xd, input u, output y.

void instantiate_(ModelData& m, double* x, double*, double*, double*) {
    x[0] = 0.0;
    m.bout_5_1_simpleThermal_Integral47Constant47FromBase_ = 0.0;
    m.bout_8_1_simpleThermal_Gain47Constant47MatrixExpression = 0.0;
    m.bout_6_1_simpleThermal_Gain47Product = 0.0;
}

void updateOutput_m1_(ModelData& m, double*, double*, double* u, double* y) {
    m.bout_5_1_simpleThermal_Integral47Constant47FromBase_ = m.bp_capacitorInitialTemperature;
    y[0] = m.bout_5_1_simpleThermal_Integral47Constant47FromBase_;
    m.bout_8_1_simpleThermal_Gain47Constant47MatrixExpression = 1.0 / m.bp_heatCapacity;
    m.bout_6_1_simpleThermal_Gain47Product = m.bout_8_1_simpleThermal_Gain47Constant47MatrixExpression * u[0];
}

void reinitialize_m1_(ModelData& m, double* x, double*, double*, double*) {
    // Once a reinitialisation has moved a state, the flag stays set.
    if (relaxedLoad(coldRestart) == 0 && x[0] != m.bout_5_1_simpleThermal_Integral47Constant47FromBase_) {
        relaxedStore(coldRestart, 1);
    }
    x[0] = m.bout_5_1_simpleThermal_Integral47Constant47FromBase_;
}

// The output as initialization will leave it: the integral's initial value.
// Only y moves; the state, its derivative and the block outputs keep what they
// hold until fmi2ExitInitializationMode initialises the blocks.
inline void initialOutput_m1_(ModelData& m, double*, double*, double*, double* y) {
    y[0] = m.bp_capacitorInitialTemperature;
}

void initialize(ModelData& m, double* x, double* xd, double* u, double* y) {
    updateOutput_m1_(m, x, xd, u, y);
    reinitialize_m1_(m, x, xd, u, y);
}

inline void updateOutput_0_(ModelData& m, double* x, double*, double* u, double* y) {
    y[0] = x[0];
    m.bout_6_1_simpleThermal_Gain47Product = m.bout_8_1_simpleThermal_Gain47Constant47MatrixExpression * u[0];
}

inline void updateDerivative_0_(ModelData& m, double*, double* xd, double*, double*) {
    xd[0] = m.bout_6_1_simpleThermal_Gain47Product;
}

// Parameter transfer between the real vector and the parameter values.

inline void setopars(ModelData& m, const double* a, const double* b) {
    m.bp_capacitorInitialTemperature = *a;
    m.bp_heatCapacity = *b;
}

void initopars(Component* comp) {
    comp->reals[kCapacitorInitialTemperature] = 20.0;
    comp->reals[kHeatCapacity] = 1.0;
    const double a = comp->reals[kCapacitorInitialTemperature];
    const double b = comp->reals[kHeatCapacity];
    setopars(data(comp), &a, &b);
}

inline void changeopars(Component* comp) {
    const double a = comp->reals[kCapacitorInitialTemperature];
    const double b = comp->reals[kHeatCapacity];
    setopars(data(comp), &a, &b);
}

inline void setIndices(Component* comp) {
    comp->stateIndex = kTemperature;
    comp->derivativeIndex = kTemperatureDer;
    comp->workIndex = kCapacitorInitialTemperature;
}

}  // namespace

extern const size_t kModelDataSize = sizeof(ModelData);

int localInstantiate(Component* comp) {
    comp->solverIndex = 0;  // Euler_Explicit: needs no workspace
    comp->firstInputVr = kHeatFlow;
    comp->firstOutputVr = kTemperatureOut;
    if (localAllocate(comp, kRealCount, 0, 0, 0, 1, 0, kInputs, kOutputs) != 0) return -1;
    return 0;
}

void localInitialize(Component* comp) {
    setIndices(comp);
    double* r = comp->reals;
    setSimTime(r[kTime]);
    instantiate_(data(comp), &r[kTemperature], &r[kTemperatureDer], &r[kHeatFlow], &r[kTemperatureOut]);
    initopars(comp);
}

void localExitInitialization(Component* comp) {
    setIndices(comp);
    double* r = comp->reals;
    setSimTime(r[kTime]);
    initialize(data(comp), &r[kTemperature], &r[kTemperatureDer], &r[kHeatFlow], &r[kTemperatureOut]);
    // der(x) is a calculated initial unknown: it must hold its value as soon as
    // initialization ends, not only after the first derivative evaluation.
    updateDerivative_0_(data(comp), &r[kTemperature], &r[kTemperatureDer], &r[kHeatFlow], &r[kTemperatureOut]);
}

void localFree(Component*) {}

void localGetDerivatives(Component* comp) {
    double* r = comp->reals;
    setSimTime(r[kTime]);
    updateDerivative_0_(data(comp), &r[kTemperature], &r[kTemperatureDer], &r[kHeatFlow], &r[kTemperatureOut]);
}

// The derivative hook under the name hosts of this model call.
extern "C" FMU_EXPORT void GetDerivatives(Component* comp);
extern "C" void GetDerivatives(Component* comp) { localGetDerivatives(comp); }

void program_the_first_event(Component*) {}

void UpdateEvent(Component* comp, double* time) {
    comp->reals[kTime] = *time;
    setSimTime(comp->reals[kTime]);
    changeopars(comp);
}

void F2_meshpoint(Component*) {}

void UpdateIO(Component* comp, double* time) {
    setSimTime(*time);
    if (comp->state == StateInitializationMode) {
        // Blocks are initialised at exit; here the parameters move, and y, an
        // initial unknown, takes the value that exit will give it.
        changeopars(comp);
        double* r = comp->reals;
        initialOutput_m1_(data(comp), &r[kTemperature], &r[kTemperatureDer], &r[kHeatFlow], &r[kTemperatureOut]);
        return;
    }
    double* r = comp->reals;
    double v[kInputs];
    updateOutput_0_(data(comp), &r[kTemperature], &r[kTemperatureDer], inputsAt(comp, *time, v), &r[kTemperatureOut]);
}

void UpdateIODer(Component* comp, double* time, double* x, double* xd) {
    double* r = comp->reals;
    setSimTime(r[kTime]);  // the time base, not the stage time
    ModelData& m = data(comp);
    double v[kInputs];
    double* u = inputsAt(comp, *time, v);
    updateOutput_0_(m, x, xd, u, &r[kTemperatureOut]);
    updateDerivative_0_(m, x, xd, u, &r[kTemperatureOut]);
}

void Save_outputs(Component* comp, double time) { saveOutputs(comp, time); }

void Compute_output_derivatives(Component* comp, double time) { estimateOutputDerivatives(comp, time); }
