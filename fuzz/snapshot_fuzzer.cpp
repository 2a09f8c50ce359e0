// Arbitrary bytes as a serialized FMU state, through fmi2DeSerializeFMUstate,
// fmi2SetFMUstate, fmi2SerializedFMUstateSize, fmi2SerializeFMUstate and
// fmi2FreeFMUstate. The bytes sit in a heap block of exactly the size the call
// is given, so the address sanitizer catches any read past them. Besides the
// sanitizers' checks: the bytes are accepted exactly when their stored length
// and signature are sound, a refusal allocates nothing and leaves the instance
// as it was, an accepted snapshot serializes back to the same bytes and
// restores them bit for bit, and every block is given back.
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/component.h"

namespace {

constexpr int64_t kSignature = 0x49960734;

void check(bool condition) {
    if (!condition) abort();
}

// A counting allocator over calloc that can refuse one request.
long liveBlocks = 0;
long requests = 0;
long failAt = -1;
size_t lastCount = 0;
size_t lastSize = 0;

void* allocate(size_t count, size_t size) {
    lastCount = count;
    lastSize = size;
    if (requests++ == failAt) return nullptr;
    void* block = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block != nullptr) ++liveBlocks;
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    --liveBlocks;
    free(block);
}

// Counts the lines and keeps the status of the last one.
long logLines = 0;
fmi2Status lastStatus = fmi2OK;

void logger(fmi2ComponentEnvironment, fmi2String instanceName, fmi2Status status, fmi2String category,
            fmi2String message, ...) {
    check(instanceName != nullptr && category != nullptr && message != nullptr);
    char text[512];
    va_list args;
    va_start(args, message);
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    ++logLines;
    lastStatus = status;
}

const fmi2CallbackFunctions callbacks = {logger, allocate, release, nullptr, nullptr};

int64_t readInt64(const char* bytes) {
    int64_t value;
    memcpy(&value, bytes, sizeof value);
    return value;
}

// An exactly sized heap copy of the first `size` bytes.
char* copyOf(const uint8_t* data, size_t size) {
    char* bytes = static_cast<char*>(malloc(size == 0 ? 1 : size));
    if (size > 0) memcpy(bytes, data, size);
    return bytes;
}

// Whether fmi2DeSerializeFMUstate must accept these bytes.
bool acceptable(const char* bytes, size_t size) {
    if (size < 16) return false;
    const int64_t stored = readInt64(bytes);
    if (stored < 16 || static_cast<uint64_t>(stored) > size) return false;
    return readInt64(bytes + stored - 8) == kSignature;
}

// One deserialization of `size` bytes and everything done with its result.
void run(Component* comp, const uint8_t* data, size_t size, bool failAllocation) {
    char* bytes = copyOf(data, size);
    const bool valid = acceptable(bytes, size);
    const long blocksBefore = liveBlocks;
    const long linesBefore = logLines;
    const int32_t stateBefore = comp->state;
    double realsBefore[16];
    const size_t realBytes = 8 * static_cast<size_t>(comp->nReals);
    memcpy(realsBefore, comp->reals, realBytes);

    requests = 0;
    failAt = failAllocation ? 0 : -1;
    fmi2FMUstate state = nullptr;
    const fmi2Status status = fmi2DeSerializeFMUstate(comp, bytes, size, &state);
    failAt = -1;
    check(comp->state == stateBefore);
    if (!valid || failAllocation) {
        check(status == fmi2Error && state == nullptr && liveBlocks == blocksBefore);
        // A refusal of the bytes says why; a refused allocation says nothing.
        if (!valid) check(logLines == linesBefore + 1 && lastStatus == fmi2Error && requests == 0);
        if (valid) check(logLines == linesBefore && requests == 1);
        free(bytes);
        return;
    }
    check(status == fmi2OK && state != nullptr && liveBlocks == blocksBefore + 1);
    check(requests == 1 && lastCount == 1 && lastSize == size);  // the caller's size, not the stored length
    const int64_t stored = readInt64(bytes);

    size_t reported = 0;
    check(fmi2SerializedFMUstateSize(comp, state, &reported) == fmi2OK);
    check(reported == static_cast<size_t>(stored));
    char* out = static_cast<char*>(malloc(reported));
    check(fmi2SerializeFMUstate(comp, state, out, reported) == fmi2OK);
    check(memcmp(out, bytes, reported) == 0);
    check(fmi2SerializeFMUstate(comp, state, out, reported - 1) == fmi2Error);
    free(out);

    // Only a snapshot of this instance's length is restored, bit for bit.
    const int64_t expected = static_cast<int64_t>(realBytes) + 4 * comp->nIntegers + 4 * comp->nBooleans + 16;
    const fmi2Status restored = fmi2SetFMUstate(comp, state);
    check(comp->state == stateBefore);
    if (stored != expected) {
        check(restored == fmi2Error && memcmp(comp->reals, realsBefore, realBytes) == 0);
    } else {
        check(restored == fmi2OK && memcmp(comp->reals, bytes + 8, realBytes) == 0);
        // Taken again, the snapshot is the same bytes.
        fmi2FMUstate again = nullptr;
        check(fmi2GetFMUstate(comp, &again) == fmi2OK);
        check(memcmp(again, bytes, static_cast<size_t>(stored)) == 0);
        check(fmi2FreeFMUstate(comp, &again) == fmi2OK && again == nullptr);
        // Whatever the restored values are, the instance keeps working.
        if (comp->state == StateStepComplete) {
            const double t = isfinite(comp->reals[0]) ? comp->reals[0] : 0.0;
            const fmi2Status stepped = fmi2DoStep(comp, t, 0.5, fmi2True);
            check(stepped == fmi2OK || (stepped == fmi2Error && comp->state == StateError));
        }
        double values[16];
        fmi2ValueReference vr[16];
        for (int32_t i = 0; i < comp->nReals; ++i) vr[i] = static_cast<fmi2ValueReference>(i);
        check(fmi2GetReal(comp, vr, static_cast<size_t>(comp->nReals), values) == fmi2OK);
    }
    check(fmi2FreeFMUstate(comp, &state) == fmi2OK && state == nullptr);
    check(liveBlocks == blocksBefore);
    free(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fmi2Component c = fmi2Instantiate("fuzz", fmi2CoSimulation, kModelGuid, "", &callbacks, fmi2False, fmi2False);
    check(c != nullptr);
    auto* comp = static_cast<Component*>(c);
    check(comp->nReals <= 16);
    check(fmi2EnterInitializationMode(c) == fmi2OK && fmi2ExitInitializationMode(c) == fmi2OK);
    check(fmi2DoStep(c, 0.0, 1.0, fmi2True) == fmi2OK);

    run(comp, data, size, false);
    // The same bytes, cut to their stored length when that lies within them.
    if (size >= 8) {
        const int64_t stored = readInt64(reinterpret_cast<const char*>(data));
        if (stored >= 0 && static_cast<uint64_t>(stored) < size) run(comp, data, static_cast<size_t>(stored), false);
    }
    // A refused allocation after the bytes were found sound.
    if (acceptable(reinterpret_cast<const char*>(data), size)) run(comp, data, size, true);

    fmi2FreeInstance(c);
    check(liveBlocks == 0);
    return 0;
}
