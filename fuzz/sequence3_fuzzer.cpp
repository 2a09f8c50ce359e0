// Random FMI 3.0 call sequences on the 3.0 face, linked statically with one
// model and driven only through the exported calls: the fuzzer's bytes choose
// among the calls, their arguments (NULL pointers, counts that do not match,
// references out of range, NaN and infinite times, hostile state bytes) and
// which of two instances a call goes to. The harness keeps its own
// expectation of each instance's state from the FMI 3.0 state machines, and
// checks after every call:
//   - a call outside its states returned fmi3Error, and so did one outside the
//     rules of its arguments: a set of a variable its kind does not let be set
//     in that state (simpleThermal's table below), an undeclared log
//     category, a blank instance name, a step that is not positive or does
//     not start the run at its start time, an output derivative order other
//     than 1, a time before the start;
//   - after fmi3Error the instance is in Terminated (every later call is
//     judged from there), and the error was explained by a line naming the
//     call when logging was on;
//   - an instance with logging off never called the logger;
//   - no fmi3Fatal, every line with a category and a text naming no 2.0 call;
//   - nothing crashed and nothing leaked (the sanitizers watch).
//
// Input format: per operation, an operation byte, a target byte (bit 0 picks
// the instance, 0xFF passes a NULL instance), then the operation's argument
// bytes; an input that runs out reads zeros and ends after that operation.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fmi3/fmi3.h"
#include "fuzz_input.h"

// The model's instantiation token, which the build generates.
extern const char kModelGuid[];

// The face's exports, called directly.
extern "C" {
// Plays a simulator that uses the FMI 3.0 calls in any order and compares each answer with its own
// idea of the state. LLVMFuzzerTestOneInput() fills both slots, then step() hands each operation
// to release() or one of the do...() functions. In most of these begin() picks the instance and
// notes its state, the exported call runs, and finish() judges the status and moves the expected
// state. logMessage() may run in the middle of a call and leaves the error text that finish()
// reads. The slots, saved states and serialized bytes are globals, so they must be emptied before
// the next input.
#define FMI3_FUZZ_DECLARE(name, result, params) result name params;
// The list expands the macro once per export, so params has to bring its own parentheses. The
// surrounding extern "C" gives the prototypes the unmangled names that the model is linked by.
FMI3_FUNCTIONS(FMI3_FUZZ_DECLARE)
#undef FMI3_FUZZ_DECLARE
}

namespace {

using fuzz_input::Reader;
using fuzz_input::readReal;
using fuzz_input::readReference;
using fuzz_input::readText;

// Global because logMessage() is entered from inside the model and has no Call at hand, yet its
// failures must name the call too. Code that does not go through begin() sets it by hand.
const char* currentCall = "setup";

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "sequence3 fuzzer: %s (in %s)\n", what, currentCall);
    abort();
}
void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

// The states, one bit each, and Unknown after bytes the harness cannot read
// (a mutated state that the face accepted).
enum : unsigned {
    // Separate bits let one mask stand for several states: kIni | kEvt is 2 + 4 = 6. An instance's
    // own state holds a single bit.
    kIns = 1,
    kIni = 2,
    kEvt = 4,
    kCT = 8,
    kStp = 16,
    kTrm = 32,
    kUnknown = 64,
};
// The sum is 63, without kUnknown (64), so a mask that should also hold after an unreadable state
// has to add that bit, as kEverywhere does.
constexpr unsigned kAll = kIns | kIni | kEvt | kCT | kStp | kTrm;

struct Instance {
    fmi3Instance handle = nullptr;
    bool modelExchange = false;
    unsigned state = kIns;
    bool silent = false;  // logging off: the logger must not be called
    bool loud = false;    // every category on and a logger: every error is explained
    bool withLogger = false;
    long lines = 0;         // lines received
    std::string lastError;  // text of the last error line
    // The start time of the run, while the harness knows it and no step has
    // moved the time on from it.
    bool startKnown = false, atStart = false;
    double startTime = 0.0;
};
// The masks "& 1" in begin() and step() and the loop that fills the slots all count on exactly
// two, so a change here has to reach them as well.
constexpr int kSlots = 2;
// The address of a slot is the environment given to the logger, so the elements must not move
// while an instance lives.
Instance slots[kSlots];

