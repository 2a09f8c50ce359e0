// The model of testGain and testGain3: y1 = k1·u1 + c, y2 = k2·u2,
// sum = y1 + y2 (direct feedthrough, computed whenever read), and x, the
// integral of sum with the inputs held over each step (no feedthrough).
//   Float64 (Real): u1 0, u2 1, k1 2, k2 3, c 4, y1 5, y2 6, sum 7, x 8, time 9
#ifndef FMU_TESTS_SIMULATOR_FMUS_GAIN_MODEL_H
#define FMU_TESTS_SIMULATOR_FMUS_GAIN_MODEL_H

#include <cstddef>

namespace gain {

// Everything an FMU state holds.
struct Values {
    double time = 0;
    double u1 = 0, u2 = 0, k1 = 1, k2 = 1, c = 0, x = 0;
};

// The value of reference vr; false for none.
inline bool read(const Values& v, unsigned vr, double* value) {
    const double y1 = v.k1 * v.u1 + v.c;
    const double y2 = v.k2 * v.u2;
    const double all[] = {v.u1, v.u2, v.k1, v.k2, v.c, y1, y2, y1 + y2, v.x, v.time};
    if (vr >= sizeof all / sizeof all[0]) return false;
    *value = all[vr];
    return true;
}

// The variable of reference vr that a host may set: the inputs always, the
// parameters only before the steps; nullptr for any other.
inline double* settable(Values& v, unsigned vr, bool stepping) {
    double* all[] = {&v.u1, &v.u2, &v.k1, &v.k2, &v.c};
    return vr < (stepping ? 2u : 5u) ? all[vr] : nullptr;
}

inline void step(Values& v, double h) {
    double sum = 0;
    read(v, 7, &sum);
    v.x += h * sum;
    v.time += h;
}

// The parameters' start values.
inline void resetParameters(Values& v) {
    v.k1 = 1;
    v.k2 = 1;
    v.c = 0;
}

}  // namespace gain

#endif
