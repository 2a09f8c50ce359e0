// FMI 3.0 FMU states. A state is one block whose bytes are already its
// serialized form, in host byte order, without padding, and holds everything
// fmi3SetFMUState needs to continue, the mode included:
//   0   uint64 the tag kState3Tag ("FMU3STAT"), which no FMI 2.0 state begins with
//   8   int64  stored length L (the whole state)
//   16  int64  ×8 state, interface, nReals, nIntegers, nBooleans, nStrings, nInputDerivatives, nOutputDerivatives
//   80  int64  ×9 isDirtyValues, isNewEventIteration, hasInputDerivatives, stopTimeDefined, the five event flags
//   152 double ×4 startTime, stopTime, lastOutputTime, nextEventTime
//   184 the variables (core/snapshot.h), the input derivatives (2 per input), the output derivatives,
//       the model's data (kModelDataSize bytes), then per string an int64 length (-1: none) and its bytes.
// Every field moves through memcpy; a state is taken only by an instance of
// the same sizes and interface.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "core/snapshot.h"
#include "fmi3/states.h"

namespace {

// The fixed part. Its fields move one by one, each with one load or store of
// its own size: a header built elsewhere and copied as a block, or read as a
// block right after its fields were written, would make the processor wait
// for stores it cannot forward.
struct Header {
    uint64_t tag;
    int64_t length;
    int64_t state, interface, nReals, nIntegers, nBooleans, nStrings, nInputDerivatives, nOutputDerivatives;
    int64_t isDirtyValues, isNewEventIteration, hasInputDerivatives, stopTimeDefined;
    int64_t newDiscreteStatesNeeded, terminateSimulation, nominalsOfContinuousStatesChanged,
        valuesOfContinuousStatesChanged, nextEventTimeDefined;
    double startTime, stopTime, lastOutputTime, nextEventTime;
};
constexpr int64_t kHeaderLength = 184;
static_assert(sizeof(Header) == kHeaderLength, "the header has no padding");
#define FMU_PUT(bytes, field, value) putField<decltype(Header::field)>(bytes, offsetof(Header, field), value)
#define FMU_GET(bytes, field) getField<decltype(Header::field)>(bytes, offsetof(Header, field))
template <typename T>
inline void putField(unsigned char* bytes, size_t offset, T value) {
    memcpy(bytes + offset, &value, sizeof value);
}
template <typename T>
inline T getField(const unsigned char* bytes, size_t offset) {
    T value;
    memcpy(&value, bytes + offset, sizeof value);
    return value;
}
constexpr int64_t kNoString = -1;

// A cursor over a state's bytes; reads stop (and fail) at the end.
struct Cursor {
    unsigned char* at;
    const unsigned char* end;
    template <typename T>
    void put(T value) {
        memcpy(at, &value, sizeof value);
        at += sizeof value;
    }
    void put(const void* bytes, size_t n) {
        if (n > 0) memcpy(at, bytes, n);
        at += n;
    }
};
struct Reader {
    const unsigned char* at;
    const unsigned char* end;
    bool ok = true;
    int64_t take() {
        int64_t value = 0;
        if (end - at < 8) {
            ok = false;
            return 0;
        }
        memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    double takeDouble() {
        const int64_t bits = take();
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
    const unsigned char* skip(int64_t n) {
        if (n < 0 || end - at < n) {
            ok = false;
            return nullptr;
        }
        const unsigned char* start = at;
        at += n;
        return start;
    }
};

// One derivative slot block: the common one or two doubles move with a load
// and a store each instead of a call into the C library.
inline void copySlots(void* to, const void* from, size_t n) {
    if (n == 8) {
        memcpy(to, from, 8);
    } else if (n == 16) {
        memcpy(to, from, 16);
    } else if (n > 0) {
        memcpy(to, from, n);
    }
}

inline int64_t fixedBytes(const Component* comp) {
    return kHeaderLength + variableBytes(comp) + 16 * static_cast<int64_t>(comp->nInputDerivatives) +
           8 * static_cast<int64_t>(comp->nOutputDerivatives) + static_cast<int64_t>(kModelDataSize);
}

int64_t neededLength(const Component* comp) {
    int64_t length = fixedBytes(comp);
    for (int32_t i = 0; i < comp->nStrings; ++i) {
        length += 8;
        if (comp->strings[i] != nullptr) length += static_cast<int64_t>(strlen(comp->strings[i]));
    }
    return length;
}

void write(const Component* comp, unsigned char* bytes, int64_t length) {
    const EventInfo& e = comp->eventInfo;
    FMU_PUT(bytes, tag, kState3Tag);
    FMU_PUT(bytes, length, length);
    FMU_PUT(bytes, state, comp->state);
    FMU_PUT(bytes, interface, comp->fmuType);
    FMU_PUT(bytes, nReals, comp->nReals);
    FMU_PUT(bytes, nIntegers, comp->nIntegers);
    FMU_PUT(bytes, nBooleans, comp->nBooleans);
    FMU_PUT(bytes, nStrings, comp->nStrings);
    FMU_PUT(bytes, nInputDerivatives, comp->nInputDerivatives);
    FMU_PUT(bytes, nOutputDerivatives, comp->nOutputDerivatives);
    FMU_PUT(bytes, isDirtyValues, comp->isDirtyValues);
    FMU_PUT(bytes, isNewEventIteration, comp->isNewEventIteration);
    FMU_PUT(bytes, hasInputDerivatives, comp->hasInputDerivatives);
    FMU_PUT(bytes, stopTimeDefined, comp->stopTimeDefined);
    FMU_PUT(bytes, newDiscreteStatesNeeded, e.newDiscreteStatesNeeded);
    FMU_PUT(bytes, terminateSimulation, e.terminateSimulation);
    FMU_PUT(bytes, nominalsOfContinuousStatesChanged, e.nominalsOfContinuousStatesChanged);
    FMU_PUT(bytes, valuesOfContinuousStatesChanged, e.valuesOfContinuousStatesChanged);
    FMU_PUT(bytes, nextEventTimeDefined, e.nextEventTimeDefined);
    FMU_PUT(bytes, startTime, comp->startTime);
    FMU_PUT(bytes, stopTime, comp->stopTime);
    FMU_PUT(bytes, lastOutputTime, comp->lastOutputTime);
    FMU_PUT(bytes, nextEventTime, e.nextEventTime);
    Cursor c{bytes + kHeaderLength, bytes + length};
    writeVariables(comp, c.at);
    c.at += variableBytes(comp);
    const size_t inputBytes = 16 * static_cast<size_t>(comp->nInputDerivatives);
    const size_t outputBytes = 8 * static_cast<size_t>(comp->nOutputDerivatives);
    copySlots(c.at, comp->inputDerivatives, inputBytes);
    c.at += inputBytes;
    copySlots(c.at, comp->outputDerivatives, outputBytes);
    c.at += outputBytes;
    c.put(modelData(const_cast<Component*>(comp)), kModelDataSize);
    for (int32_t i = 0; i < comp->nStrings; ++i) {
        const char* s = comp->strings[i];
        const int64_t n = s != nullptr ? static_cast<int64_t>(strlen(s)) : kNoString;
        c.put(n);
        if (n > 0) c.put(s, static_cast<size_t>(n));
    }
}

constexpr int32_t kStates3 = allowed3::kAll;

// Whether `size` bytes are a state this instance can take: 0, or 1 after the
// error is written. Nothing beyond `size` is read.
int checkState3(Component* comp, const char* name, const unsigned char* bytes, size_t size) {
    if (size < 16 || !hasState3Tag(bytes)) {
        int64_t length2 = 0;
        int64_t signature2 = 0;
        if (size >= 16) memcpy(&length2, bytes, sizeof length2);
        if (length2 >= 16 && static_cast<uint64_t>(length2) <= size)
            memcpy(&signature2, bytes + (length2 - 8), sizeof signature2);
        if (signature2 == 0x49960734) {
            FMU_LOG(comp, kStatusError, kLogError,
                    "%s: The given FMUState is an FMI 2.0 FMU state, which this FMI 3.0 FMU cannot take.", name);
        } else {
            FMU_LOG(comp, kStatusError, kLogError,
                    "%s: The given FMUState does not begin with the FMI 3.0 state tag, data may be corrupted.", name);
        }
        return 1;
    }
    Reader r{bytes + 8, bytes + size};
    const int64_t length = r.take();
    if (length < kHeaderLength || static_cast<uint64_t>(length) > size) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: The given FMUState length %lld does not fit the %llu bytes given.",
                name, static_cast<long long>(length), static_cast<unsigned long long>(size));
        return 1;
    }
    r.end = bytes + length;  // length >= kHeaderLength: the header lies within the bytes
    const int64_t state = FMU_GET(bytes, state);
    const bool stateKnown = state > 0 && (state & (state - 1)) == 0 && (state & kStates3) != 0;
    if (!stateKnown || FMU_GET(bytes, interface) != comp->fmuType || FMU_GET(bytes, nReals) != comp->nReals ||
        FMU_GET(bytes, nIntegers) != comp->nIntegers || FMU_GET(bytes, nBooleans) != comp->nBooleans ||
        FMU_GET(bytes, nStrings) != comp->nStrings || FMU_GET(bytes, nInputDerivatives) != comp->nInputDerivatives ||
        FMU_GET(bytes, nOutputDerivatives) != comp->nOutputDerivatives) {
        FMU_LOG(comp, kStatusError, kLogError,
                "%s: The given FMUState is not compatible with the FMU: its mode, interface or sizes differ.", name);
        return 1;
    }
    r.at = bytes + kHeaderLength;
    r.skip(fixedBytes(comp) - kHeaderLength);
    for (int32_t i = 0; i < comp->nStrings && r.ok; ++i) {
        const int64_t n = r.take();
        if (n != kNoString) r.skip(n);
    }
    if (!r.ok || r.at != r.end) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: The given FMUState's strings do not fill its length %lld.", name,
                static_cast<long long>(length));
        return 1;
    }
    return 0;
}