// Runs inside the exported calls, also during instantiation when the slot has no handle yet. It
// may therefore rely only on what doInstantiate() sets before the call, which is silent and
// modelExchange.
void logMessage(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category, fmi3String message) {
    check(environment != nullptr, "the logger got no environment");
    Instance& instance = *static_cast<Instance*>(environment);
    check(category != nullptr && category[0] != '\0', "a line without a category");
    check(message != nullptr, "a line without a text");
    check(strstr(message, "fmi2") == nullptr, "a 3.0 text names a 2.0 call");
    check(!instance.silent, "the logger was called with logging off");
    ++instance.lines;
    // A later error line replaces an earlier one, so finish() compares the last one of the call.
    if (status == fmi3Error) instance.lastError = message;
}

// Where a call is allowed, for Model Exchange and co-simulation instances.
struct Allowed {
    // One mask per interface. A 0 means the call is refused in each known state of that interface,
    // as in Allowed{kCT, 0} for a call that only Model Exchange has.
    unsigned me, cs;
};

// Carries what begin() saw over to finish(). before is a copy, so the verdict rests on the state
// at the start of the call.
struct Call {
    const char* name;
    Instance* instance;  // nullptr for a NULL handle
    fmi3Instance handle;
    Allowed allowed;
    unsigned before;
};

// Reads the target byte and prepares the verdict. 0xFF gives the NULL handle; any other value
// picks a slot by its lowest bit, so 0xFE is slot 0 and 0x03 is slot 1.
Call begin(const char* name, Reader& in, Allowed allowed) {
    currentCall = name;
    const uint8_t target = in.byte();
    Call call{name, nullptr, nullptr, allowed, 0};
    if (target != 0xFF) {
        Instance& instance = slots[target & 1];
        // An empty slot, left by a refused instantiation or a release, also ends up as a call with
        // a NULL handle.
        if (instance.handle != nullptr) {
            call.instance = &instance;
            call.handle = instance.handle;
            call.before = instance.state;
            // Without this, an error line from an earlier call of the same name could pass as the
            // explanation of this one.
            instance.lastError.clear();
        }
    }
    return call;
}

// Needs an instance, so finish() deals with the NULL handle first. For fmi3EnterEventMode the
// Model Exchange mask is kCT (8): in kCT 8 & 8 is not 0 and the call is allowed, in kEvt 8 & 4 is
// 0 and it is not.
bool allowedHere(const Call& call) {
    const unsigned set = call.instance->modelExchange ? call.allowed.me : call.allowed.cs;
    return (set & call.before) != 0;
}

// Whether the call, allowed in its state, breaks a rule of its arguments.
bool outside(const Call& call, bool broken) { return call.instance != nullptr && call.before != kUnknown && broken; }

// Checks the status and moves the expectation; next is the state a
// successful call leads to (0: unchanged); brokenRule: the call breaks a rule
// of its arguments (see outside()).
void finish(const Call& call, fmi3Status status, unsigned next = 0, bool brokenRule = false) {
    check(status >= fmi3OK && status <= fmi3Error, "a status other than OK, Warning, Discard or Error");
    if (call.instance == nullptr) {
        check(status == fmi3Error, "a NULL instance was not refused");
        return;
    }
    Instance& instance = *call.instance;
    if (call.before != kUnknown && !allowedHere(call)) check(status == fmi3Error, "a call outside its states");
    if (brokenRule) check(status == fmi3Error, "a call outside the rules of its arguments");
    if (status == fmi3Error) {
        if (instance.loud) {
            check(instance.lastError.rfind(std::string(call.name) + ": ", 0) == 0, "an error not explained");
        }
        instance.state = kTrm;
    } else if (next != 0 && status != fmi3Discard) {
        instance.state = next;
    }
}

// With no bit set allowedHere() is false in each state, so finish() demands fmi3Error unless the
// state was kUnknown.
const Allowed kNever{0, 0};
const Allowed kEverywhere{kAll | kUnknown, kAll | kUnknown};

// ---------------------------------------------------------------------------
// The host's states and serialized bytes.
constexpr int kStates = 3;
// owner is an index into slots, and -1 marks an empty entry. An entry with a state has an owner
// that is still alive, because release() clears the owner's entries before it frees the instance.
struct Saved {
    fmi3FMUState state = nullptr;
    int owner = -1;
    unsigned mode = kIns;  // the instance's state it holds
};
Saved saved[kStates];
// Not tied to an instance: the bytes stay when their source is released, so they can be read into
// a later instance or the other slot. One input's bytes go no further than its end.
std::vector<fmi3Byte> serialized;
// The state the instance was in when the saved state was taken, not the one at the time of
// serializing.
unsigned serializedMode = kUnknown;
bool serializedModelExchange = false;

