// Random call sequences: the fuzzer's bytes choose among the 44 calls, their
// arguments (NULL pointers, NaN, infinities, huge and zero counts, references
// out of range, odd status kinds and instance types, any text) and which of two
// instances a call goes to. The harness keeps its own expectation of every
// instance's state, from the allowed states of each call and the documented
// transitions, transcribed here by hand. After every call it checks:
//   - the status against the expected one;
//   - the instance's state against the expected one;
//   - a refused call wrote "<call>: Illegal call sequence." (fmi2Error,
//     "logError") as its last line, a failed argument check its own message;
//   - no log line passed NULL for a %s, and every line names its instance;
//   - nothing crashed (the sanitizers watch every access);
// and after every fmi2FreeInstance that the instance gave back all it took
// (only the host's snapshots may stay), and at the end that nothing is left.
//
// Two meta operations reach what no call does: refusing one allocation, and
// putting an instance into one of the states that no call enters
// (StateStepInProgress, StateStepFailed, ...) to exercise those bits of the
// allowed sets.
//
// Input format: per operation, an operation byte, a target byte (bit 0 picks
// the instance, 0xFF passes a NULL instance), then the operation's argument
// bytes; an input that runs out reads zeros and ends after that operation.
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/component.h"
#include "fuzz_input.h"

namespace {

// Prints the reason and the current call, then aborts, which libFuzzer reports as a crash and
// keeps the input for. Because it never returns, a caller may put it last on a path that has
// nothing sensible to go on with, as releaseAny and checkArguments do.
[[noreturn]] void fail(const char* what, const char* call) {
    fprintf(stderr, "sequence fuzzer: %s (in %s)\n", what, call);
    abort();
}

// Names the call in progress for every failure report. Only the pointer is kept, so whoever sets
// it has to pass text that outlives the operation; begin gets string literals or entries of
// kCallNames.
const char* currentCall = "setup";

// Unlike assert, this stays active whatever NDEBUG says. The condition is an ordinary argument and
// is evaluated before the test, so calls made inside it run in every build.
void check(bool condition, const char* what) {
    if (!condition) fail(what, currentCall);
}

// ---------------------------------------------------------------------------
// The allowed states of every guarded call, transcribed from the documented
// table (decimal there): bit 1 Instantiated, 2 InitializationMode, 3 EventMode,
// 4 ContinuousTimeMode, 5 StepComplete, 6 StepInProgress, 7 StepFailed,
// 8 StepCanceled, 9 Terminated, 10 Error, 11 Fatal; bit 0 StartAndEnd.
constexpr int32_t kMaskSetDebugLogging = 2046;
// 1982 is 2046 without 64, so the mask admits what 2046 admits except StepInProgress. Error (1024)
// is included, and finish relies on that: an instance whose release was refused has moved to Error
// and can be released from there.
constexpr int32_t kMaskFreeInstance = 1982;
constexpr int32_t kMaskReset = 1982;
constexpr int32_t kMaskSetupExperiment = 2;
constexpr int32_t kMaskEnterInitializationMode = 2;
constexpr int32_t kMaskExitInitializationMode = 4;
// 184 = 8 + 16 + 32 + 128: EventMode, ContinuousTimeMode, StepComplete and StepFailed.
constexpr int32_t kMaskTerminate = 184;
// 1980 is 1982 without 2: the getters are refused in Instantiated, although the setters below are
// admitted there.
constexpr int32_t kMaskGetVariables = 1980;
constexpr int32_t kMaskSetReal = 62;
// 46 is 62 without 16, so in ContinuousTimeMode only real variables may be set; integers, booleans
// and strings may not.
constexpr int32_t kMaskSetOther = 46;
constexpr int32_t kMaskFMUstate = 1982;
constexpr int32_t kMaskEnterEventMode = 24;
constexpr int32_t kMaskNewDiscreteStates = 8;
constexpr int32_t kMaskEnterContinuousTimeMode = 8;
constexpr int32_t kMaskCompletedIntegratorStep = 16;
constexpr int32_t kMaskSetContinuousStates = 16;
constexpr int32_t kMaskSetTime = 24;
constexpr int32_t kMaskGetDerivatives = 1564;  // also event indicators and continuous states
// 1562 and the 1564 above share 8, 16, 512 and 1024 and differ in one bit each: the nominals are
// admitted in Instantiated (2) but not in InitializationMode (4), the derivatives the other way
// round.
constexpr int32_t kMaskGetNominals = 1562;
constexpr int32_t kMaskSetRealInputDerivatives = 38;
constexpr int32_t kMaskGetRealOutputDerivatives = 1952;
constexpr int32_t kMaskDoStep = 32;
// 736 = 32 + 64 + 128 + 512: StepComplete, StepInProgress, StepFailed and Terminated.
// StepInProgress and StepFailed are reached here only through kForceState.
constexpr int32_t kMaskStatus = 736;

// A state is a single bit, so one AND with a mask decides admission. Names exist for the states
// that an expectation is set to; the others occur only as forced bits.
constexpr int32_t kInstantiated = 2, kInitializationMode = 4, kEventMode = 8, kContinuousTimeMode = 16,
                  kStepComplete = 32, kTerminated = 512, kError = 1024;

// The last eight bytes of an intact snapshot hold this value. It is 64 bits wide because it is
// copied out and compared as a whole int64_t.
constexpr int64_t kSignature = 0x49960734;

// ---------------------------------------------------------------------------
// The host's memory: every live block with the instance slot whose callbacks
// allocated it. A free of anything else is a fault.
struct Block {
    void* pointer;
    // The slot comes from the template argument of the allocating callback, not from the caller,
    // and ownedBlocks uses it to tell whether one instance gave back its memory while the other
    // still holds some.
    int owner;
};
constexpr int kMaxBlocks = 512;
// The first liveBlocks entries are valid and in no particular order, since releaseAny fills a gap
// with the last entry.
Block blocks[kMaxBlocks];
int liveBlocks = 0;
// A countdown that -1 disarms. With 2, the first request lowers it to 1, the second to 0, and the
// third is refused while the decrement leaves it at -1, so one arming refuses one request and
// later ones succeed again.
long failIn = -1;  // requests until one is refused: 0 refuses the next
// Calls compare this with the value noted in begin, so a refusal is seen even if the FMU does not
// report it.
long refused = 0;  // requests refused so far

// The decrement sits inside the condition and runs for each request while the countdown is armed.
// It comes before any other work, so a refused request leaves no trace in the block table.
void* allocateFor(int owner, size_t count, size_t size) {
    if (failIn >= 0 && failIn-- == 0) {
        ++refused;
        return nullptr;
    }
    check(liveBlocks < kMaxBlocks, "too many live blocks");
    // A zero count or size is raised to 1 so that the result is a distinct non-null pointer; a
    // null result would look to the FMU like a refusal that was never armed. The memory is zeroed,
    // as FMI asks of allocateMemory.
    void* pointer = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    check(pointer != nullptr, "calloc failed");
    blocks[liveBlocks++] = Block{pointer, owner};
    return pointer;
}

// Accepts null like free does. The owner is not compared, because a snapshot taken through one
// instance may be freed through the other. A second free of the same pointer finds no entry and
// ends in fail before the heap is touched.
void releaseAny(void* pointer) {
    if (pointer == nullptr) return;
    for (int i = 0; i < liveBlocks; ++i) {
        if (blocks[i].pointer == pointer) {
            // Moves the last entry into the gap, which keeps the valid entries contiguous. When
            // the block is itself the last one, the entry is assigned to itself and just drops out
            // of the count.
            blocks[i] = blocks[--liveBlocks];
            free(pointer);
            return;
        }
    }
    fail("free of a block that is not live", currentCall);
}

// The FMI 2.0 memory callbacks receive no environment argument, so the slot has to be part of the
// function itself: each Owner gives a function with its own address.
template <int Owner>
void* allocate(size_t count, size_t size) {
    return allocateFor(Owner, count, size);
}
template <int Owner>
void release(void* pointer) {
    releaseAny(pointer);
}

// ---------------------------------------------------------------------------
// The logger: checks every %s argument, formats, and keeps the last line.
struct Line {
    void* environment;
    // The texts are copied because the pointers handed to the logger need not stay valid after it
    // returns, while verify reads them after the call is over.
    std::string instanceName;
    fmi2Status status;
    std::string category;
    std::string text;
};
// The two counters are never set back, not even between inputs; only differences against the
// values noted in begin have a meaning.
long lines = 0;
long errorLines = 0;
Line lastLine;

// Walks the conversions of a printf format, taking each argument by its type.
void checkArguments(const char* format, va_list args) {
    // The walk has to consume exactly the arguments printf would, in the same order and types, or
    // a later %s would be checked against the wrong argument. In the flag loop the test for '\0'
    // is needed because strchr also finds the terminator of its own string.
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // A doubled percent sign prints itself and takes no argument.
        if (*p == '%') continue;
        while (*p != '\0' && strchr("-+ #0", *p) != nullptr) ++p;
        // A width or precision given as * is an int argument of its own, which must be taken
        // before the value it applies to.
        if (*p == '*') {
            (void)va_arg(args, int);
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                (void)va_arg(args, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        // The length modifiers decide which type is taken. For %zu it is size_t and for %ld long;
        // h needs no case of its own because char and short are promoted to int when passed
        // through an ellipsis.
        int longs = 0;
        bool sizeT = false;
        for (; *p == 'l' || *p == 'z' || *p == 'h'; ++p) {
            if (*p == 'l') ++longs;
            if (*p == 'z') sizeT = true;
        }
        switch (*p) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                if (sizeT)
                    (void)va_arg(args, size_t);
                else if (longs > 0)
                    (void)va_arg(args, long);
                else
                    (void)va_arg(args, int);
                break;
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'e':
            case 'E':
            case 'a':
            case 'A':
                (void)va_arg(args, double);
                break;
            case 's':
                // Printing a null string is undefined, though some C libraries print a placeholder
                // instead and would hide it. The argument is therefore tested before vsnprintf
                // sees it.
                check(va_arg(args, const char*) != nullptr, "NULL passed for a %s");
                break;
            case 'p':
                (void)va_arg(args, void*);
                break;
            default:
                // Without knowing the type of the argument the rest of the list cannot be walked,
                // so an unknown conversion ends the run. A format that ends right after a percent
                // sign lands here too.
                fail("unexpected conversion in a log format", currentCall);
        }
        if (*p == '\0') break;
    }
}

// Serves both instances and the faulty callback records. It stores what it got rather than judging
// it, since only verify knows which instance and which message were due; just the rules that hold
// for every line are checked here.
void logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status, fmi2String category,
            fmi2String message, ...) {
    check(instanceName != nullptr && category != nullptr && message != nullptr, "NULL logger argument");
    check(strcmp(category, "logAll") == 0 || strcmp(category, "logError") == 0 || strcmp(category, "logFmiCall") == 0 ||
              strcmp(category, "error") == 0,
          "unknown log category");
    va_list args;
    va_start(args, message);
    va_list again;
    // checkArguments uses up the list it is given, so formatting needs a second one, copied before
    // the first is touched. Both are ended separately.
    va_copy(again, args);
    checkArguments(message, args);
    char text[2048];
    // Lines longer than 2047 characters are cut, and the comparison in verify then sees the cut
    // text.
    vsnprintf(text, sizeof text, message, again);
    va_end(again);
    va_end(args);
    ++lines;
    // Counted by status, not by category, so a line in category "logAll" with fmi2Error would
    // still break an expectation of noErrorLine.
    if (status == fmi2Error) ++errorLines;
    lastLine = Line{environment, instanceName, status, category, text};
}