inline int64_t storedLength(const void* state) {
    int64_t length;
    memcpy(&length, static_cast<const unsigned char*>(state) + 8, sizeof length);
    return length;
}

// The strings of a checked state, all copied before any is replaced, so that
// a failed allocation leaves the instance as it was.
[[gnu::noinline]] FmuStatus restoreStrings(Component* comp, const char* name, const unsigned char* bytes) {
    Reader r{bytes + fixedBytes(comp), bytes + FMU_GET(bytes, length)};
    char* copies[64];
    char** fresh = copies;
    if (comp->nStrings > 64) {
        fresh = static_cast<char**>(comp->alloc.allocate(static_cast<size_t>(comp->nStrings), sizeof(char*)));
        if (fresh == nullptr) {
            FMU_LOG(comp, kStatusError, kLogError, "%s: Out of memory.", name);
            return kStatusError;
        }
    }
    int32_t made = 0;
    bool failed = false;
    for (; made < comp->nStrings; ++made) {
        const int64_t n = r.take();
        fresh[made] = nullptr;
        if (n == kNoString) continue;
        fresh[made] = static_cast<char*>(comp->alloc.allocate(static_cast<size_t>(n) + 1, 1));
        if (fresh[made] == nullptr) {
            failed = true;
            break;
        }
        memcpy(fresh[made], r.skip(n), static_cast<size_t>(n));
    }
    if (failed) {
        for (int32_t i = 0; i < made; ++i)
            if (fresh[i] != nullptr) comp->alloc.release(fresh[i]);
        if (fresh != copies) comp->alloc.release(fresh);
        FMU_LOG(comp, kStatusError, kLogError, "%s: Out of memory.", name);
        return kStatusError;
    }
    for (int32_t i = 0; i < comp->nStrings; ++i) {
        if (comp->strings[i] != nullptr) comp->alloc.release(comp->strings[i]);
        comp->strings[i] = fresh[i];
    }
    if (fresh != copies) comp->alloc.release(fresh);
    return kStatusOK;
}