// The host frees its states before the instance they belong to.
void release(int slot) {
    Instance& instance = slots[slot];
    // Makes release() harmless on an empty slot, which doInstantiate() and the end of each input
    // count on.
    if (instance.handle == nullptr) return;
    currentCall = "fmi3FreeFMUState";
    for (Saved& s : saved) {
        if (s.owner != slot) continue;
        // The status is not looked at here; the loop empties the entry either way, so no later
        // operation can use a handle of the freed instance.
        if (s.state != nullptr) fmi3FreeFMUState(instance.handle, &s.state);
        s = Saved{};
    }
    currentCall = "fmi3FreeInstance";
    fmi3FreeInstance(instance.handle);
    // Comes after the free, because the model may still log during it and logMessage() then needs
    // the old silent flag.
    instance = Instance{};
}

void doInstantiate(Reader& in, int slot) {
    release(slot);
    Instance& instance = slots[slot];
    const uint8_t b = in.byte();
    const int kind = b % 3;
    const bool loggingOn = (b & 4) != 0;
    const uint8_t t = in.byte();
    const char* name = (t & 1) != 0 ? readText(in) : "inst";
    const char* token = (t & 2) != 0 ? readText(in) : kModelGuid;
    const char* resources = (t & 4) != 0 ? readText(in) : nullptr;
    const bool withLogger = (t & 8) == 0;
    const fmi3LogMessageCallback logger = withLogger ? logMessage : nullptr;
    instance.silent = !loggingOn;
    instance.modelExchange = kind == 0;
    fmi3Instance handle = nullptr;
    if (kind == 0) {
        currentCall = "fmi3InstantiateModelExchange";
        handle = fmi3InstantiateModelExchange(name, token, resources, false, loggingOn, &instance, logger);
    } else if (kind == 1) {
        currentCall = "fmi3InstantiateCoSimulation";
        const bool eventModeUsed = (t & 16) != 0, early = (t & 32) != 0;
        const fmi3ValueReference required[] = {1, 2};
        handle = fmi3InstantiateCoSimulation(name, token, resources, false, loggingOn, eventModeUsed, early, required,
                                             (t & 64) != 0 ? 2 : 0, &instance, logger, nullptr);
    } else {
        currentCall = "fmi3InstantiateScheduledExecution";
        handle = fmi3InstantiateScheduledExecution(name, token, resources, false, loggingOn, &instance, logger, nullptr,
                                                   nullptr, nullptr);
        check(handle == nullptr, "scheduled execution was not refused");
    }
    if (token == nullptr || strcmp(token, kModelGuid) != 0) check(handle == nullptr, "a wrong token was taken");
    if (name == nullptr || name[strspn(name, " \t\n\v\f\r")] == '\0')
        check(handle == nullptr, "an instance without a name");
    if (handle == nullptr) {
        instance = Instance{};
        return;
    }
    instance.handle = handle;
    instance.withLogger = withLogger;
    instance.loud = loggingOn && withLogger;
    instance.silent = !loggingOn;
    instance.state = kIns;
}

// Value references: none, one or three, from a small range and past it; or NULL.
struct References {
    fmi3ValueReference vr[3];
    size_t n;
    bool null;
};
// The low two bits give the count, 0 to 3, and bit 7 asks for a NULL array: 0x82 means two
// references behind a NULL pointer. The references are read even then, so the following bytes keep
// their place.
References readReferences(Reader& in) {
    References r{};
    const uint8_t b = in.byte();
    r.n = b % 4 == 3 ? 3 : b % 4;
    for (size_t i = 0; i < r.n; ++i) r.vr[i] = readReference(in, 7);
    r.null = (b & 0x80) != 0;
    return r;
}
// Turns the right count n into the one to pass. With n = 3, byte 5 gives 4, byte 6 gives 2, byte 7
// gives 1000, byte 132 gives SIZE_MAX and byte 8 gives 3.
size_t readCount(Reader& in, size_t n) {
    const uint8_t b = in.byte();
    switch (b % 5) {
        case 0:
            return n + 1;
        case 1:
            // Stops at 0, because 0 - 1 would wrap around to SIZE_MAX.
            return n == 0 ? 0 : n - 1;
        case 2:
            return b >= 128 ? SIZE_MAX : 1000;
        default:
            return n;
    }
}