// ---------------------------------------------------------------------------
// The instances and the host's snapshots.
constexpr int kSlots = 2;
// The values are never used; only the addresses matter. Each instance gets a different one, and
// verify compares it with the environment of the last line to notice a line sent on behalf of the
// other instance.
int environments[kSlots];
// Entry i must use allocate<i> and environments[i]. If these were mixed up, ownedBlocks and the
// environment check in verify would blame the wrong instance.
fmi2CallbackFunctions callbacks[kSlots] = {
    {logger, allocate<0>, release<0>, nullptr, &environments[0]},
    {logger, allocate<1>, release<1>, nullptr, &environments[1]},
};
// Faulty records: the two calls are refused before anything is allocated.
const fmi2CallbackFunctions noLogger = {nullptr, allocate<0>, release<0>, nullptr, nullptr};
// The logger is present in this record and the next, so the refusal can be reported, and a message
// is expected; with noLogger nothing can be written and silence is expected.
const fmi2CallbackFunctions noAllocate = {logger, nullptr, release<0>, nullptr, &environments[0]};
const fmi2CallbackFunctions noFree = {logger, allocate<0>, nullptr, nullptr, &environments[0]};

struct Instance {
    // Null means that the slot is free. doInstantiate fills it and doFreeInstance clears it, and
    // operations test it because a handle that was freed must not be used again.
    Component* comp = nullptr;
    std::string name;
    // Kept apart from comp->state so that the two can be compared after each call. It is 0 while
    // the slot is free.
    int32_t state = 0;  // the harness's expectation
};
Instance instances[kSlots];

constexpr int kSnapshots = 3;
// The snapshots belong to the host, not to an instance: both instances use the same handles, and a
// snapshot may outlive the instance it was taken from. Their memory comes from the callbacks, so
// they are listed in blocks and are released with releaseAny.
fmi2FMUstate snapshots[kSnapshots];
// Serialized bytes from fmi2SerializeFMUstate, exactly as long as they are.
struct Serialized {
    // Allocated by the harness with malloc, hence not in blocks and released with plain free.
    // Handing it to releaseAny would be reported as a block that is not live.
    char* bytes = nullptr;
    size_t size = 0;
};
Serialized serialized[2];

// ---------------------------------------------------------------------------
// The fuzzer's bytes and the values read from them (shared with the 3.0 face's fuzzer).
using fuzz_input::Reader;
using fuzz_input::readReal;
using fuzz_input::readReference;
using fuzz_input::readText;

const int kKinds[] = {0, 1, 2, 3, 4, -1, INT_MAX, INT_MIN};

// ---------------------------------------------------------------------------
// What one call is expected to do.
struct Expect {
    fmi2Status status = fmi2OK;
    // begin copies the present state here, so a call that changes no state needs no further
    // setting.
    int32_t state = 0;    // the instance's state afterwards
    // When empty, verify says nothing about which text was written; noErrorLine or silent must be
    // set to demand more.
    std::string message;  // the last line's text, when not empty
    // For messages whose end the harness does not predict, such as the numbers after "Invalid
    // argument nx = ".
    bool messageIsPrefix = false;
    bool noErrorLine = false;  // the call writes no fmi2Error line
    bool silent = false;       // the call writes nothing at all
};

// One call's record: the counters as they stood before it and what is expected of it. It is made
// by begin, adjusted by admitted and the expect functions, and consumed by verify.
struct Call {
    Instance* instance;  // nullptr for a NULL handle
    int slot;
    long linesBefore;
    long errorLinesBefore;
    long refusedBefore;
    Expect expect;

    // Has a meaning only once the call has been made; before that the two counters are equal. The
    // expectation for a refused allocation is therefore set between the call and verify.
    bool allocationRefused() const { return refused > refusedBefore; }
};

// The attribute lets the compiler check the arguments against the format at each use, as it does
// for printf.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Takes the counters as they stand, so it belongs right before the FMI call: anything logged or
// refused between the two would be charged to the call. With a null handle no instance is
// recorded, and the state checks in verify are skipped.
Call begin(const char* name, int slot, bool nullHandle) {
    currentCall = name;
    Instance* instance = nullHandle ? nullptr : &instances[slot];
    Call call{instance, slot, lines, errorLines, refused, Expect{}};
    if (instance != nullptr) call.expect.state = instance->state;
    return call;
}

// The guard: false when the call is refused, with the refusal expected.
bool admitted(Call& call, const char* name, int32_t mask) {
    // Without a component there is no logger to write to, so an error status and complete silence
    // are expected.
    if (call.instance == nullptr) {
        call.expect.status = fmi2Error;
        call.expect.silent = true;
        return false;
    }
    // For example, EventMode (8) against mask 24 gives 8 and the call goes on; StepComplete (32)
    // against 24 gives 0 and the call is refused.
    if (call.instance->state & mask) return true;
    call.expect.status = fmi2Error;
    // A refusal has an effect of its own: it moves the instance to Error, from which later calls
    // are judged.
    call.expect.state = kError;
    call.expect.message = format("%s: Illegal call sequence.", name);
    return false;
}

// Most failed argument checks move the instance to Error. Passing false leaves the state that
// begin noted, as for the snapshot checks and for setting real variable 0.
void expectError(Call& call, std::string message, bool toErrorState = true) {
    call.expect.status = fmi2Error;
    if (toErrorState) call.expect.state = kError;
    call.expect.message = std::move(message);
}

// The text is compared character for character with what the FMU writes, so its spelling has to
// match the FMU's and can be changed only together with it.
void expectPointerError(Call& call, const char* name, const char* argument) {
    expectError(call, format("%s: Input pointer argument %s is NULL. Mocing to Error state.", name, argument));
}

void expectReferenceError(Call& call, const char* name, fmi2ValueReference vr) {
    expectError(call, format("%s: Illegal value reference %u.", name, vr));
}

// SEQUENCE_FUZZER_TRACE=1 in the environment prints every checked call.
const bool trace = getenv("SEQUENCE_FUZZER_TRACE") != nullptr;

// Compares a finished call with its expectation: status first, then state, then what was logged.
// Must be called exactly once per call, because it also carries the expected state over to the
// instance; without that the next call would be judged from an outdated state.
void verify(const Call& call, fmi2Status status) {
    const Expect& e = call.expect;
    if (trace) {
        fprintf(stderr, "%s(%s) -> %d, state %d, last line '%s'\n", currentCall,
                call.instance == nullptr ? "NULL" : call.instance->name.c_str(), status,
                call.instance != nullptr && call.instance->comp != nullptr ? call.instance->comp->state : 0,
                lines > call.linesBefore ? lastLine.text.c_str() : "");
    }
    if (status != e.status) {
        fprintf(stderr, "status %d, expected %d\n", status, e.status);
        fail("unexpected status", currentCall);
    }
    // Skipped for a null handle, where there is no component whose state could be read.
    if (call.instance != nullptr && call.instance->comp != nullptr) {
        if (call.instance->comp->state != e.state) {
            fprintf(stderr, "state %d, expected %d\n", call.instance->comp->state, e.state);
            fail("unexpected state", currentCall);
        }
        call.instance->state = e.state;
    }
    if (e.silent) check(lines == call.linesBefore, "a line was written");
    if (e.noErrorLine) check(errorLines == call.errorLinesBefore, "an error line was written");
    if (!e.message.empty()) {
        check(lines > call.linesBefore, "the expected message was not written");
        // Only the last line is compared. Lines before it are allowed, for instance those that log
        // the call itself.
        const bool matches =
            e.messageIsPrefix ? lastLine.text.compare(0, e.message.size(), e.message) == 0 : lastLine.text == e.message;
        if (!matches) {
            fprintf(stderr, "last line '%s', expected '%s'\n", lastLine.text.c_str(), e.message.c_str());
            fail("unexpected message", currentCall);
        }
        // The line must carry fmi2Error even where the call returns another status: the status
        // queries return fmi2Discard and still log their message as an error.
        check(lastLine.status == fmi2Error, "the message is not an error");
    }
    // The name and environment are tested only if the call wrote something; otherwise lastLine
    // still belongs to an earlier call, perhaps one on the other instance.
    if (lines > call.linesBefore && call.instance != nullptr && call.instance->comp != nullptr) {
        check(lastLine.instanceName == call.instance->name, "a line names another instance");
        check(lastLine.environment == &environments[call.slot], "a line carries another environment");
    }
}

