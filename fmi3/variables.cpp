// The FMI 3.0 get and set calls. Value references are unique across types:
// the reals keep their indices (as in FMI 2.0), then the integers, the
// booleans and the strings follow one after another (core/values.h). The
// model has no variables of the other types, so every reference to one is
// refused. Booleans are one byte here and ints in the instance: each is
// converted on its way. Every reference of a call is checked before the
// first value moves (fmi3/rules.h): a refused set writes nothing. The
// one-element Float64 calls, a host's per-step calls, check it all in a few
// tests first and take the full path only when one fails.
#include "core/values.h"
#include "fmi3/rules.h"
#include "fmi3/states.h"

namespace {

// The count comes in as a pointer to member, so it is read from the instance only when this runs.
// The Float64 full paths can be handed a null instance, and naming &Component::nReals in their
// arguments touches nothing; passing comp->nReals there would read through it before the state
// check.
inline int references(Component* comp, const char* name, const fmi3ValueReference vr[], size_t nvr, uint32_t base,
                      int32_t Component::*length, bool setting) {
    return checkReferences(comp, name, vr, nvr, base, static_cast<uint32_t>(comp->*length), setting);
}

// The usual call, one untraced value of a state that allows the call: the
// checks of the full path in a few tests, before its reference's own. A call
// that fails one takes the full path, which refuses it with its message.
inline bool isOneUntraced(const Component* comp, int32_t allowedStates, const fmi3ValueReference vr[], size_t nvr,
                          const void* values, size_t nValues) {
    // The order matters: the instance is tested before its state is read, and the state is one bit
    // held against a mask of allowed bits. Callers read vr[0] and comp->nReals right after this in
    // the same && chain, relying on both pointers having been proved non-null here. A logged call
    // is left to the full path, which writes the trace.
    return comp != nullptr && (comp->state & allowedStates) != 0 && nvr == 1 && nValues == 1 && vr != nullptr &&
           values != nullptr && !isCategoryLogged(comp, kLogFmiCall);
}

// The three bases add up the counts of the types before them. With 10 reals, 3 integers and 2
// booleans, the integers have references 10 to 12, the booleans 13 and 14, and the strings start
// at 15. Each base reads the instance, so none may be asked for before the call's state check.
inline uint32_t integerBase(const Component* comp) { return static_cast<uint32_t>(comp->nReals); }
inline uint32_t booleanBase(const Component* comp) {
    return integerBase(comp) + static_cast<uint32_t>(comp->nIntegers);
}
inline uint32_t stringBase(const Component* comp) { return booleanBase(comp) + static_cast<uint32_t>(comp->nBooleans); }

// The calls of the types the model has none of: checked as every call is,
// then the first reference is refused.
template <typename T>
fmi3Status noVariables(fmi3Instance instance, const char* name, int32_t allowedStates, const fmi3ValueReference vr[],
                       size_t nvr, T values, size_t nValues) {
    // One body serves getters and setters alike, because T is whatever pointer the caller has,
    // const or not; this function only passes it on and never reads or writes through it.
    auto* comp = static_cast<Component*>(instance);
    bool done;
    // A nonzero return ends the call here, and done tells which way: true is a finished call with
    // status OK, false an error. The read of vr[0] below relies on this check having ended every
    // call that has no reference to read.
    if (checkValueCall(comp, name, allowedStates, vr, nvr, values, nValues, &done))
        return result(comp, done ? kStatusOK : kStatusError);
    return result(comp, refuse(comp, name, vr[0]));
}

// The full paths of the Float64 calls, out of line, so that the one-element
// path before them saves no registers. Base 0: the state check comes first,
// and a reference is read only after it.
[[gnu::noinline]] fmi3Status getFloat64s(Component* comp, const fmi3ValueReference vr[], size_t nvr,
                                         fmi3Float64 values[], size_t nValues) {
    // The three lambdas are the copy of one value, its trace line and the check of all references.
    // In them i is the position in the host's arrays and k the index in the instance's array; with
    // base 0, k is the value reference itself.
    return result(comp, getValues(
                            comp, "fmi3GetFloat64", allowed3::kGetValues, vr, nvr, values, nValues, 0,
                            &Component::nReals, [&](size_t i, uint32_t k) { values[i] = comp->reals[k]; },
                            [&](size_t i) {
                                // Prints from the host's array, so it must run after the copy has
                                // filled that element.
                                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3GetFloat64: #%u# = %.16g", vr[i], values[i]);
                            },
                            [&] { return references(comp, "fmi3GetFloat64", vr, nvr, 0, &Component::nReals, false); }));
}

[[gnu::noinline]] fmi3Status setFloat64s(Component* comp, const fmi3ValueReference vr[], size_t nvr,
                                         const fmi3Float64 values[], size_t nValues) {
    // The callables are, in order, the trace of the call's size, the store of one value with its
    // status, and the check of all references, here with setting true so that the rules for
    // setting apply.
    return result(comp,
                  setValues(
                      comp, "fmi3SetFloat64", allowed3::kSetFloat, vr, nvr, values, nValues, 0, &Component::nReals,
                      [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetFloat64: nvr = %d", static_cast<int>(nvr)); },
                      [&](size_t i, uint32_t k, bool traced) {
                          // With base 0 an index of 0 is value reference 0. The one-element path
                          // turns that reference away as well, so both tests have to be kept in
                          // step.
                          if (k == 0) {  // the time is set only through the experiment, steps and fmi3SetTime
                              FMU_LOG(comp, kStatusError, kLogError,
                                      "fmi3SetFloat64: illegal reference variable for setting.");
                              return kStatusError;
                          }
                          comp->reals[k] = values[i];
                          if (traced)
                              FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetFloat64: #%u# = %.16g", vr[i], values[i]);
                          return kStatusOK;
                      },
                      [&] { return references(comp, "fmi3SetFloat64", vr, nvr, 0, &Component::nReals, true); }));
}

}  // namespace

extern "C" fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     fmi3Float64 values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    // isOneUntraced has to stand first: it proves the instance and vr non-null before nReals and
    // vr[0] are read.
    if (FMU_LIKELY(isOneUntraced(comp, allowed3::kGetValues, vr, nvr, values, nValues) &&
                   isDeclared(vr[0], 0, static_cast<uint32_t>(comp->nReals)))) {
        // Values set earlier may have left the outputs behind, so they are brought up to date
        // before the read. In Instantiated the start values are returned as they stand, without a
        // refresh.
        if (comp->state != StateInstantiated) refreshOutputs(comp);
        values[0] = comp->reals[vr[0]];
        // Returning directly skips result(), which changes the instance only for an error.
        return fmi3OK;
    }
    // The full path repeats every check from the beginning; nothing has been written to values by
    // then.
    return getFloat64s(comp, vr, nvr, values, nValues);
}