// Where fmi3SetFloat64 may set each of simpleThermal's variables, by its
// causality, variability and initial (the face's rules): the time never,
// the input u wherever a setter is allowed, the output y, der(x) never, the
// state x (initial calculated) in Event and Continuous-Time Mode, the fixed
// parameters before initialization ends.
const Allowed kSettable[7] = {{0, 0},
                              {kIns | kIni | kEvt | kCT, kIns | kIni | kStp},
                              {0, 0},
                              {kEvt | kCT, 0},
                              {0, 0},
                              {kIns | kIni, kIns | kIni},
                              {kIns | kIni, kIns | kIni}};

// Whether a well-formed set names a reference it may not set here.
bool unsettable(const Call& call, const fmi3ValueReference vr[], size_t n, bool floating64) {
    if (call.instance == nullptr || vr == nullptr) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!floating64 || vr[i] >= 7) return true;
        const Allowed& k = kSettable[vr[i]];
        if (((call.instance->modelExchange ? k.me : k.cs) & call.before) == 0) return true;
    }
    return false;
}

// One getter or setter of the fourteen typed ones, by index.
template <typename T>
void access(Reader& in, const char* getName, const char* setName, bool set,
            fmi3Status (*get)(fmi3Instance, const fmi3ValueReference[], size_t, T[], size_t),
            fmi3Status (*put)(fmi3Instance, const fmi3ValueReference[], size_t, const T[], size_t), bool floating) {
    const unsigned setMe = floating ? (kIns | kIni | kEvt | kCT) : (kIns | kIni | kEvt);
    Call call = set ? begin(setName, in, Allowed{setMe, kIns | kIni | kStp}) : begin(getName, in, kEverywhere);
    const References refs = readReferences(in);
    const size_t nValues = readCount(in, refs.n);
    const bool nullValues = (in.byte() & 1) != 0;
    T values[4] = {};
    if (floating) {
        for (T& v : values) v = static_cast<T>(readReal(in));
    }
    const fmi3ValueReference* vr = refs.null ? nullptr : refs.vr;
    // A count past the buffer is only passed with a NULL buffer or no references.
    T* buffer = nullValues || nValues > 4 ? nullptr : values;
    const size_t n = buffer == nullptr || nValues <= 4 ? nValues : 4;
    const size_t nvr = refs.null ? 0 : refs.n;
    const fmi3Status status = set ? put(call.handle, vr, nvr, buffer, n) : get(call.handle, vr, nvr, buffer, n);
    const bool wellFormed = buffer != nullptr && n == nvr;
    finish(call, status, 0,
           set && wellFormed && outside(call, unsettable(call, vr, nvr, floating && sizeof(T) == sizeof(double))));
}

// Type and direction come from the same byte, by remainder 13 and bit 4: 0 is fmi3GetFloat64, 26
// is fmi3SetFloat64 (26 % 13 = 0, 26 & 16 set) and 16 is fmi3SetUInt8.
void doAccess(Reader& in, uint8_t which) {
    const bool set = (which & 16) != 0;
    switch (which % 13) {
        case 0:
            return access<fmi3Float64>(in, "fmi3GetFloat64", "fmi3SetFloat64", set, fmi3GetFloat64, fmi3SetFloat64,
                                       true);
        case 1:
            return access<fmi3Float32>(in, "fmi3GetFloat32", "fmi3SetFloat32", set, fmi3GetFloat32, fmi3SetFloat32,
                                       true);
        case 2:
            return access<fmi3Int8>(in, "fmi3GetInt8", "fmi3SetInt8", set, fmi3GetInt8, fmi3SetInt8, false);
        case 3:
            return access<fmi3UInt8>(in, "fmi3GetUInt8", "fmi3SetUInt8", set, fmi3GetUInt8, fmi3SetUInt8, false);
        case 4:
            return access<fmi3Int16>(in, "fmi3GetInt16", "fmi3SetInt16", set, fmi3GetInt16, fmi3SetInt16, false);
        case 5:
            return access<fmi3UInt16>(in, "fmi3GetUInt16", "fmi3SetUInt16", set, fmi3GetUInt16, fmi3SetUInt16, false);
        case 6:
            return access<fmi3Int32>(in, "fmi3GetInt32", "fmi3SetInt32", set, fmi3GetInt32, fmi3SetInt32, false);
        case 7:
            return access<fmi3UInt32>(in, "fmi3GetUInt32", "fmi3SetUInt32", set, fmi3GetUInt32, fmi3SetUInt32, false);
        case 8:
            return access<fmi3Int64>(in, "fmi3GetInt64", "fmi3SetInt64", set, fmi3GetInt64, fmi3SetInt64, false);
        case 9:
            return access<fmi3UInt64>(in, "fmi3GetUInt64", "fmi3SetUInt64", set, fmi3GetUInt64, fmi3SetUInt64, false);
        case 10:
            return access<fmi3Boolean>(in, "fmi3GetBoolean", "fmi3SetBoolean", set, fmi3GetBoolean, fmi3SetBoolean,
                                       false);
        case 11: {
            Call call = set ? begin("fmi3SetString", in, Allowed{kIns | kIni | kEvt, kIns | kIni | kStp})
                            : begin("fmi3GetString", in, kEverywhere);
            const References refs = readReferences(in);
            // The braces guarantee reading from left to right, so an input means the same with
            // each compiler. A getter may overwrite these pointers.
            fmi3String texts[3] = {readText(in), readText(in), readText(in)};
            const size_t n = refs.n;
            finish(call, set ? fmi3SetString(call.handle, refs.null ? nullptr : refs.vr, n, texts, n)
                             : fmi3GetString(call.handle, refs.null ? nullptr : refs.vr, n, texts, n));
            return;
        }
        default: {
            Call call = set ? begin("fmi3SetBinary", in, Allowed{kIns | kIni | kEvt, kIns | kIni | kStp})
                            : begin("fmi3GetBinary", in, kEverywhere);
            const References refs = readReferences(in);
            // Each size fits within data, but the third value is NULL with a size of 3, which a
            // set with three references passes on.
            size_t sizes[3] = {1, 2, 3};
            const fmi3Byte data[3] = {1, 2, 3};
            fmi3Binary values[3] = {data, data, nullptr};
            const size_t n = refs.n;
            finish(call, set ? fmi3SetBinary(call.handle, refs.null ? nullptr : refs.vr, n, sizes, values, n)
                             : fmi3GetBinary(call.handle, refs.null ? nullptr : refs.vr, n, sizes, values, n));
            return;
        }
    }
}