// The blocks of a slot that are not the host's snapshots.
int ownedBlocks(int slot) {
    int owned = 0;
    for (int i = 0; i < liveBlocks; ++i) {
        if (blocks[i].owner != slot) continue;
        bool snapshot = false;
        // Snapshots are recognised by address. Such a block was allocated through the instance's
        // callbacks and carries its slot, but may outlive it, so counting it would report a leak
        // that is none.
        for (fmi2FMUstate s : snapshots) snapshot = snapshot || s == blocks[i].pointer;
        if (!snapshot) ++owned;
    }
    return owned;
}

// An exactly sized heap array, or NULL.
template <typename T>
struct Array {
    T* data = nullptr;
    // Zero elements still give a real one-element block, so that an empty array differs from a
    // null one. Otherwise the block has exactly the requested size, and an access past its end is
    // caught by the address sanitizer.
    explicit Array(size_t n, bool null) {
        if (!null) data = static_cast<T*>(calloc(n == 0 ? 1 : n, sizeof(T)));
    }
    ~Array() { free(data); }
    // A copy would free the same block a second time in its destructor.
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
};

// A list of up to four value references and the count passed with it. A huge
// count comes with an illegal last reference, at which every call stops.
struct References {
    fmi2ValueReference vr[4] = {};
    // The number of references really present, which also sizes the value arrays. It can differ
    // from nvr, the count told to the FMU, which may be 0 or SIZE_MAX.
    size_t length = 0;
    size_t nvr = 0;
};

// invalidFrom must be the first reference that the call treats as illegal. With length 3 and count
// kind 7, vr[2] becomes invalidFrom and nvr SIZE_MAX, so a call that checks in order stops at
// index 2 or earlier and never reads beyond the list.
References readReferences(Reader& in, uint32_t vectorLength, uint32_t invalidFrom) {
    References refs;
    refs.length = in.byte() % 5;
    for (size_t i = 0; i < refs.length; ++i) refs.vr[i] = readReference(in, vectorLength);
    const uint8_t countKind = in.byte() % 8;
    refs.nvr = refs.length;
    if (countKind == 6) refs.nvr = 0;
    // An empty list has no room for the illegal reference that ends the walk, so its count stays 0
    // instead of becoming huge.
    if (countKind == 7 && refs.length > 0) {
        refs.vr[refs.length - 1] = invalidFrom;
        refs.nvr = SIZE_MAX;
    }
    return refs;
}

// ---------------------------------------------------------------------------
// The operations.
// The FMI calls first, in the order of the one list of them (the corpus
// depends on it), then the meta operations.
#define FUZZ_CALL_OP(name, result, params) op_##name,
enum Op : uint8_t {
    // The calls take the values from 0 upwards in list order and the meta operations follow. As
    // step picks an operation by remainder, adding or moving an entry changes what existing inputs
    // mean.
    FMI2_FUNCTIONS(FUZZ_CALL_OP)
#undef FUZZ_CALL_OP
        kRefuseAllocation,  // meta: the k-th next request is refused
    kForceState,            // meta: an instance in a state no call enters
    kCorruptSnapshot,       // meta: the host alters a byte of a snapshot's vectors or signature
    kOpCount
};

// The name of every call operation.
#define FUZZ_CALL_NAME(name, result, params) #name,
// Built from the same list as the enum, so kCallNames[op] is the name of the call for each op
// below kRefuseAllocation. doStatus and step depend on this.
const char* const kCallNames[] = {FMI2_FUNCTIONS(FUZZ_CALL_NAME)};
#undef FUZZ_CALL_NAME
static_assert(sizeof kCallNames / sizeof kCallNames[0] == kRefuseAllocation, "one name per call operation");

// Predicts which argument check fails first and compares the outcome. All argument bytes are read
// before anything can return, so the bytes an operation takes do not depend on whether the slot is
// in use.
void doInstantiate(Reader& in, int slot) {
    // The entry with %s in it would show up if a name were ever used as a format: the logger would
    // find a conversion without an argument, or the name in the line would differ.
    const char* const names[] = {"fuzz", "other instance", "", nullptr, "a%sb"};
    const char* name = names[in.byte() % 5];
    // Values other than 0 and 1 are not expected to be refused; the type is only required to be
    // kept as given.
    const int types[] = {0, 1, 7, -1, 2};
    const int type = types[in.byte() % 5];
    // The right GUID with a blank appended, so a comparison that stops at the length of the
    // expected text would let it through and be noticed.
    const std::string wrongGuid = std::string(kModelGuid) + " ";
    const char* guids[] = {kModelGuid, kModelGuid, kModelGuid, nullptr, "", wrongGuid.c_str()};
    const char* guid = guids[in.byte() % 6];
    const char* locations[] = {"", nullptr, "file:///nonexistent/fmu/resources", "file:/fmus/thermal/resources",
                               "C:\\dir"};
    const uint8_t locationIndex = in.byte() % 5;
    const char* location = locations[locationIndex];
    // Half of the choices are the complete record, so that instances come into being often enough
    // for the other operations to have something to work on.
    const fmi2CallbackFunctions* records[] = {&callbacks[slot], &callbacks[slot], &callbacks[slot], &callbacks[slot],
                                              nullptr,          &noLogger,        &noAllocate,      &noFree};
    const uint8_t recordIndex = in.byte() % 8;
    const fmi2CallbackFunctions* functions = records[recordIndex];
    const uint8_t flags = in.byte();

    Instance& instance = instances[slot];
    if (instance.comp != nullptr) return;  // the slot is taken
    // Passed as a null handle because no instance exists yet. verify is not used here: an
    // instantiation returns a pointer, not a status, and its checks follow below.
    Call call = begin("fmi2Instantiate", slot, true);
    const int blocksBefore = liveBlocks;
    bool succeeds = false;
    // The order of the branches is the order in which the FMU is expected to check. With an empty
    // name and the noAllocate record, for example, the message about the name is due and not the
    // one about the callback.
    if (functions == nullptr || functions->logger == nullptr) {
        call.expect.silent = true;
    } else if (name == nullptr || name[0] == '\0') {
        call.expect.message = "fmi2Instantiate: Missing instance name.";
    } else if (functions->allocateMemory == nullptr || functions->freeMemory == nullptr) {
        call.expect.message = "fmi2Instantiate: Missing callback function.";
    } else if (guid == nullptr || guid[0] == '\0') {
        call.expect.message = "fmi2Instantiate: Missing GUID.";
    } else if (strcmp(guid, kModelGuid) != 0) {
        call.expect.message = format("fmi2Instantiate: Wrong GUID %s. Expected %s.", guid, kModelGuid);
    } else if (locationIndex == 4) {
        // The other locations, including null, the empty text and a directory that need not exist,
        // are expected to be accepted.
        call.expect.message = format("fmi2Instantiate: fmuResourceLocation(%s) is not a valid URI.", location);
    } else {
        succeeds = true;
    }
    // Bits 0 and 1 of flags become visible and loggingOn. The expectations above take no account
    // of them: a refusal must be reported even with logging off.
    fmi2Component c =
        fmi2Instantiate(name, static_cast<fmi2Type>(type), guid, location, functions, flags & 1, (flags >> 1) & 1);
    // The URI parser goes on without a member it cannot allocate, so a
    // refused allocation need not fail the instantiation.
    if (!succeeds || (call.allocationRefused() && c == nullptr)) {
        check(c == nullptr, "an instance despite a refusal");
        // A refused allocation has a message of its own.
        if (!call.allocationRefused() && !call.expect.message.empty()) {
            check(lines > call.linesBefore && lastLine.text == call.expect.message, "unexpected refusal message");
            check(lastLine.status == fmi2Error, "a refusal that is no error");
        }
        if (call.expect.silent) check(lines == call.linesBefore, "a line was written");
        // Whatever was allocated before the failure must have been returned, because the host gets
        // no handle through which it could free it.
        check(liveBlocks == blocksBefore, "a failed instantiation kept memory");
        return;
    }
    check(c != nullptr, "instantiation failed");
    instance.comp = static_cast<Component*>(c);
    // The name is copied so that verify can compare it with the name in each later call's last
    // line.
    instance.name = name;
    instance.state = kInstantiated;
    check(instance.comp->state == kInstantiated, "a new instance is not in StateInstantiated");
    check(instance.comp->fmuType == type, "the type is not kept");
    // A refused allocation that the instantiation survived must not have been logged as an error
    // either.
    check(errorLines == call.errorLinesBefore, "a successful instantiation wrote an error");
}

// A refused release leaves the instance in place and in Error, so a second call then succeeds;
// finish makes use of that. An absent instance is skipped unless the null handle itself is what is
// being tried.
void doFreeInstance(int slot, bool nullHandle) {
    Call call = begin("fmi2FreeInstance", slot, nullHandle);
    if (call.instance != nullptr && call.instance->comp == nullptr) return;
    const bool frees = admitted(call, "fmi2FreeInstance", kMaskFreeInstance);
    fmi2FreeInstance(call.instance != nullptr ? call.instance->comp : nullptr);
    if (call.instance == nullptr) {
        check(lines == call.linesBefore, "a line was written");
        return;
    }
    if (!frees) {
        verify(call, fmi2Error);
        return;
    }
    // verify cannot be used after a release: fmi2FreeInstance returns nothing, and the component
    // whose state would be read is gone.
    check(errorLines == call.errorLinesBefore, "fmi2FreeInstance wrote an error");
    // The pointer is dead from here on. Clearing it marks the slot as free for a later
    // fmi2Instantiate.
    call.instance->comp = nullptr;
    call.instance->state = 0;
    check(ownedBlocks(slot) == 0, "fmi2FreeInstance left memory allocated");
}

// The getters and setters of one type.
enum class VarType { Real, Integer, Boolean, String };

// The counts are read from the component itself, so the harness fits whatever model it is built
// with.
uint32_t vectorLength(const Component* comp, VarType type) {
    switch (type) {
        case VarType::Real:
            return static_cast<uint32_t>(comp->nReals);
        case VarType::Integer:
            return static_cast<uint32_t>(comp->nIntegers);
        case VarType::Boolean:
            return static_cast<uint32_t>(comp->nBooleans);
        default:
            return static_cast<uint32_t>(comp->nStrings);
    }
}