// Restores a checked state; the strings go first, so that a failed
// allocation leaves the instance as it was.
FmuStatus restore(Component* comp, const char* name, const unsigned char* bytes) {
    if (comp->nStrings > 0 && restoreStrings(comp, name, bytes) != kStatusOK) return kStatusError;
    comp->state = static_cast<int32_t>(FMU_GET(bytes, state));
    comp->isDirtyValues = static_cast<int32_t>(FMU_GET(bytes, isDirtyValues));
    comp->isNewEventIteration = static_cast<int32_t>(FMU_GET(bytes, isNewEventIteration));
    comp->hasInputDerivatives = static_cast<int32_t>(FMU_GET(bytes, hasInputDerivatives));
    comp->stopTimeDefined = static_cast<int32_t>(FMU_GET(bytes, stopTimeDefined));
    EventInfo& e = comp->eventInfo;
    e.newDiscreteStatesNeeded = static_cast<int32_t>(FMU_GET(bytes, newDiscreteStatesNeeded));
    e.terminateSimulation = static_cast<int32_t>(FMU_GET(bytes, terminateSimulation));
    e.nominalsOfContinuousStatesChanged = static_cast<int32_t>(FMU_GET(bytes, nominalsOfContinuousStatesChanged));
    e.valuesOfContinuousStatesChanged = static_cast<int32_t>(FMU_GET(bytes, valuesOfContinuousStatesChanged));
    e.nextEventTimeDefined = static_cast<int32_t>(FMU_GET(bytes, nextEventTimeDefined));
    comp->startTime = FMU_GET(bytes, startTime);
    comp->stopTime = FMU_GET(bytes, stopTime);
    comp->lastOutputTime = FMU_GET(bytes, lastOutputTime);
    e.nextEventTime = FMU_GET(bytes, nextEventTime);
    const unsigned char* at = bytes + kHeaderLength;
    readVariables(comp, at);
    at += variableBytes(comp);
    const size_t inputBytes = 16 * static_cast<size_t>(comp->nInputDerivatives);
    const size_t outputBytes = 8 * static_cast<size_t>(comp->nOutputDerivatives);
    copySlots(comp->inputDerivatives, at, inputBytes);
    at += inputBytes;
    copySlots(comp->outputDerivatives, at, outputBytes);
    at += outputBytes;
    if (kModelDataSize > 0) memcpy(modelData(comp), at, kModelDataSize);
    return kStatusOK;
}