void doStates(Reader& in, uint8_t which) {
    const int index = in.byte() % kStates;
    Saved& s = saved[index];
    switch (which % 6) {
        case 0: {
            Call call = begin("fmi3GetFMUState", in, kEverywhere);
            const int owner = call.instance != nullptr ? static_cast<int>(call.instance - slots) : -1;
            // Into an existing state only of the same instance.
            fmi3FMUState state = s.owner == owner ? s.state : nullptr;
            const fmi3Status status = fmi3GetFMUState(call.handle, &state);
            if (status == fmi3OK && call.instance != nullptr) {
                check(state != nullptr, "fmi3GetFMUState gave no state");
                if (s.state != nullptr && s.state != state) fmi3FreeFMUState(slots[s.owner].handle, &s.state);
                s = Saved{state, owner, call.instance->state};
            }
            finish(call, status);
            return;
        }
        case 1: {
            Call call = begin("fmi3SetFMUState", in, kEverywhere);
            if (call.instance == nullptr || s.owner != call.instance - slots) return;
            const fmi3Status status = fmi3SetFMUState(call.handle, s.state);
            // The state brings its own time and start time along.
            call.instance->startKnown = call.instance->atStart = false;
            finish(call, status, s.mode);
            return;
        }
        case 2: {
            Call call = begin("fmi3FreeFMUState", in, kEverywhere);
            if (call.instance == nullptr || s.owner != call.instance - slots) {
                fmi3FMUState none = nullptr;
                return finish(call, fmi3FreeFMUState(call.handle, &none));
            }
            const fmi3Status status = fmi3FreeFMUState(call.handle, &s.state);
            if (status == fmi3OK) {
                check(s.state == nullptr, "fmi3FreeFMUState left the pointer");
                s = Saved{};
            }
            finish(call, status);
            return;
        }
        case 3: {
            Call call = begin("fmi3SerializeFMUState", in, kEverywhere);
            if (call.instance == nullptr || s.owner != call.instance - slots) return;
            size_t size = 0;
            fmi3Status status = fmi3SerializedFMUStateSize(call.handle, s.state, &size);
            if (status == fmi3OK) {
                check(size > 0 && size < 1 << 20, "an unlikely serialized size");
                const size_t given = (in.byte() & 1) != 0 ? size - 1 : size;
                std::vector<fmi3Byte> bytes(given);
                status = fmi3SerializeFMUState(call.handle, s.state, bytes.data(), given);
                if (status == fmi3OK) {
                    check(given == size, "serialized into a block too small");
                    serialized = bytes;
                    serializedMode = s.mode;
                    serializedModelExchange = call.instance->modelExchange;
                }
            }
            finish(call, status);
            return;
        }
        default: {
            // The serialized bytes as they are, cut, with bytes changed, or the
            // fuzzer's own; in a heap block of exactly their size.
            Call call = begin("fmi3DeserializeFMUState", in, kEverywhere);
            std::vector<fmi3Byte> bytes = serialized;
            // A state of the other interface: whether it is taken is the face's choice.
            unsigned mode = call.instance != nullptr && call.instance->modelExchange == serializedModelExchange
                                ? serializedMode
                                : kUnknown;
            const uint8_t how = in.byte();
            if (how % 4 == 1 && !bytes.empty()) {
                bytes.resize(in.byte() % bytes.size());
                mode = kUnknown;
            } else if (how % 4 == 2 && !bytes.empty()) {
                bytes[in.byte() % bytes.size()] ^= in.byte() | 1;
                mode = kUnknown;
            } else if (how % 4 == 3) {
                bytes.resize(in.byte());
                for (fmi3Byte& b : bytes) b = in.byte();
                mode = kUnknown;
            }
            fmi3Byte* block = static_cast<fmi3Byte*>(malloc(bytes.empty() ? 1 : bytes.size()));
            if (!bytes.empty()) memcpy(block, bytes.data(), bytes.size());  // an empty vector may have no data
            fmi3FMUState state = nullptr;
            const fmi3Status status = fmi3DeserializeFMUState(call.handle, block, bytes.size(), &state);
            free(block);
            if (status == fmi3OK && call.instance != nullptr) {
                check(state != nullptr, "fmi3DeserializeFMUState gave no state");
                if (s.state != nullptr) fmi3FreeFMUState(slots[s.owner].handle, &s.state);
                s = Saved{state, static_cast<int>(call.instance - slots), mode};
            } else {
                check(state == nullptr, "a refused state came back");
            }
            finish(call, status);
            return;
        }
    }
}