// Works out the first failing check, makes the call and compares the values with the instance's
// vectors. T alone does not tell integers from booleans, since both are int in FMI 2.0, so the
// kind is passed as well.
template <typename T>
void doGet(Reader& in, int slot, bool nullHandle, VarType type, const char* name,
           fmi2Status (*get)(fmi2Component, const fmi2ValueReference[], size_t, T[])) {
    Instance& instance = instances[slot];
    const uint32_t length = instance.comp != nullptr ? vectorLength(instance.comp, type) : 0;
    // Valid references run from 0 to length - 1, so length is also the first illegal one.
    const References refs = readReferences(in, length, length);
    const uint8_t nulls = in.byte();
    if (!nullHandle && instance.comp == nullptr) return;
    // Sized by the references present, not by nvr. With nvr at SIZE_MAX, a getter that wrote past
    // the illegal reference would run off the block.
    Array<T> value(refs.length, nulls & 2);
    const fmi2ValueReference* vr = (nulls & 1) ? nullptr : refs.vr;

    Call call = begin(name, slot, nullHandle);
    // With a count of zero the pointers are not looked at, so null arrays are then expected to
    // give fmi2OK.
    if (admitted(call, name, kMaskGetVariables) && refs.nvr > 0) {
        if (vr == nullptr) {
            expectPointerError(call, name, "vr[]");
        } else if (value.data == nullptr) {
            expectPointerError(call, name, "value[]");
        } else {
            // Ends even for SIZE_MAX, because readReferences then made the last reference present
            // illegal and the loop breaks there at the latest.
            for (size_t i = 0; i < refs.nvr; ++i) {
                if (refs.vr[i] >= length) {
                    expectReferenceError(call, name, refs.vr[i]);
                    break;
                }
            }
        }
    }
    const fmi2Status status = get(nullHandle ? nullptr : instance.comp, vr, refs.nvr, value.data);
    verify(call, status);
    if (status == fmi2OK && refs.nvr > 0) {
        for (size_t i = 0; i < refs.nvr; ++i) {
            const Component* comp = instance.comp;
            const uint32_t r = refs.vr[i];
            bool same = true;
            // Bytes are compared, not values, so a NaN counts as equal to itself and 0.0 differs
            // from -0.0.
            if (type == VarType::Real) same = memcmp(&value.data[i], &comp->reals[r], sizeof(double)) == 0;
            if (type == VarType::Integer) same = memcmp(&value.data[i], &comp->integers[r], sizeof(int32_t)) == 0;
            if (type == VarType::Boolean) same = memcmp(&value.data[i], &comp->booleans[r], sizeof(int32_t)) == 0;
            // Compares the pointers, not the texts: the getter is expected to hand out the
            // instance's own string.
            if (type == VarType::String) same = memcmp(&value.data[i], &comp->strings[r], sizeof(char*)) == 0;
            check(same, "a getter returned another value than the instance holds");
        }
    }
}

// Mirrors doGet, with two further outcomes: real variable 0 cannot be set, and setting a string
// may need memory that is refused.
template <typename T>
void doSet(Reader& in, int slot, bool nullHandle, VarType type, const char* name, int32_t mask,
           fmi2Status (*set)(fmi2Component, const fmi2ValueReference[], size_t, const T[]), T (*readValue)(Reader&)) {
    Instance& instance = instances[slot];
    const uint32_t length = instance.comp != nullptr ? vectorLength(instance.comp, type) : 0;
    const References refs = readReferences(in, length, length);
    T values[4] = {};
    for (size_t i = 0; i < refs.length; ++i) values[i] = readValue(in);
    const uint8_t nulls = in.byte();
    if (!nullHandle && instance.comp == nullptr) return;
    Array<T> value(refs.length, nulls & 2);
    if (value.data != nullptr)
        for (size_t i = 0; i < refs.length; ++i) value.data[i] = values[i];
    const fmi2ValueReference* vr = (nulls & 1) ? nullptr : refs.vr;

    Call call = begin(name, slot, nullHandle);
    // Becomes true only for a non-null string ahead of the first illegal reference. A refusal
    // noted in any other call means that memory was requested where none should be.
    bool mayAllocate = false;
    if (admitted(call, name, mask) && refs.nvr > 0) {
        if (vr == nullptr) {
            expectPointerError(call, name, "vr[]");
        } else if (value.data == nullptr) {
            expectPointerError(call, name, "value[]");
        } else {
            for (size_t i = 0; i < refs.nvr; ++i) {
                if (refs.vr[i] >= length) {
                    expectReferenceError(call, name, refs.vr[i]);
                    break;
                }
                // Variable 0 holds the time, which is not set this way. The call fails but the
                // instance keeps its state, unlike after an illegal reference.
                if (type == VarType::Real && refs.vr[i] == 0) {
                    expectError(call, "fmi2SetReal: illegal reference variable for setting.", false);
                    break;
                }
                if (type == VarType::String && values[i] != T{}) mayAllocate = true;
            }
        }
    }
    const fmi2Status status = set(nullHandle ? nullptr : instance.comp, vr, refs.nvr, value.data);
    if (call.allocationRefused()) {
        check(mayAllocate, "an allocation where none was due");
        // Replaces whatever was expected before. Strings are set in order, so if an illegal
        // reference follows the string whose memory was refused, the setter stops at the string
        // and never gets there.
        expectError(call, "fmi2SetString: Out of memory.");
    }
    verify(call, status);
}

// These wrappers have exactly the signature that the readValue parameter of doSet asks for;
// integers and booleans share the second one.
double readRealValue(Reader& in) { return readReal(in); }
int readIntegerValue(Reader& in) { return static_cast<int>(in.u32()); }
fmi2String readStringValue(Reader& in) { return readText(in); }

// The snapshot a handle points at: its stored length and whether its
// signature is intact.
int64_t storedLength(fmi2FMUstate s) {
    int64_t length;
    // Copied rather than read through a cast, as the handle is an untyped block.
    memcpy(&length, s, sizeof length);
    return length;
}
// Looks for the signature at the length the snapshot itself states, so the length field must be
// true; kCorruptSnapshot leaves it alone for this reason. The position need not be a multiple of
// 8, hence memcpy.
bool signatureIntact(fmi2FMUstate s) {
    int64_t signature;
    memcpy(&signature, static_cast<const char*>(s) + storedLength(s) - 8, sizeof signature);
    return signature == kSignature;
}
// Length field, reals, integers, booleans, signature. With 3 reals, 2 integers and 1 boolean that
// is 24 + 8 + 4 + 16 = 52 bytes, and the signature starts at byte 44. Strings are not part of a
// snapshot.
int64_t expectedLength(const Component* comp) {
    return 8 * static_cast<int64_t>(comp->nReals) + 4 * static_cast<int64_t>(comp->nIntegers) +
           4 * static_cast<int64_t>(comp->nBooleans) + 16;
}
// Whether the vectors of the instance and the snapshot's bytes agree.
bool sameVectors(const Component* comp, fmi2FMUstate s) {
    const char* bytes = static_cast<const char*>(s);
    const size_t realBytes = 8 * static_cast<size_t>(comp->nReals);
    const size_t integerBytes = 4 * static_cast<size_t>(comp->nIntegers);
    const size_t booleanBytes = 4 * static_cast<size_t>(comp->nBooleans);
    // An empty vector may have a null pointer, which memcmp must not be given even for zero bytes,
    // so empty parts are skipped.
    return (realBytes == 0 || memcmp(bytes + 8, comp->reals, realBytes) == 0) &&
           (integerBytes == 0 || memcmp(bytes + 8 + realBytes, comp->integers, integerBytes) == 0) &&
           (booleanBytes == 0 || memcmp(bytes + 8 + realBytes + integerBytes, comp->booleans, booleanBytes) == 0);
}