#undef FMU_GET
#undef FMU_PUT

}  // namespace

extern "C" fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3GetFMUState";
    if (CheckState(comp, name, allowed3::kFMUState) || CheckPointer(comp, name, "FMUState", FMUState))
        return result(comp, kStatusError);
    const int64_t length = neededLength(comp);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: neededLength=%d", name, static_cast<int>(length));
    // A state of ours is overwritten where its block has the length needed.
    if (*FMUState != nullptr && storedLength(*FMUState) != length) {
        comp->alloc.release(*FMUState);
        *FMUState = nullptr;
    }
    if (*FMUState == nullptr) {
        *FMUState = fmi3AllocateUncleared(static_cast<size_t>(length));
        if (*FMUState == nullptr) {
            FMU_LOG(comp, kStatusError, kLogError, "%s: Out of memory.", name);
            return result(comp, kStatusError);
        }
    }
    write(comp, static_cast<unsigned char*>(*FMUState), length);
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3SetFMUState";
    if (CheckState(comp, name, allowed3::kFMUState) || CheckPointer(comp, name, "FMUState", FMUState))
        return result(comp, kStatusError);
    const auto* bytes = static_cast<const unsigned char*>(FMUState);
    // A block of ours holds its own length; a foreign one is read no further
    // than its first sixteen bytes say.
    const int64_t length = hasState3Tag(bytes) ? storedLength(bytes) : 16;
    if (checkState3(comp, name, bytes, length < 0 ? 0 : static_cast<size_t>(length))) return result(comp, kStatusError);
    FMU_LOG_IF(comp, kLogFmiCall, kStatusOK, "%s: in  %p", name, FMUState);
    return result(comp, restore(comp, name, bytes));
}

extern "C" fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
    auto* comp = static_cast<Component*>(instance);
    if (CheckState(comp, "fmi3FreeFMUState", allowed3::kFMUState)) return result(comp, kStatusError);
    if (FMUState == nullptr) return fmi3OK;  // nothing to free
    if (*FMUState != nullptr) comp->alloc.release(*FMUState);
    *FMUState = nullptr;
    return fmi3OK;
}

extern "C" fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t* size) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3SerializedFMUStateSize";
    if (CheckState(comp, name, allowed3::kFMUState) || CheckPointer(comp, name, "FMUState", FMUState) ||
        CheckPointer(comp, name, "size", size))
        return result(comp, kStatusError);
    if (!hasState3Tag(FMUState)) {
        checkState3(comp, name, static_cast<const unsigned char*>(FMUState), 16);  // writes why
        return result(comp, kStatusError);
    }
    *size = static_cast<size_t>(storedLength(FMUState));
    return fmi3OK;
}

extern "C" fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[],
                                            size_t size) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3SerializeFMUState";
    if (CheckState(comp, name, allowed3::kFMUState) || CheckPointer(comp, name, "FMUState", FMUState) ||
        CheckPointer(comp, name, "serializedState", serializedState))
        return result(comp, kStatusError);
    if (!hasState3Tag(FMUState)) {
        checkState3(comp, name, static_cast<const unsigned char*>(FMUState), 16);  // writes why
        return result(comp, kStatusError);
    }
    const int64_t length = storedLength(FMUState);
    if (static_cast<uint64_t>(length) > size) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: The FMUState's %lld bytes do not fit the given size %llu.", name,
                static_cast<long long>(length), static_cast<unsigned long long>(size));
        return result(comp, kStatusError);
    }
    memcpy(serializedState, FMUState, static_cast<size_t>(length));
    return fmi3OK;
}

extern "C" fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[], size_t size,
                                              fmi3FMUState* FMUState) {
    auto* comp = static_cast<Component*>(instance);
    const char* const name = "fmi3DeserializeFMUState";
    if (CheckState(comp, name, allowed3::kFMUState) || CheckPointer(comp, name, "FMUState", FMUState) ||
        CheckPointer(comp, name, "serializedState", serializedState))
        return result(comp, kStatusError);
    // The bytes are the host's: nothing is read that `size` does not cover.
    if (checkState3(comp, name, serializedState, size)) return result(comp, kStatusError);
    const int64_t length = storedLength(serializedState);
    *FMUState = fmi3AllocateUncleared(static_cast<size_t>(length));
    if (*FMUState == nullptr) {
        FMU_LOG(comp, kStatusError, kLogError, "%s: Out of memory.", name);
        return result(comp, kStatusError);
    }
    memcpy(*FMUState, serializedState, static_cast<size_t>(length));
    return fmi3OK;
}