extern "C" fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     const fmi3Float64 values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    // The explicit test for reference 0 is needed beside isSettable, since a library with an empty
    // table of variable kinds checks no kind. The kind rules still matter after the state test:
    // Continuous-Time Mode is in kSetFloat, yet a tunable parameter may not be set in it, so such
    // a call goes on to the full path.
    if (FMU_LIKELY(isOneUntraced(comp, allowed3::kSetFloat, vr, nvr, values, nValues) && vr[0] != 0 &&
                   isDeclared(vr[0], 0, static_cast<uint32_t>(comp->nReals)) && isSettable(comp, vr[0]))) {
        comp->reals[vr[0]] = values[0];
        // Nothing is computed at a set; the flag alone records that the values changed. FMU states
        // carry it, so one taken now is restored with the flag still raised.
        comp->isDirtyValues = 1;
        return fmi3OK;
    }
    return setFloat64s(comp, vr, nvr, values, nValues);
}

extern "C" fmi3Status fmi3GetInt32(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, fmi3Int32 values[],
                                   size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    // The arguments of getValues are evaluated before it runs, and integerBase reads the instance,
    // so the state has to be checked ahead of them. The Float64 calls have the constant base 0 and
    // need no such check.
    if (CheckState(comp, "fmi3GetInt32", allowed3::kGetValues)) return result(comp, kStatusError);
    // With 10 reals and 3 integers, reference 12 is index 2 of the integers, while reference 13 is
    // beyond them and belongs to the next type.
    return result(
        comp, getValues(
                  comp, "fmi3GetInt32", allowed3::kGetValues, vr, nvr, values, nValues, integerBase(comp),
                  &Component::nIntegers, [&](size_t i, uint32_t k) { values[i] = comp->integers[k]; },
                  [&](size_t i) { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3GetInt32: #%u# = %d", vr[i], values[i]); },
                  [&] {
                      return references(comp, "fmi3GetInt32", vr, nvr, integerBase(comp), &Component::nIntegers, false);
                  }));
}

extern "C" fmi3Status fmi3GetBoolean(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     fmi3Boolean values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3GetBoolean", allowed3::kGetValues)) return result(comp, kStatusError);
    // The instance keeps ints, so the comparison with 0 turns any nonzero one into true.
    return result(comp, getValues(
                            comp, "fmi3GetBoolean", allowed3::kGetValues, vr, nvr, values, nValues, booleanBase(comp),
                            &Component::nBooleans, [&](size_t i, uint32_t k) { values[i] = comp->booleans[k] != 0; },
                            [&](size_t i) {
                                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3GetBoolean: #%u# = %s", vr[i],
                                        boolText(values[i]));
                            },
                            [&] {
                                return references(comp, "fmi3GetBoolean", vr, nvr, booleanBase(comp),
                                                  &Component::nBooleans, false);
                            }));
}