// Handles the six snapshot calls on one of the shared handles. Which handle and which instance
// meet is up to the input, so a snapshot of one instance is also restored into or freed by the
// other.
void doSnapshotCall(Reader& in, Op op, int slot, bool nullHandle) {
    const int j = in.byte() % kSnapshots;
    const uint8_t option = in.byte();
    Instance& instance = instances[slot];
    if (!nullHandle && instance.comp == nullptr) return;
    Component* comp = nullHandle ? nullptr : instance.comp;
    // A reference, because some of the calls replace or clear the handle and the host's copy must
    // follow.
    fmi2FMUstate& handle = snapshots[j];

    switch (op) {
        case op_fmi2GetFMUstate: {
            Call call = begin("fmi2GetFMUstate", slot, nullHandle);
            const bool go = admitted(call, "fmi2GetFMUstate", kMaskFMUstate);
            // The handle may still hold an older snapshot. The harness does not release that one
            // afterwards, so if the call dropped it without reuse or free, it would later be
            // counted by ownedBlocks as a leak.
            const fmi2Status status = fmi2GetFMUstate(comp, &handle);
            if (go) call.expect.noErrorLine = true;
            if (go && call.allocationRefused()) {
                // An error status without an error line. The state stays as it was, and the handle
                // must be null rather than point at a block that no longer exists.
                call.expect.status = fmi2Error;  // without a message
                check(handle == nullptr, "a handle after a refused allocation");
            }
            verify(call, status);
            if (status == fmi2OK) {
                check(storedLength(handle) == expectedLength(comp) && signatureIntact(handle),
                      "a snapshot of the wrong form");
                check(sameVectors(comp, handle), "a snapshot that differs from the instance");
            }
            break;
        }
        case op_fmi2SetFMUstate: {
            if (handle == nullptr) return;  // the handle must be a snapshot
            Call call = begin("fmi2SetFMUstate", slot, nullHandle);
            if (admitted(call, "fmi2SetFMUstate", kMaskFMUstate)) {
                // The length is compared before the signature. Lengths can differ because
                // fmi2DeSerializeFMUstate accepts any consistent length from 16 bytes up, whether
                // or not it fits the model.
                if (storedLength(handle) != expectedLength(comp)) {
                    expectError(call, "fmi2SetFMUstate: The given FMUState data length is not compatible with the FMU.",
                                false);
                } else if (!signatureIntact(handle)) {
                    expectError(call,
                                "fmi2SetFMUstate: The given FMUState does not have the same signature, data may be "
                                "corrupted.",
                                false);
                }
            }
            const fmi2Status status = fmi2SetFMUstate(comp, handle);
            verify(call, status);
            if (status == fmi2OK) check(sameVectors(comp, handle), "the snapshot was not restored");
            break;
        }
        case op_fmi2FreeFMUstate: {
            Call call = begin("fmi2FreeFMUstate", slot, nullHandle);
            const bool go = admitted(call, "fmi2FreeFMUstate", kMaskFMUstate);
            // A null handle is passed on as well and is expected to give fmi2OK without a line.
            if (go) call.expect.silent = true;
            fmi2FMUstate before = handle;
            const fmi2Status status = fmi2FreeFMUstate(comp, &handle);
            verify(call, status);
            if (go) check(handle == nullptr, "the handle was not cleared");
            if (!go) check(handle == before, "a refused call changed the handle");
            break;
        }
        case op_fmi2SerializedFMUstateSize: {
            if (handle == nullptr) return;
            Call call = begin("fmi2SerializedFMUstateSize", slot, nullHandle);
            if (admitted(call, "fmi2SerializedFMUstateSize", kMaskFMUstate) && !signatureIntact(handle)) {
                expectError(call,
                            "fmi2SerializedFMUstateSize: The given FMUState does not have the same signature, data "
                            "may be corrupted.",
                            false);
            }
            // A recognisable value: if the call fails, it must still be there afterwards.
            size_t size = 12345;
            const fmi2Status status = fmi2SerializedFMUstateSize(comp, handle, &size);
            verify(call, status);
            check(status == fmi2OK ? size == static_cast<size_t>(storedLength(handle)) : size == 12345,
                  "wrong size reported");
            break;
        }
        case op_fmi2SerializeFMUstate: {
            if (handle == nullptr) return;
            const size_t stored = static_cast<size_t>(storedLength(handle));
            // Declared sizes around the stored length; the buffer is never
            // larger than needed, so a copy past the stored length is caught.
            const size_t declared[] = {stored, stored - 1, stored + 5, 0, SIZE_MAX, 15};
            const size_t size = declared[option % 6];
            // With a stored length of 52, a declared SIZE_MAX gets 52 bytes, 15 gets 15, and 0
            // gets 1 so that the buffer is never null by chance. A call that trusted a size below
            // the stored length would overrun the buffer.
            const size_t capacity = size < stored ? (size == 0 ? 1 : size) : stored;
            char* buffer = static_cast<char*>(malloc(capacity));
            Call call = begin("fmi2SerializeFMUstate", slot, nullHandle);
            if (admitted(call, "fmi2SerializeFMUstate", kMaskFMUstate)) {
                // A broken signature is reported before a size that is too small, so with both
                // present only the first message is expected.
                if (!signatureIntact(handle)) {
                    expectError(call,
                                "fmi2SerializedFMUstate: The given FMUState does not have the same signature, data may "
                                "be corrupted.",
                                false);
                } else if (stored > size) {
                    expectError(call, "fmi2SerializedFMUstate: the  FMUState size is larger than the given size.",
                                false);
                }
            }
            const fmi2Status status = fmi2SerializeFMUstate(comp, handle, buffer, size);
            verify(call, status);
            if (status == fmi2OK) {
                check(memcmp(buffer, handle, stored) == 0, "serialized bytes differ from the snapshot");
                // The same byte serves twice: option % 6 chose the declared size and option / 6 %
                // 2 chooses the place. For 8 these are stored + 5 and place 1. The buffer changes
                // hands here and must not be freed below.
                Serialized& keep = serialized[option / 6 % 2];
                free(keep.bytes);
                keep.bytes = buffer;
                keep.size = stored;
            } else {
                free(buffer);
            }
            break;
        }
        case op_fmi2DeSerializeFMUstate: {
            // The bytes: kept serialized ones, cut or lengthened, or the
            // fuzzer's own, in an exactly sized block.
            const Serialized& source = serialized[option % 2];
            size_t size = 0;
            char* bytes = nullptr;
            const uint8_t shape = in.byte() % 4;
            if (shape < 3 && source.bytes != nullptr) {
                // Shape 0 keeps the size, shape 1 gives something from 0 to size - 1, shape 2 adds
                // up to 255. With 52 bytes and a byte of 60, shape 1 gives 52 - 1 - 8 = 43. The
                // division needs a size above 0, which holds because kept bytes come from a whole
                // snapshot.
                size = shape == 0   ? source.size
                       : shape == 1 ? source.size - 1 - in.byte() % source.size
                                    : source.size + in.byte();
                bytes = static_cast<char*>(calloc(size == 0 ? 1 : size, 1));
                // Copies the shorter of the two lengths; bytes added by shape 2 stay zero from
                // calloc.
                memcpy(bytes, source.bytes, size < source.size ? size : source.size);
            } else {
                size = in.byte();
                bytes = static_cast<char*>(calloc(size == 0 ? 1 : size, 1));
                for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(in.byte());
            }
            // Stays 0 when there are fewer than eight bytes to read a length from; such input is
            // refused for its size before the value matters.
            int64_t stored = 0;
            if (size >= 8) memcpy(&stored, bytes, sizeof stored);
            // The call works on a copy, so the old handle survives and can be compared after a
            // refusal or released after a success.
            fmi2FMUstate result = handle;
            Call call = begin("fmi2DeSerializeFMUstate", slot, nullHandle);
            const bool go = admitted(call, "fmi2DeSerializeFMUstate", kMaskFMUstate);
            bool sound = false;
            if (go) {
                // The order matters again. Bytes starting with the 3.0 tag would otherwise be
                // taken as a length and give another message. A negative length skips the
                // comparison with size, where the cast would make it huge, and is caught by the
                // test against 16.
                if (size < 16) {
                    expectError(call, "fmi2DeSerializeFMUstate: the given size is smaller than the smallest FMUState.",
                                false);
                } else if (memcmp(bytes, "FMU3STAT", 8) == 0) {
                    expectError(call,
                                "fmi2DeSerializeFMUstate: The given FMUState is an FMI 3.0 FMU state, which this FMI "
                                "2.0 FMU cannot take.",
                                false);
                } else if (stored > 0 && static_cast<uint64_t>(stored) > size) {
                    expectError(call,
                                "fmi2DeSerializeFMUstate: the length of data to be deserialized is larger with the "
                                "given size.",
                                false);
                } else if (stored < 16) {
                    expectError(call,
                                "fmi2DeSerializeFMUstate: the length of data to be deserialized is smaller than the "
                                "smallest FMUState.",
                                false);
                } else {
                    int64_t signature;
                    // By now stored lies between 16 and size, so the eight bytes read here are
                    // inside the block.
                    memcpy(&signature, bytes + stored - 8, sizeof signature);
                    if (signature != kSignature) {
                        expectError(call,
                                    "fmi2DeSerializeFMUstate: The data to be deserialized does not have the expected "
                                    "signature, data may be corrupted.",
                                    false);
                    } else {
                        sound = true;
                    }
                }
            }
            const fmi2Status status = fmi2DeSerializeFMUstate(comp, bytes, size, &result);
            // Only bytes that passed all checks lead to an allocation. Its refusal gives an error
            // without a message and a null handle, whereas a failed check leaves the handle as it
            // was.
            if (sound && call.allocationRefused()) {
                call.expect.status = fmi2Error;  // without a message
                call.expect.noErrorLine = true;
                check(result == nullptr, "a handle after a refused allocation");
            }
            verify(call, status);
            if (status == fmi2OK) {
                // Only the stated length is compared; bytes beyond it, as shape 2 adds them, are
                // not part of the snapshot.
                check(result != nullptr && memcmp(result, bytes, static_cast<size_t>(stored)) == 0,
                      "deserialized snapshot differs from the bytes");
                // Released here because the call does not free what the handle pointed at before.
                // A null handle is accepted by releaseAny.
                releaseAny(handle);  // the host's old snapshot, overwritten by the call
                handle = result;
            } else if (!sound) {
                check(result == handle, "a refusal changed the handle");
            }
            free(bytes);
            break;
        }
        default:
            break;
    }
}

