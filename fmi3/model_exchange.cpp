// The FMI 3.0 Model Exchange calls and the event iteration: mode switches,
// time and states from the host's integrator, derivatives, event indicators,
// nominals and the sizes.
#include "core/modes.h"
#include "fmi3/states.h"

namespace {

// Limits a call's allowed states to Model Exchange instances. A new call of that interface should
// pass its mask through here, or a Co-Simulation instance would be judged by its state alone.
inline int32_t me(const Component* comp, int32_t states) { return forType(comp, kModelExchange, states); }

}  // namespace

// Runs one pass of the event iteration and reports its outcome. The host calls it again while
// discreteStatesNeedUpdate comes back true, and leaves Event Mode with fmi3EnterContinuousTimeMode
// afterwards.
extern "C" fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                               fmi3Boolean* terminateSimulation,
                                               fmi3Boolean* nominalsOfContinuousStatesChanged,
                                               fmi3Boolean* valuesOfContinuousStatesChanged,
                                               fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3UpdateDiscreteStates", me(comp, allowed3::kUpdateDiscreteStates)))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3UpdateDiscreteStates");
    // The result is read through a reference and copied to the host's variables before the call
    // returns, so the host holds nothing that points into the frame.
    const EventInfo& e = updateDiscreteStates(comp);
    // Each flag is written where the host asked for it.
    if (discreteStatesNeedUpdate != nullptr) *discreteStatesNeedUpdate = e.newDiscreteStatesNeeded != 0;
    // The frame keeps these flags as numbers; the comparison with 0 turns them into the
    // fmi3Boolean the host expects.
    if (terminateSimulation != nullptr) *terminateSimulation = e.terminateSimulation != 0;
    if (nominalsOfContinuousStatesChanged != nullptr)
        *nominalsOfContinuousStatesChanged = e.nominalsOfContinuousStatesChanged != 0;
    if (valuesOfContinuousStatesChanged != nullptr)
        *valuesOfContinuousStatesChanged = e.valuesOfContinuousStatesChanged != 0;
    if (nextEventTimeDefined != nullptr) *nextEventTimeDefined = e.nextEventTimeDefined != 0;
    // Written whether or not an event time is defined, so the value means something to the host
    // only together with a true nextEventTimeDefined.
    if (nextEventTime != nullptr) *nextEventTime = e.nextEventTime;
    return fmi3OK;
}

// Without providesEvaluateDiscreteStates the call is ignored where it is
// allowed: there is nothing to evaluate ahead of fmi3UpdateDiscreteStates.
extern "C" fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    // The mask is passed without me(), unlike in the neighbouring calls, so the instance's type
    // plays no part in this check.
    if (CheckState(comp, "fmi3EvaluateDiscreteStates", allowed3::kEvaluateDiscreteStates))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3EvaluateDiscreteStates");
    return fmi3OK;
}

extern "C" fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3EnterContinuousTimeMode", me(comp, allowed3::kEnterContinuousTimeMode)))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3EnterContinuousTimeMode");
    // Only the mode changes: no values are computed here. From now on the host's integrator drives
    // the instance through fmi3SetTime, fmi3SetContinuousStates and
    // fmi3GetContinuousStateDerivatives.
    comp->state = StateContinuousTimeMode;
    return fmi3OK;
}

// The frame does nothing here but run the model's F2_meshpoint hook, and
// never asks for an event or the end: a model whose hook does work must
// declare needsCompletedIntegratorStep, since importers call this only then.
extern "C" fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                                  fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation) {
    auto* comp = static_cast<Component*>(instance);
    (void)noSetFMUStatePriorToCurrentPoint;
    if (CheckState(comp, "fmi3CompletedIntegratorStep", me(comp, allowed3::kCompletedIntegratorStep)))
        return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3CompletedIntegratorStep");
    // Runs after the state check, so the model's hook isn't reached by a call that is refused.
    F2_meshpoint(comp);
    // Both answers are written as false rather than left alone, since the host would otherwise act
    // on whatever its variables held before.
    if (enterEventMode != nullptr) *enterEventMode = false;
    if (terminateSimulation != nullptr) *terminateSimulation = false;
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64 time) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3SetTime", me(comp, allowed3::kSetTime))) return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "fmi3SetTime: time=%.16g", time);
    // Never before the start time (FMI 3.0, 3.2.1); a NaN is no time at all.
    if (!(time >= comp->startTime)) {
        FMU_LOG(comp, kStatusError, kLogError, "fmi3SetTime: The time %.16g is before the start time %.16g.", time,
                comp->startTime);
        return result(comp, kStatusError);
    }
    setTime(comp, time);
    return fmi3OK;
}