void doModelExchange(Reader& in, uint8_t which) {
    double values[4] = {readReal(in), readReal(in), 0, 0};
    const size_t n = readCount(in, (in.byte() & 1) != 0 ? 0 : 1);
    double* buffer = n > 4 || (in.byte() & 1) != 0 ? nullptr : values;
    const unsigned reads = kIni | kEvt | kCT | kTrm;
    switch (which % 9) {
        case 0: {
            Call call = begin("fmi3SetTime", in, Allowed{kCT, 0});
            const bool early = isnan(values[0]) || (call.instance != nullptr && call.instance->startKnown &&
                                                    values[0] < call.instance->startTime);
            return finish(call, fmi3SetTime(call.handle, values[0]), 0, outside(call, early));
        }
        case 1: {
            Call call = begin("fmi3SetContinuousStates", in, Allowed{kCT, 0});
            return finish(call, fmi3SetContinuousStates(call.handle, buffer, n));
        }
        case 2: {
            Call call = begin("fmi3GetContinuousStateDerivatives", in, Allowed{reads, 0});
            return finish(call, fmi3GetContinuousStateDerivatives(call.handle, buffer, n));
        }
        case 3: {
            Call call = begin("fmi3GetContinuousStates", in, Allowed{reads, 0});
            return finish(call, fmi3GetContinuousStates(call.handle, buffer, n));
        }
        case 4: {
            Call call = begin("fmi3GetNominalsOfContinuousStates", in, Allowed{reads, 0});
            const fmi3Status status = fmi3GetNominalsOfContinuousStates(call.handle, buffer, n);
            if (status == fmi3OK && buffer != nullptr && n == 1) check(values[0] > 0, "a nominal not above 0");
            return finish(call, status);
        }
        case 5: {
            Call call = begin("fmi3GetEventIndicators", in, Allowed{reads, 0});
            return finish(call, fmi3GetEventIndicators(call.handle, buffer, n));
        }
        case 6: {
            Call call = begin("fmi3CompletedIntegratorStep", in, Allowed{kCT, 0});
            bool enter = false, terminate = false;
            const bool null = (in.byte() & 1) != 0;
            return finish(call, fmi3CompletedIntegratorStep(call.handle, true, null ? nullptr : &enter,
                                                            null ? nullptr : &terminate));
        }
        case 7: {
            Call call = begin("fmi3UpdateDiscreteStates", in, Allowed{kEvt, 0});
            bool b[5] = {};
            double next = 0.0;
            const bool null = (in.byte() & 1) != 0;
            return finish(
                call, null ? fmi3UpdateDiscreteStates(call.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                           : fmi3UpdateDiscreteStates(call.handle, &b[0], &b[1], &b[2], &b[3], &b[4], &next));
        }
        default: {
            Call call = begin("fmi3GetNumberOfContinuousStates", in, Allowed{kIns | kEvt, 0});
            size_t count = 0;
            return finish(call, fmi3GetNumberOfContinuousStates(call.handle, (in.byte() & 1) != 0 ? nullptr : &count));
        }
    }
}

void doCoSimulation(Reader& in, uint8_t which) {
    if (which % 2 == 0) {
        Call call = begin("fmi3DoStep", in, Allowed{0, kStp});
        const double point = readReal(in), size = readReal(in);
        bool event = false, terminate = false, early = false;
        double last = 0.0;
        const bool null = (in.byte() & 1) != 0;
        const fmi3Status status = null ? fmi3DoStep(call.handle, point, size, true, nullptr, nullptr, nullptr, nullptr)
                                       : fmi3DoStep(call.handle, point, size, true, &event, &terminate, &early, &last);
        if (status == fmi3OK && !null) check(!early, "an early return that was not allowed");
        if (null) check(status == fmi3Error, "a step without its outputs was taken");
        // The face allows a few roundings; well past them the first step must start at the start time.
        const bool broken =
            size <= 0 ||
            (call.instance != nullptr && call.instance->atStart &&
             !(fabs(point - call.instance->startTime) <= 1e-6 * fmax(1.0, fabs(call.instance->startTime))));
        if (status == fmi3OK && call.instance != nullptr) call.instance->atStart = false;
        return finish(call, status, 0, outside(call, broken));
    }
    Call call = begin("fmi3GetOutputDerivatives", in, Allowed{0, kStp | kTrm});
    const References refs = readReferences(in);
    fmi3Int32 orders[3] = {static_cast<fmi3Int32>(in.byte()) - 2, 1, 2};
    double values[3] = {};
    const size_t n = refs.n;
    bool badOrder = false;
    for (size_t i = 0; i < n; ++i) badOrder = badOrder || orders[i] != 1;
    finish(call, fmi3GetOutputDerivatives(call.handle, refs.null ? nullptr : refs.vr, n, orders, values, n), 0,
           outside(call, badOrder));
}

// The calls this model never allows: each an error in every state.
void doNever(Reader& in, uint8_t which) {
    const fmi3ValueReference vr[] = {1};
    double d = 0;
    fmi3UInt64 a = 0, b = 0;
    fmi3IntervalQualifier q = fmi3IntervalNotYetKnown;
    fmi3Clock clock = true;
    // The arguments are mostly fixed, since the verdict does not depend on them. Each of these
    // errors also moves the instance to kTrm, so the operation doubles as a way to get there from
    // any state.
    switch (which % 8) {
        case 0: {
            Call call = begin("fmi3GetClock", in, kNever);
            return finish(call, fmi3GetClock(call.handle, vr, 1, &clock));
        }
        case 1: {
            Call call = begin("fmi3SetClock", in, kNever);
            return finish(call, fmi3SetClock(call.handle, vr, 1, &clock));
        }
        case 2: {
            Call call = begin("fmi3GetIntervalDecimal", in, kNever);
            return finish(call, fmi3GetIntervalDecimal(call.handle, vr, 1, &d, &q));
        }
        case 3: {
            Call call = begin("fmi3SetIntervalFraction", in, kNever);
            return finish(call, fmi3SetIntervalFraction(call.handle, vr, 1, &a, &b));
        }
        case 4: {
            Call call = begin("fmi3EnterConfigurationMode", in, kNever);
            return finish(call, fmi3EnterConfigurationMode(call.handle));
        }
        case 5: {
            Call call = begin("fmi3ActivateModelPartition", in, kNever);
            return finish(call, fmi3ActivateModelPartition(call.handle, vr[0], readReal(in)));
        }
        case 6: {
            Call call = begin("fmi3GetDirectionalDerivative", in, kNever);
            const fmi3ValueReference unknown = 4, known = 1;
            const double seed = 1.0;
            return finish(call, fmi3GetDirectionalDerivative(call.handle, &unknown, 1, &known, 1, &seed, 1, &d, 1));
        }
        default: {
            Call call = begin("fmi3EnterStepMode", in, kNever);
            return finish(call, fmi3EnterStepMode(call.handle));
        }
    }
}

void doLifecycle(Reader& in, uint8_t which) {
    switch (which % 7) {
        case 0: {
            Call call = begin("fmi3EnterInitializationMode", in, Allowed{kIns, kIns});
            const bool stopDefined = (in.byte() & 1) != 0;
            const double start = readReal(in), stop = readReal(in);
            const fmi3Status status = fmi3EnterInitializationMode(call.handle, false, 0.0, start, stopDefined, stop);
            if (status == fmi3OK && call.instance != nullptr) {
                call.instance->startKnown = call.instance->atStart = true;
                call.instance->startTime = start;
            }
            return finish(call, status, kIni, outside(call, !isfinite(start) || (stopDefined && isnan(stop))));
        }
        case 1: {
            Call call = begin("fmi3ExitInitializationMode", in, Allowed{kIni, kIni});
            const unsigned next = call.instance != nullptr && call.instance->modelExchange ? kEvt : kStp;
            return finish(call, fmi3ExitInitializationMode(call.handle), next);
        }
        case 2: {
            Call call = begin("fmi3EnterEventMode", in, Allowed{kCT, 0});
            return finish(call, fmi3EnterEventMode(call.handle), kEvt);
        }
        case 3: {
            Call call = begin("fmi3EnterContinuousTimeMode", in, Allowed{kEvt, 0});
            return finish(call, fmi3EnterContinuousTimeMode(call.handle), kCT);
        }
        case 4: {
            Call call = begin("fmi3Terminate", in, Allowed{kEvt | kCT, kStp});
            return finish(call, fmi3Terminate(call.handle), kTrm);
        }
        case 5: {
            Call call = begin("fmi3Reset", in, kEverywhere);
            return finish(call, fmi3Reset(call.handle), kIns);
        }
        default: {
            Call call = begin("fmi3SetDebugLogging", in, kEverywhere);
            const bool on = (in.byte() & 1) != 0;
            const bool list = (in.byte() & 1) != 0;
            const fmi3String categories[] = {readText(in)};
            // A list leaves which categories are on to the names; only the
            // whole switch is followed.
            if (call.instance != nullptr && !list) {
                call.instance->silent = !on;
                call.instance->loud = on && call.instance->withLogger;
            } else if (call.instance != nullptr) {
                call.instance->silent = false;
                call.instance->loud = false;
            }
            const bool named = list && categories[0] != nullptr;
            const fmi3Status status = named ? fmi3SetDebugLogging(call.handle, on, 1, categories)
                                            : fmi3SetDebugLogging(call.handle, on, 0, nullptr);
            const bool declared = !named || strcmp(categories[0], "logAll") == 0 ||
                                  strcmp(categories[0], "logError") == 0 || strcmp(categories[0], "logFmiCall") == 0;
            return finish(call, status, 0, outside(call, !declared));
        }
    }
}

// Reads two bytes, the operation and its variant, and reports whether input is left. Remainder 9
// picks the group, and 2 and 3 both lead to doAccess(), which gives the many typed calls a double
// share.
bool step(Reader& in) {
    const uint8_t op = in.byte();
    const uint8_t which = in.byte();
    switch (op % 9) {
        case 0:
            doInstantiate(in, which & 1);
            break;
        case 1: {
            release(which & 1);
            break;
        }
        case 2:
        case 3:
            doAccess(in, which);
            break;
        case 4:
            doStates(in, which);
            break;
        case 5:
            doModelExchange(in, which);
            break;
        case 6:
            doCoSimulation(in, which);
            break;
        case 7:
            doNever(in, which);
            break;
        default:
            doLifecycle(in, which);
            break;
    }
    // Asked after the operation, so one that ran out of bytes halfway is still carried out, with
    // zeros for the rest.
    return !in.done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    // Each two-byte script is one doInstantiate() input: 6 and 4 choose the interface with logging
    // on, and the 0 keeps the default name, the right token, no resources and a logger.
    for (int i = 0; i < 2; ++i) {
        // Each input starts with a Model Exchange and a co-simulation instance, logging on.
        Reader start{reinterpret_cast<const uint8_t*>(i == 0 ? "\x06\x00" : "\x04\x00"), 2};
        doInstantiate(start, i);
    }
    // At most 200 operations keep an input quick. An empty input still runs one, made of zeros: it
    // fills slot 0 again with a Model Exchange instance, this time with logging off.
    for (int n = 0; n < 200 && step(in); ++n) {
    }
    // Also empties the saved entries, so what stays allocated after this is a real leak and not
    // the harness's own.
    for (int slot = 0; slot < kSlots; ++slot) release(slot);
    // Bytes kept from here would make a finding depend on earlier inputs. serializedModelExchange
    // can stay, because with kUnknown both outcomes of its comparison give the same mode.
    serialized.clear();
    serializedMode = kUnknown;
    return 0;
}