// An array call of Model Exchange: a state, a size check, the zero count,
// the pointer, then the work that `after` checks.
void doArrayCall(Reader& in, Op op, int slot, bool nullHandle) {
    const uint8_t countKind = in.byte();
    const bool nullArray = in.byte() & 1;
    // All eight values are read whatever the operation, so the five calls take the same number of
    // bytes from the input.
    double values[8];
    for (double& v : values) v = readReal(in);
    Instance& instance = instances[slot];
    if (!nullHandle && instance.comp == nullptr) return;
    Component* comp = nullHandle ? nullptr : instance.comp;

    const char* callName;
    // The name used in the argument messages. It differs from the call's own name only for the
    // nominals, whose refusal by state uses the one and whose argument checks the other.
    const char* checkName;
    const char* sizeName = "nx";
    const char* arrayName;
    int32_t mask;
    switch (op) {
        case op_fmi2SetContinuousStates:
            callName = checkName = "fmi2SetContinuousStates";
            arrayName = "x[]";
            mask = kMaskSetContinuousStates;
            break;
        case op_fmi2GetDerivatives:
            callName = checkName = "fmi2GetDerivatives";
            arrayName = "derivatives[]";
            mask = kMaskGetDerivatives;
            break;
        case op_fmi2GetEventIndicators:
            callName = checkName = "fmi2GetEventIndicators";
            sizeName = "ni";
            arrayName = "eventIndicators[]";
            mask = kMaskGetDerivatives;
            break;
        case op_fmi2GetContinuousStates:
            callName = checkName = "fmi2GetContinuousStates";
            arrayName = "states[]";
            mask = kMaskGetDerivatives;
            break;
        default:
            callName = "fmi2GetNominalsOfContinuousStates";
            checkName = "fmi2GetNominalContinuousStates";
            arrayName = "x_nominal[]";
            mask = kMaskGetNominals;
            break;
    }
    // Counts come from the component. Without one the count is 0, which only happens for a null
    // handle, since an absent instance has returned already.
    const size_t count = instance.comp == nullptr          ? 0
                         : op == op_fmi2GetEventIndicators ? static_cast<size_t>(instance.comp->nEventIndicators)
                                                           : static_cast<size_t>(instance.comp->nStates);
    // The sum with 2^32 becomes equal to count when cut to 32 bits, so it reveals a comparison
    // made in too narrow a type. With count 0, count - 1 wraps around to SIZE_MAX.
    const size_t counts[] = {count,     count, count, 0, count + 1, count - 1, SIZE_MAX, (size_t{1} << 32) + count,
                             UINT32_MAX};
    const size_t nx = counts[countKind % 9];
    // Only a count the call accepts is read; any other gets a one-element array.
    Array<double> array(nx == count ? nx : 1, nullArray);
    if (array.data != nullptr && nx == count)
        for (size_t i = 0; i < nx; ++i) array.data[i] = values[i % 8];

    Call call = begin(callName, slot, nullHandle);
    if (admitted(call, callName, mask)) {
        // The size is checked before the pointer, so a wrong count with a null array is reported
        // as a wrong count. A right count of 0 allows a null array.
        if (nx != count) {
            expectError(call, format("%s: Invalid argument %s = ", checkName, sizeName));
            call.expect.messageIsPrefix = true;
        } else if (nx > 0 && array.data == nullptr) {
            expectPointerError(call, checkName, arrayName);
        }
    }
    fmi2Status status = fmi2Error;
    switch (op) {
        case op_fmi2SetContinuousStates:
            status = fmi2SetContinuousStates(comp, array.data, nx);
            break;
        case op_fmi2GetDerivatives:
            status = fmi2GetDerivatives(comp, array.data, nx);
            break;
        case op_fmi2GetEventIndicators:
            status = fmi2GetEventIndicators(comp, array.data, nx);
            break;
        case op_fmi2GetContinuousStates:
            status = fmi2GetContinuousStates(comp, array.data, nx);
            break;
        default:
            status = fmi2GetNominalsOfContinuousStates(comp, array.data, nx);
            break;
    }
    verify(call, status);
    // A status of fmi2OK means that the count was accepted, so nx equals count and the array has
    // that many elements for the comparison below.
    if (status != fmi2OK || nx == 0) return;
    for (size_t i = 0; i < nx; ++i) {
        const double got = array.data[i];
        switch (op) {
            case op_fmi2SetContinuousStates:
            case op_fmi2GetContinuousStates:
                // States and derivatives are runs of consecutive entries in the real vector,
                // starting at stateIndex and derivativeIndex. Comparing bytes makes NaN states
                // count as equal.
                check(memcmp(&got, &comp->reals[comp->stateIndex + static_cast<int32_t>(i)], sizeof got) == 0,
                      "states differ");
                break;
            case op_fmi2GetDerivatives:
                check(memcmp(&got, &comp->reals[comp->derivativeIndex + static_cast<int32_t>(i)], sizeof got) == 0,
                      "derivatives differ");
                break;
            case op_fmi2GetEventIndicators:
                // The model's own, where it has indicator equations.
                if (comp->eventIndicatorIndex >= 0) {
                    check(memcmp(&got, &comp->reals[comp->eventIndicatorIndex + static_cast<int32_t>(i)], sizeof got) ==
                              0,
                          "indicators differ");
                } else {
                    // A model without indicator equations is expected to fill the array with the
                    // constant 1.0.
                    check(got == 1.0, "an indicator is not 1.0");
                }
                break;
            default:
                check(got == 1.0, "a nominal is not 1.0");
                break;
        }
    }
}

// Covers both directions: input derivatives are set, output derivatives are read. References are
// real variable references, and only the n slots starting at first are legal.
void doDerivatives(Reader& in, Op op, int slot, bool nullHandle) {
    const bool input = op == op_fmi2SetRealInputDerivatives;
    const char* name = input ? "fmi2SetRealInputDerivatives" : "fmi2GetRealOutputDerivatives";
    Instance& instance = instances[slot];
    const Component* known = instance.comp;
    const uint32_t first = known == nullptr ? 0 : input ? known->firstInputVr : known->firstOutputVr;
    const int32_t n = known == nullptr ? 0 : input ? known->nInputDerivatives : known->nOutputDerivatives;
    // References about the valid slots; an illegal one stops a huge count.
    References refs = readReferences(in, first + static_cast<uint32_t>(n), first + static_cast<uint32_t>(n));
    int orders[4];
    double values[4];
    for (size_t i = 0; i < 4; ++i) {
        // Read for all four places, however many references there are, so the layout of the input
        // does not depend on the list.
        orders[i] = kKinds[in.byte() % 8];
        values[i] = readReal(in);
    }
    const uint8_t nulls = in.byte();
    if (!nullHandle && instance.comp == nullptr) return;
    Component* comp = nullHandle ? nullptr : instance.comp;
    const fmi2ValueReference* vr = (nulls & 1) ? nullptr : refs.vr;
    Array<double> value(refs.length, nulls & 2);
    Array<int> order(refs.length, nulls & 4);
    for (size_t i = 0; i < refs.length; ++i) {
        if (value.data != nullptr) value.data[i] = values[i];
        if (order.data != nullptr) order.data[i] = orders[i];
    }

    Call call = begin(name, slot, nullHandle);
    if (admitted(call, name, input ? kMaskSetRealInputDerivatives : kMaskGetRealOutputDerivatives)) {
        // In Model Exchange the call is expected to fail without an error line and without a
        // change of state, before any argument is looked at.
        if (comp->fmuType == fmi2ModelExchange) {
            call.expect.status = fmi2Error;
            call.expect.noErrorLine = true;
        } else if (vr == nullptr) {
            expectPointerError(call, name, "vr[]");
        } else if (value.data == nullptr) {
            expectPointerError(call, name, "value[]");
        } else if (order.data == nullptr) {
            expectPointerError(call, name, "order[]");
        } else {
            for (size_t i = 0; i < refs.nvr; ++i) {
                // One unsigned comparison covers both ends. With first 5 and n 2, reference 6
                // gives 1 and is legal, 7 gives 2 and is not, and 4 wraps around to 4294967295 and
                // is not either.
                if (refs.vr[i] - first >= static_cast<uint32_t>(n)) {
                    expectReferenceError(call, name, refs.vr[i]);
                    break;
                }
            }
        }
    }
    const fmi2Status status = input ? fmi2SetRealInputDerivatives(comp, vr, refs.nvr, order.data, value.data)
                                    : fmi2GetRealOutputDerivatives(comp, vr, refs.nvr, order.data, value.data);
    verify(call, status);
    if (status == fmi2OK && !input) {
        for (size_t i = 0; i < refs.nvr; ++i) {
            // Only order 1 yields the stored derivative; any other order, including negative ones,
            // is expected to give 0.0 with fmi2OK.
            const double want = order.data[i] == 1 ? comp->outputDerivatives[refs.vr[i] - first] : 0.0;
            check(memcmp(&value.data[i], &want, sizeof want) == 0, "wrong output derivative");
        }
    }
}

// The event test model lands on every scheduled event between the next event
// time and the end of the step, one event per `move`: a step that would walk
// more than 10^4 of them is not asked for.
bool stepEndsSoon(const Component* comp, double point, double size) {
#ifdef SEQUENCE_EVENT_MODEL
    if (!comp->eventInfo.nextEventTimeDefined) return true;
    const double move = comp->reals[5];
    const double next = comp->eventInfo.nextEventTime;
    // Written as a negation so that a NaN also takes this branch. Without a positive distance
    // between events or a finite next event there is no walk to estimate.
    if (!(move > 0) || !isfinite(next)) return true;
    const double from = next < point ? next : point;
    // Number of events between the earlier of next event and start, and the end of the step. With
    // next 1, point 3, size 2 and move 0.5 it is (3 + 2 - 1) / 0.5 = 8, which is allowed; with
    // move 1e-6 it would be 4 million and the step is skipped.
    const double walk = (point + size - from) / move;
    return walk < 1e4;
#else
    (void)comp;
    (void)point;
    (void)size;
    return true;
#endif
}

// Makes one co-simulation step. A successful step is expected to leave the instance in
// StepComplete, the only state the mask admits, so no new state is set.
void doStep(Reader& in, int slot, bool nullHandle) {
    const uint8_t from = in.byte();
    const double point = readReal(in);
    const double size = readReal(in);
    Instance& instance = instances[slot];
    if (!nullHandle && instance.comp == nullptr) return;
    Component* comp = nullHandle ? nullptr : instance.comp;
    // Mostly from where the instance is, as a host steps.
    const double at = (from & 1) && comp != nullptr ? comp->reals[0] : point;
    // Only finite steps are measured. Those with a NaN or an infinity go ahead, because the
    // argument check is expected to turn them down before any stepping.
    if (comp != nullptr && isfinite(at) && isfinite(size) && !stepEndsSoon(comp, at, size)) return;

    Call call = begin("fmi2DoStep", slot, nullHandle);
    if (admitted(call, "fmi2DoStep", kMaskDoStep)) {
        // The sum is tested too, since two finite numbers can add up to infinity, as DBL_MAX +
        // DBL_MAX does.
        if (!isfinite(at) || !isfinite(size) || !isfinite(at + size)) {
            expectError(call, "fmi2DoStep: communication point and step size must be finite numbers.");
        } else if (size < 0) {
            expectError(call, "fmi2DoStep: communication step size must be positive.");
        } else if (size == 0) {
            // A step of size zero is expected to give a warning, without an error line and without
            // leaving the state.
            call.expect.status = fmi2Warning;
            call.expect.noErrorLine = true;
        } else {
            call.expect.noErrorLine = true;
        }
    }
    verify(call, fmi2DoStep(comp, at, size, from >> 1 & 1));
}

