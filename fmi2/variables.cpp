// The FMI 2.0 get and set calls: a reference is a plain index into the vector
// of its type (core/values.h).
#include "core/values.h"
#include "fmi2/states.h"

namespace {

// The getters and setters differ only in what they pass on: a state mask, the member that holds
// the vector's length, and lambdas that move and log one element. The shared templates getValues
// and setValues drive those lambdas, where i is the position in the caller's arrays and k the
// index into the instance's vector. The FmuStatus that comes back passes through this cast, which
// keeps the number, so both enums must give equal numbers to equal meanings.
inline fmi2Status result(FmuStatus status) { return static_cast<fmi2Status>(status); }

}  // namespace

// With vr = {5, 2} the first lambda runs with i = 0, k = 5 and i = 1, k = 2, so value[0] receives
// reals[5] and value[1] receives reals[2]. The count nvr is passed twice, once for the references
// and once for the values, because an FMI 2.0 call has a single count for both arrays.
extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(getValues(
        comp, "fmi2GetReal", allowed::kGetVariables, vr, nvr, value, nvr, 0, &Component::nReals,
        [&](size_t i, uint32_t k) { value[i] = comp->reals[k]; },
        [&](size_t i) { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2GetReal: #r%u# = %.16g", vr[i], value[i]); }));
}

// The log lambda reads value[i], not the vector, so it has to run after the copy of the same
// element.
extern "C" fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(getValues(
        comp, "fmi2GetInteger", allowed::kGetVariables, vr, nvr, value, nvr, 0, &Component::nIntegers,
        [&](size_t i, uint32_t k) { value[i] = comp->integers[k]; },
        [&](size_t i) { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2GetInteger: #i%u# = %d", vr[i], value[i]); }));
}

// The stored integer is handed out unchanged, so a host should test it against zero rather than
// compare it with one particular true value.
extern "C" fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(getValues(
        comp, "fmi2GetBoolean", allowed::kGetVariables, vr, nvr, value, nvr, 0, &Component::nBooleans,
        [&](size_t i, uint32_t k) { value[i] = comp->booleans[k]; },
        [&](size_t i) {
            FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2GetBoolean: #b%u# = %s", vr[i], boolText(value[i]));
        }));
}

// Only pointers are written to value. The host does not own the text, and fmi2SetString works on
// the same slots, so text that is needed beyond the next calls should be copied.
extern "C" fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(getValues(
        comp, "fmi2GetString", allowed::kGetVariables, vr, nvr, value, nvr, 0, &Component::nStrings,
        [&](size_t i, uint32_t k) { value[i] = comp->strings[k]; },  // the instance's own text, not a copy
        [&](size_t i) {
            FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2GetString: #s%u# = '%s'", vr[i], shown(value[i]));
        }));
}

// This is the one setter here that refuses an index: reals[0] holds the time. With vr = {3, 0} the
// element with k = 3 is stored, while the one with k = 0 returns an error before anything is
// written; the lambda does not take back what it stored for other elements.
extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(setValues(
        comp, "fmi2SetReal", allowed::kSetReal, vr, nvr, value, nvr, 0, &Component::nReals,
        [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetReal: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, uint32_t k, bool traced) {
            if (k == 0) {  // the time is set only through the experiment, steps and fmi2SetTime
                FMU_LOG(comp, kStatusError, kLogFmiCall, "fmi2SetReal: illegal reference variable for setting.");
                return kStatusError;
            }
            comp->reals[k] = value[i];
            if (traced)
                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(vr[i]), value[i]);
            return kStatusOK;
        }));
}

// The mask is kSetOther, so integers cannot be set in Continuous-Time Mode although reals can. The
// lambda itself has no failing case: checks on state, pointers and range must be done by the time
// it runs.
extern "C" fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2Integer value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(setValues(
        comp, "fmi2SetInteger", allowed::kSetOther, vr, nvr, value, nvr, 0, &Component::nIntegers,
        [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetInteger: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, uint32_t k, bool traced) {
            if (traced)
                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetInteger: #i%d# = %d", static_cast<int>(vr[i]), value[i]);
            comp->integers[k] = value[i];
            return kStatusOK;
        }));
}

// A host that passes 2 leaves 2 in the vector, so code that reads booleans must treat every
// nonzero value as true.
extern "C" fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2Boolean value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(setValues(
        comp, "fmi2SetBoolean", allowed::kSetOther, vr, nvr, value, nvr, 0, &Component::nBooleans,
        [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetBoolean: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, uint32_t k, bool traced) {
            if (traced)
                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetBoolean: #b%d# = %s", static_cast<int>(vr[i]),
                        boolText(value[i]));
            comp->booleans[k] = value[i];  // stored as passed, not normalised
            return kStatusOK;
        }));
}

// The slot's address is passed, not its value, so that storeString can replace the pointer held
// there. Its status is returned as the element's result, which means that, unlike an integer or a
// boolean, a string can fail while it is being stored.
extern "C" fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                    const fmi2String value[]) {
    auto* comp = static_cast<Component*>(c);
    return result(setValues(
        comp, "fmi2SetString", allowed::kSetOther, vr, nvr, value, nvr, 0, &Component::nStrings,
        [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetString: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, uint32_t k, bool traced) {
            if (traced)
                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi2SetString: #s%d# = '%s'", static_cast<int>(vr[i]),
                        shown(value[i]));
            return storeString(comp, "fmi2SetString", &comp->strings[k], value[i], i);
        }));
}
