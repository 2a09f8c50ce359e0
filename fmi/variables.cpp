// Reading and writing variables by value reference. A reference is a plain
// index into the vector of its type; outputs are recomputed lazily.
#include <string.h>

#include "fmi/guard.h"
#include "fmi/outputs.h"

namespace {

// The common body of the four getters. `store(i)` sets value[i] from the
// vector and `trace(i)` writes its log line; `length` names the vector's
// length field. The flags cannot change during a call, so the trace filter is
// tested once and the untraced loop makes no call at all.
template <typename T, typename Store, typename Trace>
inline fmi2Status getValues(Component* comp, const char* name, const fmi2ValueReference vr[], size_t nvr, T value[],
                            int32_t Component::*length, Store store, Trace trace) {
    if (CheckState(comp, name, allowed::kGetVariables)) return fmi2Error;
    if (nvr == 0) return fmi2OK;
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value)) return fmi2Error;
    refreshOutputs(comp);
    const auto count = static_cast<uint32_t>(comp->*length);
    if (!isCategoryLogged(comp, kLogFmiCall)) {
        for (size_t i = 0; i < nvr; ++i) {
            if (CheckReference(comp, name, vr[i], count)) return fmi2Error;
            store(i);
        }
        return fmi2OK;
    }
    for (size_t i = 0; i < nvr; ++i) {
        if (CheckReference(comp, name, vr[i], count)) return fmi2Error;
        store(i);
        trace(i);
    }
    return fmi2OK;
}

// The common body of the four setters. `opening()` writes the call's opening
// line; `element(i, traced)` stores value[i], writes its line when `traced`,
// and returns fmi2OK, or fmi2Error to stop. Nothing is rolled back on a
// failure, and the outputs stay as marked.
template <typename T, typename Opening, typename Element>
inline fmi2Status setValues(Component* comp, const char* name, int32_t allowedStates, const fmi2ValueReference vr[],
                            size_t nvr, const T value[], int32_t Component::*length, Opening opening, Element element) {
    if (CheckState(comp, name, allowedStates)) return fmi2Error;
    if (nvr == 0) return fmi2OK;
    if (CheckPointer(comp, name, "vr[]", vr) || CheckPointer(comp, name, "value[]", value)) return fmi2Error;
    const bool traced = isCategoryLogged(comp, kLogFmiCall);
    if (traced) opening();
    const auto count = static_cast<uint32_t>(comp->*length);
    for (size_t i = 0; i < nvr; ++i) {
        if (CheckReference(comp, name, vr[i], count)) return fmi2Error;
        if (element(i, traced) != fmi2OK) return fmi2Error;
    }
    comp->isDirtyValues = 1;
    return fmi2OK;
}

inline const char* boolText(fmi2Boolean b) { return b ? "true" : "false"; }
// Never hand NULL to a %s conversion.
inline const char* shown(const char* s) { return s != nullptr ? s : "NULL"; }

}  // namespace

extern "C" fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    return getValues(
        comp, "fmi2GetReal", vr, nvr, value, &Component::nReals, [&](size_t i) { value[i] = comp->reals[vr[i]]; },
        [&](size_t i) { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2GetReal: #r%u# = %.16g", vr[i], value[i]); });
}

extern "C" fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    auto* comp = static_cast<Component*>(c);
    return getValues(
        comp, "fmi2GetInteger", vr, nvr, value, &Component::nIntegers,
        [&](size_t i) { value[i] = comp->integers[vr[i]]; },
        [&](size_t i) { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2GetInteger: #i%u# = %d", vr[i], value[i]); });
}

extern "C" fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    auto* comp = static_cast<Component*>(c);
    return getValues(
        comp, "fmi2GetBoolean", vr, nvr, value, &Component::nBooleans,
        [&](size_t i) { value[i] = comp->booleans[vr[i]]; },
        [&](size_t i) { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2GetBoolean: #b%u# = %s", vr[i], boolText(value[i])); });
}

extern "C" fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
    auto* comp = static_cast<Component*>(c);
    return getValues(
        comp, "fmi2GetString", vr, nvr, value, &Component::nStrings,
        [&](size_t i) { value[i] = comp->strings[vr[i]]; },  // the instance's own text, not a copy
        [&](size_t i) { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2GetString: #s%u# = '%s'", vr[i], shown(value[i])); });
}

extern "C" fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    auto* comp = static_cast<Component*>(c);
    return setValues(
        comp, "fmi2SetReal", allowed::kSetReal, vr, nvr, value, &Component::nReals,
        [&] { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetReal: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, bool traced) {
            if (vr[i] == 0) {  // the time is set only through the experiment, steps and fmi2SetTime
                FMU_LOG(comp, fmi2Error, kLogFmiCall, "fmi2SetReal: illegal reference variable for setting.");
                return fmi2Error;
            }
            comp->reals[vr[i]] = value[i];
            if (traced)
                FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(vr[i]), value[i]);
            return fmi2OK;
        });
}

extern "C" fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2Integer value[]) {
    auto* comp = static_cast<Component*>(c);
    return setValues(
        comp, "fmi2SetInteger", allowed::kSetOther, vr, nvr, value, &Component::nIntegers,
        [&] { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetInteger: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, bool traced) {
            if (traced)
                FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetInteger: #i%d# = %d", static_cast<int>(vr[i]), value[i]);
            comp->integers[vr[i]] = value[i];
            return fmi2OK;
        });
}

extern "C" fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2Boolean value[]) {
    auto* comp = static_cast<Component*>(c);
    return setValues(
        comp, "fmi2SetBoolean", allowed::kSetOther, vr, nvr, value, &Component::nBooleans,
        [&] { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetBoolean: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, bool traced) {
            if (traced)
                FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetBoolean: #b%d# = %s", static_cast<int>(vr[i]),
                        boolText(value[i]));
            comp->booleans[vr[i]] = value[i];  // stored as passed, not normalised
            return fmi2OK;
        });
}

extern "C" fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                    const fmi2String value[]) {
    auto* comp = static_cast<Component*>(c);
    return setValues(
        comp, "fmi2SetString", allowed::kSetOther, vr, nvr, value, &Component::nStrings,
        [&] { FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetString: nvr = %d", static_cast<int>(nvr)); },
        [&](size_t i, bool traced) {
            if (traced)
                FMU_LOG(comp, fmi2OK, kLogFmiCall, "fmi2SetString: #s%d# = '%s'", static_cast<int>(vr[i]),
                        shown(value[i]));
            char*& entry = comp->strings[vr[i]];
            if (value[i] == nullptr) {
                if (entry != nullptr) comp->functions->freeMemory(entry);
                entry = nullptr;
                FMU_LOG_IF(comp, kLogError, fmi2Warning, "fmi2SetString: string argument value[%d] = NULL.",
                           static_cast<int>(i));
                return fmi2OK;
            }
            const size_t length = strlen(value[i]);
            // The held text's length stands in for the buffer's capacity.
            if (entry == nullptr || strlen(entry) < length) {
                if (entry != nullptr) comp->functions->freeMemory(entry);
                entry = static_cast<char*>(comp->functions->allocateMemory(length + 1, 1));
                if (entry == nullptr) {
                    comp->state = StateError;
                    FMU_LOG(comp, fmi2Error, kLogError, "fmi2SetString: Out of memory.");
                    return fmi2Error;
                }
            }
            memmove(entry, value[i], length + 1);  // the host may hand back our own text
            return fmi2OK;
        });
}