// Covers the five status queries. Only two combinations have an answer: the last successful time
// through fmi2GetRealStatus and the terminated flag through fmi2GetBooleanStatus. The rest are
// declined with fmi2Discard, and the state stays as it is.
void doStatus(Reader& in, Op op, int slot, bool nullHandle) {
    const int kind = kKinds[in.byte() % 8];
    const bool nullValue = in.byte() & 1;
    Instance& instance = instances[slot];
    if (!nullHandle && instance.comp == nullptr) return;
    Component* comp = nullHandle ? nullptr : instance.comp;
    const char* name = kCallNames[op];
    const bool answered = (op == op_fmi2GetRealStatus && kind == 2) || (op == op_fmi2GetBooleanStatus && kind == 3);

    Call call = begin(name, slot, nullHandle);
    if (admitted(call, name, kMaskStatus)) {
        // The pointer matters only where a value would be written. A declined query with a null
        // pointer is still expected to give fmi2Discard, not a pointer error.
        if (answered && nullValue) {
            expectPointerError(call, name, "value");
        } else if (answered) {
            call.expect.silent = true;
        } else {
            call.expect.status = fmi2Discard;
            const char* kindNames[] = {"fmi2DoStepStatus", "fmi2PendingStatus", "fmi2LastSuccessfulTime",
                                       "fmi2Terminated"};
            const char* when[] = {"fmi2Pending", "fmi2Pending", "fmi2Discard", "fmi2Discard"};
            // Only kinds 0 to 3 have a name to put in the message and an index into the two
            // tables; any other is expected to be declined without an error line.
            if (kind >= 0 && kind <= 3) {
                call.expect.message =
                    format("%s: Can be called with %s when fmi2DoStep returned %s. This is not the case.", name,
                           kindNames[kind], when[kind]);
            } else {
                call.expect.noErrorLine = true;
            }
        }
    }
    const auto s = static_cast<fmi2StatusKind>(kind);
    // The targets start with values that no answer here should produce, so the last check can tell
    // whether a declined query wrote to any of them.
    fmi2Status statusValue = static_cast<fmi2Status>(77);
    double realValue = -7.0;
    int intValue = -7;
    fmi2String stringValue = "untouched";
    fmi2Status status = fmi2Error;
    switch (op) {
        case op_fmi2GetStatus:
            status = fmi2GetStatus(comp, s, nullValue ? nullptr : &statusValue);
            break;
        case op_fmi2GetRealStatus:
            status = fmi2GetRealStatus(comp, s, nullValue ? nullptr : &realValue);
            break;
        case op_fmi2GetIntegerStatus:
            status = fmi2GetIntegerStatus(comp, s, nullValue ? nullptr : &intValue);
            break;
        case op_fmi2GetBooleanStatus:
            // Shares intValue with the integer query, as fmi2Boolean is an int in FMI 2.0.
            status = fmi2GetBooleanStatus(comp, s, nullValue ? nullptr : &intValue);
            break;
        default:
            status = fmi2GetStringStatus(comp, s, nullValue ? nullptr : &stringValue);
            break;
    }
    // The message of a Discard is an error line too, so check it as one.
    verify(call, status);
    if (status == fmi2OK && op == op_fmi2GetRealStatus)
        check(memcmp(&realValue, &comp->reals[0], sizeof realValue) == 0, "wrong last successful time");
    if (status == fmi2OK && op == op_fmi2GetBooleanStatus)
        check(intValue == comp->eventInfo.terminateSimulation, "wrong terminate flag");
    if (status != fmi2OK) {
        check(statusValue == static_cast<fmi2Status>(77) && realValue == -7.0 && intValue == -7 &&
                  strcmp(stringValue, "untouched") == 0,
              "a declined query wrote its value");
    }
}