extern "C" fmi3Status fmi3GetString(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    fmi3String values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3GetString", allowed3::kGetValues)) return result(comp, kStatusError);
    // The host gets the instance's own pointer, not a copy. Restoring an FMU state releases the
    // strings it replaces, so a host that needs the text for longer has to copy it. A string may
    // also be null in the instance, which is why the trace goes through shown.
    return result(
        comp,
        getValues(
            comp, "fmi3GetString", allowed3::kGetValues, vr, nvr, values, nValues, stringBase(comp),
            &Component::nStrings, [&](size_t i, uint32_t k) { values[i] = comp->strings[k]; },
            [&](size_t i) {
                FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3GetString: #%u# = '%s'", vr[i], shown(values[i]));
            },
            [&] { return references(comp, "fmi3GetString", vr, nvr, stringBase(comp), &Component::nStrings, false); }));
}

extern "C" fmi3Status fmi3SetInt32(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                   const fmi3Int32 values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    // kSetOther leaves out Continuous-Time Mode, so an integer set there is an error, and result
    // then leaves the instance in Terminated.
    if (CheckState(comp, "fmi3SetInt32", allowed3::kSetOther)) return result(comp, kStatusError);
    return result(
        comp,
        setValues(
            comp, "fmi3SetInt32", allowed3::kSetOther, vr, nvr, values, nValues, integerBase(comp),
            &Component::nIntegers,
            [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetInt32: nvr = %d", static_cast<int>(nvr)); },
            [&](size_t i, uint32_t k, bool traced) {
                if (traced) FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetInt32: #%u# = %d", vr[i], values[i]);
                comp->integers[k] = values[i];
                return kStatusOK;
            },
            [&] { return references(comp, "fmi3SetInt32", vr, nvr, integerBase(comp), &Component::nIntegers, true); }));
}

extern "C" fmi3Status fmi3SetBoolean(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                     const fmi3Boolean values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3SetBoolean", allowed3::kSetOther)) return result(comp, kStatusError);
    return result(
        comp,
        setValues(
            comp, "fmi3SetBoolean", allowed3::kSetOther, vr, nvr, values, nValues, booleanBase(comp),
            &Component::nBooleans,
            [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetBoolean: nvr = %d", static_cast<int>(nvr)); },
            [&](size_t i, uint32_t k, bool traced) {
                if (traced)
                    FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetBoolean: #%u# = %s", vr[i], boolText(values[i]));
                // Stores exactly 0 or 1, whatever the host's value converts to.
                comp->booleans[k] = values[i] ? 1 : 0;
                return kStatusOK;
            },
            [&] {
                return references(comp, "fmi3SetBoolean", vr, nvr, booleanBase(comp), &Component::nBooleans, true);
            }));
}

extern "C" fmi3Status fmi3SetString(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    const fmi3String values[], size_t nValues) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3SetString", allowed3::kSetOther)) return result(comp, kStatusError);
    return result(
        comp, setValues(
                  comp, "fmi3SetString", allowed3::kSetOther, vr, nvr, values, nValues, stringBase(comp),
                  &Component::nStrings,
                  [&] { FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetString: nvr = %d", static_cast<int>(nvr)); },
                  [&](size_t i, uint32_t k, bool traced) {
                      if (traced)
                          FMU_LOG(comp, kStatusOK, kLogFmiCall, "fmi3SetString: #%u# = '%s'", vr[i], shown(values[i]));
                      // The address of the pointer is passed so that the string can be replaced,
                      // and i so that a failure can be tied to its position. Unlike the number
                      // setters this store has a status of its own, which must be returned.
                      // Whatever ends up in strings must suit comp->alloc.release, because
                      // restoring a state releases it that way.
                      return storeString(comp, "fmi3SetString", &comp->strings[k], values[i], i);
                  },
                  [&] {
                      // An fmi3String is a text: NULL is none, refused as every illegal argument is.
                      for (size_t i = 0; i < nvr; ++i) {
                          // All values are scanned before the references are checked and before
                          // any string is stored. For three values with NULL in the second, the
                          // message names value[1] and the first string is not stored either.
                          if (values[i] == nullptr) {
                              FMU_LOG(comp, kStatusError, kLogError, "fmi3SetString: value[%d] is NULL.",
                                      static_cast<int>(i));
                              comp->state = comp->errorState;
                              // Nonzero means refused, as with the reference check this lambda
                              // otherwise returns.
                              return 1;
                          }
                      }
                      return references(comp, "fmi3SetString", vr, nvr, stringBase(comp), &Component::nStrings, true);
                  }));
}

// A Float32 variable may be continuous, so its setter has the states of
// fmi3SetFloat64; the other types' are those of discrete values.
#define FMI3_NO_VARIABLES(type, setStates)                                                                \
    extern "C" fmi3Status fmi3Get##type(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, \
                                        fmi3##type values[], size_t nValues) {                            \
        return noVariables(instance, "fmi3Get" #type, allowed3::kGetValues, vr, nvr, values, nValues);    \
    }                                                                                                     \
    extern "C" fmi3Status fmi3Set##type(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, \
                                        const fmi3##type values[], size_t nValues) {                      \
        return noVariables(instance, "fmi3Set" #type, setStates, vr, nvr, values, nValues);               \
    }
// Each line makes a get and set pair, with the type's name pasted into the function names, the
// value type and the logged name. The second argument matters only to the setter: in
// Continuous-Time Mode a Float32 set passes the state check and is refused for its reference,
// while an Int8 set is already refused for the state.
FMI3_NO_VARIABLES(Float32, allowed3::kSetFloat)
FMI3_NO_VARIABLES(Int8, allowed3::kSetOther)
FMI3_NO_VARIABLES(UInt8, allowed3::kSetOther)
FMI3_NO_VARIABLES(Int16, allowed3::kSetOther)
FMI3_NO_VARIABLES(UInt16, allowed3::kSetOther)
FMI3_NO_VARIABLES(UInt32, allowed3::kSetOther)
FMI3_NO_VARIABLES(Int64, allowed3::kSetOther)
FMI3_NO_VARIABLES(UInt64, allowed3::kSetOther)
#undef FMI3_NO_VARIABLES

extern "C" fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    size_t valueSizes[], fmi3Binary values[], size_t nValues) {
    (void)valueSizes;
    // The extra array of sizes keeps the Binary calls out of the macro. No size is ever written,
    // since no reference can be answered.
    return noVariables(instance, "fmi3GetBinary", allowed3::kGetValues, vr, nvr, values, nValues);
}

extern "C" fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
    (void)valueSizes;
    // The sizes are not looked at, so a set is refused for its state, its arguments or its first
    // reference, whatever they hold.
    return noVariables(instance, "fmi3SetBinary", allowed3::kSetOther, vr, nvr, values, nValues);
}