// Like the other array calls below, it leaves the checks to arrayCall, which gets the allowed
// states, the host's length, the member holding the expected length and the array with its name
// for messages. The work itself is in the lambda. It captures by reference, so it must run before
// this function returns.
extern "C" fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64 x[], size_t nx) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3SetContinuousStates";
    return result(comp, arrayCall(comp, name, me(comp, allowed3::kSetContinuousStates), name, "nContinuousStates", nx,
                                  &Component::nStates, "continuousStates[]", x, [&] {
                                      setContinuousStates(comp, x, nx);
                                      FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: done", name);
                                  }));
}

// The flatten attribute asks the compiler to inline the calls in this body where it can. An
// integrator asks for derivatives at least once in nearly every step, often several times, so call
// overhead counts here more than in the calls around it.
extern "C" [[gnu::flatten]] fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance,
                                                                         fmi3Float64 derivatives[], size_t nx) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetContinuousStateDerivatives";
    return result(comp, arrayCall(comp, name, me(comp, allowed3::kGetStateVectors), name, "nContinuousStates", nx,
                                  &Component::nStates, "derivatives[]", derivatives, [&] {
                                      getDerivatives(comp, derivatives, nx);
                                      FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: done.", name);
                                  }));
}

extern "C" fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64 eventIndicators[], size_t ni) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetEventIndicators";
    return result(comp, arrayCall(comp, name, me(comp, allowed3::kGetStateVectors), name, "nEventIndicators", ni,
                                  &Component::nEventIndicators, "eventIndicators[]", eventIndicators, [&] {
                                      getEventIndicators(comp, eventIndicators, ni);
                                      // Writes one line per indicator, after the values have been
                                      // computed: with ni 2 the log shows z[0] and z[1]. The index
                                      // is cast because %d takes an int.
                                      for (size_t i = 0; i < ni; ++i) {
                                          FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: z[%d] = %.16g", name,
                                                     static_cast<int>(i), eventIndicators[i]);
                                      }
                                  }));
}

extern "C" fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64 x[], size_t nx) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetContinuousStates";
    return result(comp, arrayCall(comp, name, me(comp, allowed3::kGetStateVectors), name, "nContinuousStates", nx,
                                  &Component::nStates, "continuousStates[]", x, [&] {
                                      // The states lie side by side in the reals, starting at
                                      // stateIndex, so one block copy is enough and nothing is
                                      // computed. With stateIndex 4 and two states, x receives
                                      // reals[4] and reals[5]. isContinuousState in rules.h relies
                                      // on the same layout for value references.
                                      copyReals(x, &comp->reals[comp->stateIndex], nx);
                                      FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: done.", name);
                                  }));
}

extern "C" fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64 nominals[], size_t nx) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetNominalsOfContinuousStates";
    return result(comp, arrayCall(comp, name, me(comp, allowed3::kGetNominals), name, "nContinuousStates", nx,
                                  &Component::nStates, "nominals[]", nominals, [&] {
                                      // The states share one constant nominal value, so the answer
                                      // depends neither on the instance's values nor on the time.
                                      for (size_t i = 0; i < nx; ++i) nominals[i] = kNominalValue;
                                  }));
}

extern "C" fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t* nEventIndicators) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetNumberOfEventIndicators";
    // The state is checked first, and the pointer only if that passes, so a call that is wrong in
    // both ways gets the message about the state. After a refusal the host's variable is left as
    // it was.
    if (CheckState(comp, name, me(comp, allowed3::kGetNumbers)) ||
        CheckPointer(comp, name, "nEventIndicators", nEventIndicators))
        return result(comp, kStatusError);
    *nEventIndicators = static_cast<size_t>(comp->nEventIndicators);
    return fmi3OK;
}

// Gives the length the host must use for its state, derivative and nominal arrays: the same
// nStates that those calls hand to arrayCall for comparison with nx.
extern "C" fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t* nContinuousStates) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetNumberOfContinuousStates";
    if (CheckState(comp, name, me(comp, allowed3::kGetNumbers)) ||
        CheckPointer(comp, name, "nContinuousStates", nContinuousStates))
        return result(comp, kStatusError);
    *nContinuousStates = static_cast<size_t>(comp->nStates);
    return fmi3OK;
}