// One operation; false when the input has run out.
bool step(Reader& in) {
    if (in.done()) return false;
    // The remainder makes each byte a valid operation, so no input is rejected for its first byte.
    const Op op = static_cast<Op>(in.byte() % kOpCount);
    const uint8_t target = in.byte();
    const int slot = target & 1;
    // 0xFF also has bit 0 set, so operations that ignore nullHandle, such as fmi2Instantiate, act
    // on slot 1.
    const bool nullHandle = target == 0xFF;
    Instance& instance = instances[slot];
    // A call on an absent instance is not made: its handle would be invalid.
    Component* comp = nullHandle ? nullptr : instance.comp;
    // Each case reads its arguments first and tests this afterwards, so the same bytes are
    // consumed whether or not the instance exists.
    const bool absent = !nullHandle && comp == nullptr;

    switch (op) {
        case op_fmi2GetTypesPlatform:
            currentCall = kCallNames[op];
            check(strcmp(fmi2GetTypesPlatform(), "default") == 0, "wrong types platform");
            break;
        case op_fmi2GetVersion:
            currentCall = kCallNames[op];
            check(strcmp(fmi2GetVersion(), "2.0") == 0, "wrong version");
            break;
        case op_fmi2SetDebugLogging: {
            const fmi2Boolean loggingOn = in.byte() & 1;
            const char* texts[4];
            const size_t length = in.byte() % 5;
            for (size_t i = 0; i < length; ++i) texts[i] = readText(in);
            const uint8_t countKind = in.byte() % 4;
            const bool nullArray = countKind == 3;
            // Kind 0 passes a zero count with a valid array, kind 3 a null array with a count of 1
            // or SIZE_MAX, the others the true length. The huge count is paired only with null,
            // because with a real array the FMU would have to read past its end.
            const size_t n = countKind == 0 ? 0 : nullArray ? (in.byte() & 1 ? SIZE_MAX : 1) : length;
            if (absent) break;
            Array<const char*> categories(length, nullArray);
            if (categories.data != nullptr)
                for (size_t i = 0; i < length; ++i) categories.data[i] = texts[i];
            Call call = begin("fmi2SetDebugLogging", slot, nullHandle);
            if (admitted(call, "fmi2SetDebugLogging", kMaskSetDebugLogging)) {
                if (n > 0 && categories.data == nullptr) {
                    expectPointerError(call, "fmi2SetDebugLogging", "categories[]");
                } else {
                    call.expect.noErrorLine = true;
                }
            }
            verify(call, fmi2SetDebugLogging(comp, loggingOn, n, categories.data));
            break;
        }
        case op_fmi2Instantiate:
            doInstantiate(in, slot);
            break;
        case op_fmi2FreeInstance:
            doFreeInstance(slot, nullHandle);
            break;
        case op_fmi2SetupExperiment: {
            const uint8_t flags = in.byte();
            const double tolerance = readReal(in);
            const double start = readReal(in);
            const double stop = readReal(in);
            if (absent) break;
            Call call = begin("fmi2SetupExperiment", slot, nullHandle);
            // No value of the three numbers is expected to be refused, not even a NaN, and the
            // instance stays in Instantiated.
            if (admitted(call, "fmi2SetupExperiment", kMaskSetupExperiment)) call.expect.noErrorLine = true;
            verify(call, fmi2SetupExperiment(comp, flags & 1, tolerance, start, flags >> 1 & 1, stop));
            if (call.expect.status == fmi2OK)
                check(memcmp(&comp->reals[0], &start, sizeof start) == 0, "the start time is not the time");
            break;
        }
        case op_fmi2EnterInitializationMode:
        case op_fmi2ExitInitializationMode:
        case op_fmi2Terminate:
        case op_fmi2Reset:
        case op_fmi2EnterEventMode:
        // These six calls take nothing but the handle and differ in name, mask, following state
        // and function, so one block picks these four and a shared ending makes the call.
        case op_fmi2EnterContinuousTimeMode: {
            if (absent) break;
            const char* name = nullptr;
            int32_t mask = 0;
            int32_t after = 0;
            fmi2Status (*callee)(fmi2Component) = nullptr;
            switch (op) {
                case op_fmi2EnterInitializationMode:
                    name = "fmi2EnterInitializationMode", mask = kMaskEnterInitializationMode;
                    after = kInitializationMode, callee = fmi2EnterInitializationMode;
                    break;
                case op_fmi2ExitInitializationMode:
                    name = "fmi2ExitInitializationMode", mask = kMaskExitInitializationMode;
                    // Leaving initialization leads to EventMode for Model Exchange and to
                    // StepComplete for any other type, including the odd ones such as 7 or -1 that
                    // doInstantiate passes.
                    after = comp != nullptr && comp->fmuType == fmi2ModelExchange ? kEventMode : kStepComplete;
                    callee = fmi2ExitInitializationMode;
                    break;
                case op_fmi2Terminate:
                    name = "fmi2Terminate", mask = kMaskTerminate, after = kTerminated, callee = fmi2Terminate;
                    break;
                case op_fmi2Reset:
                    name = "fmi2Reset", mask = kMaskReset, after = kInstantiated, callee = fmi2Reset;
                    break;
                case op_fmi2EnterEventMode:
                    name = "fmi2EnterEventMode", mask = kMaskEnterEventMode, after = kEventMode;
                    callee = fmi2EnterEventMode;
                    break;
                default:
                    name = "fmi2EnterContinuousTimeMode", mask = kMaskEnterContinuousTimeMode;
                    after = kContinuousTimeMode, callee = fmi2EnterContinuousTimeMode;
                    break;
            }
            Call call = begin(name, slot, nullHandle);
            if (admitted(call, name, mask)) {
                // Set only when the call is admitted; after a refusal the Error state noted by
                // admitted has to stand.
                call.expect.state = after;
                call.expect.noErrorLine = true;
            }
            verify(call, callee(comp));
            break;
        }
        case op_fmi2GetReal:
            doGet<fmi2Real>(in, slot, nullHandle, VarType::Real, "fmi2GetReal", fmi2GetReal);
            break;
        case op_fmi2GetInteger:
            doGet<fmi2Integer>(in, slot, nullHandle, VarType::Integer, "fmi2GetInteger", fmi2GetInteger);
            break;
        // T is int here as for the integers; VarType::Boolean is what directs the comparison to
        // the boolean vector.
        case op_fmi2GetBoolean:
            doGet<fmi2Boolean>(in, slot, nullHandle, VarType::Boolean, "fmi2GetBoolean", fmi2GetBoolean);
            break;
        case op_fmi2GetString:
            doGet<fmi2String>(in, slot, nullHandle, VarType::String, "fmi2GetString", fmi2GetString);
            break;
        case op_fmi2SetReal:
            doSet<fmi2Real>(in, slot, nullHandle, VarType::Real, "fmi2SetReal", kMaskSetReal, fmi2SetReal,
                            readRealValue);
            break;
        case op_fmi2SetInteger:
            doSet<fmi2Integer>(in, slot, nullHandle, VarType::Integer, "fmi2SetInteger", kMaskSetOther, fmi2SetInteger,
                               readIntegerValue);
            break;
        case op_fmi2SetBoolean:
            doSet<fmi2Boolean>(in, slot, nullHandle, VarType::Boolean, "fmi2SetBoolean", kMaskSetOther, fmi2SetBoolean,
                               readIntegerValue);
            break;
        case op_fmi2SetString:
            doSet<fmi2String>(in, slot, nullHandle, VarType::String, "fmi2SetString", kMaskSetOther, fmi2SetString,
                              readStringValue);
            break;
        case op_fmi2GetFMUstate:
        case op_fmi2SetFMUstate:
        case op_fmi2FreeFMUstate:
        case op_fmi2SerializedFMUstateSize:
        case op_fmi2SerializeFMUstate:
        case op_fmi2DeSerializeFMUstate:
            doSnapshotCall(in, op, slot, nullHandle);
            break;
        case op_fmi2GetDirectionalDerivative: {
            const uint8_t nulls = in.byte();
            if (absent) break;
            const fmi2ValueReference refs[2] = {2, 1};
            const double known[2] = {1.0, 2.0};
            double unknown[2] = {-1.0, -1.0};
            Call call = begin("fmi2GetDirectionalDerivative", slot, nullHandle);
            // There is no state guard: the call is expected to fail with its message in each state
            // and to leave the state alone, so admitted is not used.
            call.expect.status = fmi2Error;
            if (comp == nullptr)
                call.expect.silent = true;
            else
                call.expect.message = "fmi2GetDirectionalDerivative Function is not implemented.";
            // One bit turns all pointers into null and both counts into SIZE_MAX, so any attempt
            // to use the arguments would crash.
            const bool n = nulls & 1;
            verify(call, fmi2GetDirectionalDerivative(comp, n ? nullptr : refs, n ? SIZE_MAX : 1, n ? nullptr : refs,
                                                      n ? SIZE_MAX : 1, n ? nullptr : known, n ? nullptr : unknown));
            check(unknown[0] == -1.0, "fmi2GetDirectionalDerivative wrote a value");
            break;
        }
        case op_fmi2NewDiscreteStates: {
            const bool nullInfo = in.byte() & 1;
            if (absent) break;
            fmi2EventInfo info;
            // Fills the structure with a pattern so that a field the call forgot to write would
            // differ from the instance's own.
            memset(&info, 0x5A, sizeof info);
            Call call = begin("fmi2NewDiscreteStates", slot, nullHandle);
            if (admitted(call, "fmi2NewDiscreteStates", kMaskNewDiscreteStates)) {
                if (nullInfo)
                    expectPointerError(call, "fmi2NewDiscreteStates", "eventInfo");
                else
                    call.expect.noErrorLine = true;
            }
            const fmi2Status status = fmi2NewDiscreteStates(comp, nullInfo ? nullptr : &info);
            verify(call, status);
            if (status == fmi2OK) {
                const EventInfo& own = comp->eventInfo;
                // Compared field by field because padding bytes need not agree; the time is
                // compared by bytes so that a NaN matches.
                check(info.newDiscreteStatesNeeded == own.newDiscreteStatesNeeded &&
                          info.terminateSimulation == own.terminateSimulation &&
                          info.nominalsOfContinuousStatesChanged == own.nominalsOfContinuousStatesChanged &&
                          info.valuesOfContinuousStatesChanged == own.valuesOfContinuousStatesChanged &&
                          info.nextEventTimeDefined == own.nextEventTimeDefined &&
                          memcmp(&info.nextEventTime, &own.nextEventTime, sizeof(double)) == 0,
                      "the event information was not handed over");
            }
            break;
        }
        case op_fmi2CompletedIntegratorStep: {
            const uint8_t nulls = in.byte();
            if (absent) break;
            // 7 is neither fmi2False nor fmi2True, so a flag that the call did not write is
            // noticed.
            fmi2Boolean enter = 7;
            fmi2Boolean terminate = 7;
            Call call = begin("fmi2CompletedIntegratorStep", slot, nullHandle);
            if (admitted(call, "fmi2CompletedIntegratorStep", kMaskCompletedIntegratorStep)) {
                // With both pointers null the message about enterEventMode is due, as it is
                // checked first.
                if (nulls & 1)
                    expectPointerError(call, "fmi2CompletedIntegratorStep", "enterEventMode");
                else if (nulls & 2)
                    expectPointerError(call, "fmi2CompletedIntegratorStep", "terminateSimulation");
                else
                    call.expect.noErrorLine = true;
            }
            const fmi2Status status = fmi2CompletedIntegratorStep(comp, nulls >> 2 & 1, (nulls & 1) ? nullptr : &enter,
                                                                  (nulls & 2) ? nullptr : &terminate);
            verify(call, status);
            if (status == fmi2OK) check(enter == fmi2False && terminate == fmi2False, "flags not cleared");
            break;
        }
        case op_fmi2SetTime: {
            const double time = readReal(in);
            if (absent) break;
            Call call = begin("fmi2SetTime", slot, nullHandle);
            if (admitted(call, "fmi2SetTime", kMaskSetTime)) call.expect.noErrorLine = true;
            const fmi2Status status = fmi2SetTime(comp, time);
            verify(call, status);
            // Either test is enough: the bytes agree for a NaN, which is never equal to itself,
            // and the values agree for 0.0 and -0.0, whose bytes differ.
            if (status == fmi2OK)
                check(memcmp(&comp->reals[0], &time, sizeof time) == 0 || comp->reals[0] == time,
                      "the time was not set");
            break;
        }
        case op_fmi2SetContinuousStates:
        case op_fmi2GetDerivatives:
        case op_fmi2GetEventIndicators:
        case op_fmi2GetContinuousStates:
        case op_fmi2GetNominalsOfContinuousStates:
            doArrayCall(in, op, slot, nullHandle);
            break;
        case op_fmi2SetRealInputDerivatives:
        case op_fmi2GetRealOutputDerivatives:
            doDerivatives(in, op, slot, nullHandle);
            break;
        case op_fmi2DoStep:
            doStep(in, slot, nullHandle);
            break;
        case op_fmi2CancelStep: {
            if (absent) break;
            Call call = begin("fmi2CancelStep", slot, nullHandle);
            // Like the directional derivative, this call is not guarded by state: it always fails
            // with its own message and changes no state.
            call.expect.status = fmi2Error;
            if (comp == nullptr)
                call.expect.silent = true;
            else
                call.expect.message = "fmi2CancelStep: Not implemented.";
            verify(call, fmi2CancelStep(comp));
            break;
        }
        case op_fmi2GetStatus:
        case op_fmi2GetRealStatus:
        case op_fmi2GetIntegerStatus:
        case op_fmi2GetBooleanStatus:
        case op_fmi2GetStringStatus:
            doStatus(in, op, slot, nullHandle);
            break;
        case kRefuseAllocation:
            // Counts requests within the operation that follows: 0 refuses the first, 3 the
            // fourth. If that operation asks for fewer, nothing is refused.
            failIn = in.byte() % 8;
            break;
        case kForceState: {
            // Covers bits 0 to 11. Bits 0 and 11 are in none of the masks, so in those two states
            // each guarded call must be refused.
            const uint8_t bit = in.byte() % 12;
            if (comp == nullptr) break;
            comp->state = 1 << bit;
            // Both copies are changed together; otherwise the next verify would report a
            // difference that the harness caused itself.
            instance.state = 1 << bit;
            break;
        }
        case kCorruptSnapshot: {
            const int j = in.byte() % kSnapshots;
            const uint8_t offset = in.byte();
            // Setting the lowest bit makes the value nonzero, so the XOR really changes the byte.
            const uint8_t flip = in.byte() | 1;
            fmi2FMUstate s = snapshots[j];
            if (s == nullptr) break;
            // The length field stays: a snapshot must still be a block of the
            // length it states.
            const size_t stored = static_cast<size_t>(storedLength(s));
            // Skips the eight bytes of the length and stays inside the block. With 52 bytes stored
            // and offset 60, 60 % 44 = 16 selects byte 24. The signature is hit only if the offset
            // reaches it; a changed vector byte leaves the snapshot valid with other values.
            static_cast<unsigned char*>(s)[8 + offset % (stored - 8)] ^= flip;
            break;
        }
        default:
            break;
    }
    // A refusal that was armed but not used lapses with the operation.
    if (op != kRefuseAllocation) failIn = -1;
    // Also true when the input ran out during the operation: the rest was read as zeros, and the
    // next call of step returns false.
    return true;
}

// Frees everything the input left and checks that nothing stays allocated.
void finish() {
    currentCall = "cleanup";
    // Disarms a refusal left by a final kRefuseAllocation, so that it affects neither the cleanup
    // nor the next input.
    failIn = -1;
    // Snapshots go first and their handles are cleared. The ownedBlocks check in doFreeInstance
    // then covers everything an instance still holds, and a release that depended on a snapshot
    // would be noticed.
    for (fmi2FMUstate& s : snapshots) {
        releaseAny(s);
        s = nullptr;
    }
    for (Serialized& s : serialized) {
        // Plain free, because these buffers came from malloc and were never entered in blocks.
        free(s.bytes);
        s = Serialized{};
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        Instance& instance = instances[slot];
        if (instance.comp == nullptr) continue;
        // In a state that fmi2FreeInstance refuses, the refusal moves the
        // instance to StateError, from which it is released.
        if (!(instance.state & kMaskFreeInstance)) doFreeInstance(slot, false);
        // Succeeds at the first attempt in an admitted state. From StepInProgress, Fatal or bit 0
        // the call before it was refused and left the instance in Error, whose bit 1024 is in the
        // mask.
        doFreeInstance(slot, false);
        check(instance.comp == nullptr, "the instance was not freed");
    }
    // Covers both slots and the snapshots at once, and guarantees that the next input starts with
    // an empty block table.
    check(liveBlocks == 0, "blocks left allocated");
}

}  // namespace

// All state is global and the process runs many inputs, so each one has to end as it began: finish
// empties the slots, handles and block table. The line counters keep growing, which does no harm
// because only differences are used.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    refused = 0;
    while (step(in)) {
    }
    finish();
    return 0;
}
