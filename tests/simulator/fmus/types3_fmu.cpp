// An FMI 3.0 FMU for both interfaces with an input, a parameter and an output
// of every type, so that each type's way through an importer (start values,
// inputs, results, state files) can be checked exactly:
//   out = in + parameter for the numbers and the Enumeration (integers wrap,
//   so every value is defined), in != parameter for Boolean, in followed by
//   parameter for String and Binary. The parameters start at 0, false or
//   empty, so each output starts equal to its input.
// Value references: in 100 + k, parameter 200 + k, out 300 + k, with k
//   Float32 0, Float64 1, Int8 2, UInt8 3, Int16 4, UInt16 5, Int32 6,
//   UInt32 7, Int64 8, UInt64 9, Boolean 10, String 11, Binary 12,
//   Enumeration 13 (Int64 calls).
// time 0; x 400 with der(x) 401 = float64In, the one continuous state;
// vector 500, a Float64[3] input, and vectorOut 501 = vector; n 600, a UInt64
// structural parameter (set only in Configuration Mode, at most kMaxN), which
// sizes the Int64 input sized 601 and its copy sizedOut 602 (a resize keeps
// the leading values and fills new ones with 0).
// The FMU state is the serialized bytes themselves, and holds everything.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "fmi3_exports.h"
#include "fmu3_host.h"

namespace {

// The upper bound of n. setValues refuses a larger n, and deserialize refuses a state that holds
// one, which also bounds the array sizes both go on to allocate.
constexpr uint64_t kMaxN = 1000;
constexpr const char* kToken = "{test-types3}";

// The values index kModeNames, are shift counts in bit and are stored in the serialized state, so
// a reordering must change the names too and alters what older state bytes mean. deserialize
// relies on Instantiated being the lowest and Terminated the highest.
enum Mode : int {
    Instantiated,
    Configuration,
    Initialization,
    Event,
    Continuous,
    Step,
    Terminated,
};
const char* const kModeNames[] = {"Instantiated",         "Configuration Mode", "Initialization Mode", "Event Mode",
                                  "Continuous-Time Mode", "Step Mode",          "Terminated"};
// Turns a mode into a set of one, so that sets are joined with | and tested in a single number:
// Instantiated is 1, Event is 8, and Event or Step is 8 + 32 = 40.
constexpr unsigned bit(Mode mode) { return 1u << mode; }
// The modes in which the Get calls answer: every one but Configuration Mode. A terminated instance
// can still be read.
constexpr unsigned kReadable =
    bit(Instantiated) | bit(Initialization) | bit(Event) | bit(Continuous) | bit(Step) | bit(Terminated);
constexpr unsigned kAny = ~0u;

// The value is the offset k within each hundred of value references, so the order is part of the
// FMU's interface: reference 203 is 200 + 3, the UInt8 parameter. Str and Bin are served by
// textOf, the others by pair.
enum Kind : int {
    F32,
    F64,
    I8,
    U8,
    I16,
    U16,
    I32,
    U32,
    I64,
    U64,
    Bool,
    Str,
    Bin,
    Enum,
};
// The hundreds digit tells input, parameter and output apart and the rest gives the kind: 213 has
// 213 / 100 - 1 = 1, the parameter, and 213 % 100 = 13, Enum. read, write and the text setters all
// compute array indexes this way.
constexpr fmi3ValueReference kTime = 0, kIn = 100, kParam = 200, kOut = 300, kX = 400, kDerX = 401, kVector = 500,
                             kVectorOut = 501, kN = 600, kSized = 601, kSizedOut = 602;

// Every value of fixed size: [0] the input, [1] the parameter. Its bytes are
// the state's, so it has no padding (larger members first, spare filling up).
struct Fixed {
    double time = 0, startTime = 0, stopTime = 0;
    double f64[2] = {0.1, 0};
    // 2^53 + 1, the smallest positive integer a double cannot hold, so a trip through double would
    // change it.
    int64_t i64[2] = {9007199254740993, 0};
    uint64_t u64[2] = {18446744073709551615u, 0};
    int64_t e[2] = {2, 0};
    double vector[3] = {1, 2, 3};
    double x = 0;
    // Counts the elements of Instance::sized. The two change together, in resize, startValues and
    // deserialize, because every copy of the array takes its length from here.
    uint64_t n = 2;
    int32_t interface = 0;  // 0 Model Exchange, 1 co-simulation
    // Held as int32_t, not Mode, so that its size is fixed in the state's bytes. Being part of
    // Fixed, the mode is saved and restored with the values.
    int32_t mode = Instantiated;
    int32_t stopTimeDefined = 0;
    float f32[2] = {0.1f, 0};
    // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be a
    // plain negated literal.
    int32_t i32[2] = {-2147483647 - 1, 0};
    uint32_t u32[2] = {4294967295u, 0};
    int16_t i16[2] = {-32768, 0};
    uint16_t u16[2] = {65535, 0};
    int8_t i8[2] = {-128, 0};
    uint8_t u8[2] = {255, 0};
    bool b[2] = {true, false};
    // Fills the struct up to a multiple of 8: the members before it take 128 + 36 + 8 + 6 = 178
    // bytes, and 6 more make 184. A new small member should take its room from here.
    unsigned char spare[6] = {};
};
// serialize copies the struct as raw bytes, and padding would put undefined bytes into the state.
// The sum counts 16 eight-byte, 9 four-byte, 4 two-byte and 6 one-byte values, then the spare, and
// must be updated with any new member.
static_assert(sizeof(Fixed) == 16 * 8 + 9 * 4 + 4 * 2 + 6 + 6, "Fixed has no padding");

// A malloc'ed block with its length. It has no destructor and copies as a bare pointer, so exactly
// one holder must free it: freeValues for an instance, fmi3FreeFMUState for a saved state.
struct Bytes {
    unsigned char* data = nullptr;
    size_t size = 0;
};

// All there is to one FMU instance: the host part, which serves logging and the call checks, and
// the model's values. Only f, sized, str and bin go into a state; the logger, the environment and
// the text outputs do not. Nothing is freed by a destructor, so whoever drops an instance, even
// one on the stack, calls freeValues first or hands its pointers on.
struct Instance : fmu3host::Host {
    Fixed f;
    int64_t* sized = nullptr;  // f.n values
    Bytes str[2];              // with their terminating NUL
    Bytes bin[2];
    // Kept here because the C interface returns bare pointers: the FMU has to own the memory after
    // the call returns. textOf replaces them at the next Get of an output.
    Bytes strOut, binOut;  // what the last Get of the outputs returned
};

Instance* of(fmi3Instance instance) { return static_cast<Instance*>(instance); }

using fmu3host::log;

// Reports a failed call through the host, handing it the instance's mode and Terminated. Callers
// return its result directly or, in the bool helpers, return false and let the exported function
// answer fmi3Error.
fmi3Status fail(Instance& in, const char* call, const char* why) {
    return fmu3host::fail(in, in.f.mode, Terminated, call, why);
}

// The gate at the start of the exported calls that take an instance: modes is a set of bits,
// interface is 0 or 1 for calls of one interface and stays -1 for those of both. A null instance
// is refused here, before any dereference, so of(instance) may follow only once this has returned
// true.
bool allowed(fmi3Instance instance, const char* call, unsigned modes, int interface = -1) {
    if (instance == nullptr) return false;
    Instance& in = *of(instance);
    return fmu3host::allowed(in, in.f.mode, Terminated, kModeNames, in.f.interface, call, modes, interface);
}

// Replaces to with a fresh copy. The old block is freed only after the copy, so from may point
// into it, and on failure to is left as it was.
bool copyBytes(Bytes& to, const void* from, size_t size) {
    // malloc(0) may return null, which would look like a failure. Asking for at least one byte
    // means null is only ever lack of memory, and that data is non-null after success even for an
    // empty value.
    unsigned char* data = static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
    if (data == nullptr) return false;
    if (size > 0) std::memcpy(data, from, size);
    std::free(to.data);
    to.data = data;
    to.size = size;
    return true;
}

// Frees all that the instance owns and clears the pointers, so a second call does no harm. It
// leaves f.n alone, so the caller must give sized a new array or drop the instance. A new Bytes
// member has to join the list below.
void freeValues(Instance& in) {
    std::free(in.sized);
    in.sized = nullptr;
    for (Bytes* bytes : {&in.str[0], &in.str[1], &in.bin[0], &in.bin[1], &in.strOut, &in.binOut}) {
        std::free(bytes->data);
        *bytes = Bytes{};
    }
}

// The start values of the model description.
bool startValues(Instance& in) {
    // The assignment of Fixed{} below resets every member, the interface included, which is a
    // property of the instance and not a start value. The same assignment sets the mode back to
    // Instantiated.
    const int interface = in.f.interface;
    freeValues(in);
    in.f = Fixed{};
    in.f.interface = interface;
    // Fixed{} has just set n to 2, which is what makes the two element writes below valid. A
    // smaller default n would need them changed.
    in.sized = static_cast<int64_t*>(std::calloc(in.f.n, sizeof(int64_t)));
    if (in.sized == nullptr) return false;
    in.sized[0] = 9007199254740993;
    in.sized[1] = -9223372036854775807 - 1;
    static const unsigned char binary[] = {0x00, 0xff, 0x10};
    // The sizes count the terminating NUL: six characters and the NUL make 7, and the empty String
    // has size 1. An empty Binary has size 0.
    return copyBytes(in.str[0], "a, \"b\"", 7) && copyBytes(in.str[1], "", 1) &&
           copyBytes(in.bin[0], binary, sizeof binary) && copyBytes(in.bin[1], nullptr, 0);
}

// Numbers: their sum, wrapping for integers; Booleans: whether they differ.
template <typename T>
T combine(T in, T parameter) {
    // This branch must come first: make_unsigned does not accept bool, and if constexpr keeps the
    // last branch from being compiled for it.
    if constexpr (std::is_same_v<T, bool>)
        return in != parameter;
    else if constexpr (std::is_floating_point_v<T>)
        return in + parameter;
    else
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(in) +
                              static_cast<std::make_unsigned_t<T>>(parameter));
}

// The input and parameter of kind k, where T is its C type.
template <typename T>
T* pair(Fixed& f, int k) {
    // Each type selects its own line at compile time, and a kind that does not belong to T gives
    // nullptr. Asking for reference 100 through fmi3GetFloat64 has T double and k = 0, F32, so it
    // finds nothing and the call is refused.
    if constexpr (std::is_same_v<T, float>) return k == F32 ? f.f32 : nullptr;
    if constexpr (std::is_same_v<T, double>) return k == F64 ? f.f64 : nullptr;
    if constexpr (std::is_same_v<T, int8_t>) return k == I8 ? f.i8 : nullptr;
    if constexpr (std::is_same_v<T, uint8_t>) return k == U8 ? f.u8 : nullptr;
    if constexpr (std::is_same_v<T, int16_t>) return k == I16 ? f.i16 : nullptr;
    if constexpr (std::is_same_v<T, uint16_t>) return k == U16 ? f.u16 : nullptr;
    if constexpr (std::is_same_v<T, int32_t>) return k == I32 ? f.i32 : nullptr;
    if constexpr (std::is_same_v<T, uint32_t>) return k == U32 ? f.u32 : nullptr;
    // int64_t serves two kinds, since Enumerations are read and written through the Int64 calls.
    if constexpr (std::is_same_v<T, int64_t>) return k == I64 ? f.i64 : k == Enum ? f.e : nullptr;
    if constexpr (std::is_same_v<T, uint64_t>) return k == U64 ? f.u64 : nullptr;
    if constexpr (std::is_same_v<T, bool>) return k == Bool ? f.b : nullptr;
    return nullptr;
}

// Larger than any real count, which is at most kMaxN. Zero could not serve as the mark, because
// sized has no values when n is 0.
constexpr size_t kNotOfType = static_cast<size_t>(-1);

// How many values variable vr of C type T has, or kNotOfType.
template <typename T>
size_t count(Instance& in, fmi3ValueReference vr) {
    // The range alone would admit 114 to 199 and 214 to 299, so the remainder is tested as well.
    // String and Binary references pass both tests, but pair has no array for them and they count
    // as unknown here.
    if (vr >= kIn && vr < kOut + 14 && vr % 100 < 14 && pair<T>(in.f, static_cast<int>(vr % 100)) != nullptr) return 1;
    if constexpr (std::is_same_v<T, double>) {
        if (vr == kTime || vr == kX || vr == kDerX) return 1;
        if (vr == kVector || vr == kVectorOut) return 3;
    }
    if constexpr (std::is_same_v<T, int64_t>) {
        // The count follows the current n, so an importer that changes n must also change the
        // nValues it passes for these two references.
        if (vr == kSized || vr == kSizedOut) return in.f.n;
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
        if (vr == kN) return 1;
    }
    return kNotOfType;
}

// Writes the values of vr to values, which must have room for count<T> of them. An unknown
// reference writes nothing, so total has to accept the references first.
template <typename T>
void read(Instance& in, fmi3ValueReference vr, T* values) {
    if (vr >= kIn && vr < kOut + 14 && vr % 100 < 14) {
        T* p = pair<T>(in.f, static_cast<int>(vr % 100));
        if (p != nullptr) {
            // Outputs are computed at each read and never stored, so they cannot lag behind a Set.
            // For Int8 input -128 and parameter -1, the unsigned sum 128 + 255 = 383 converts back
            // to 127.
            values[0] = vr >= kOut ? combine(p[0], p[1]) : p[vr / 100 - 1];
            return;
        }
    }
    if constexpr (std::is_same_v<T, double>) {
        if (vr == kTime) values[0] = in.f.time;
        if (vr == kX) values[0] = in.f.x;
        // The derivative is the Float64 input itself, as in fmi3GetContinuousStateDerivatives and
        // the step of fmi3DoStep. The three have to stay the same.
        if (vr == kDerX) values[0] = in.f.f64[0];
        if (vr == kVector || vr == kVectorOut) std::memcpy(values, in.f.vector, sizeof in.f.vector);
    }
    if constexpr (std::is_same_v<T, int64_t>) {
        if (vr == kSized || vr == kSizedOut) std::memcpy(values, in.sized, in.f.n * sizeof(int64_t));
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
        if (vr == kN) values[0] = in.f.n;
    }
}

// Of the inputs, only the floating-point ones may change in Continuous-Time Mode. The others wait
// for an event.
bool continuousInput(fmi3ValueReference vr) { return vr == kIn + F32 || vr == kIn + F64 || vr == kVector; }

// Whether vr may be set now: inputs before and during initialization, at
// events and between steps (continuous ones in Continuous-Time Mode too),
// parameters and the exact state before and during initialization, the
// structural parameter in Configuration Mode alone.
bool settable(const Instance& in, fmi3ValueReference vr) {
    // The input range includes String and Binary, because textChecks asks here too. Outputs, time
    // and der(x) are in none of the groups and so cannot be set in any mode.
    const bool input = (vr >= kIn && vr < kIn + 14) || vr == kVector || vr == kSized;
    const bool parameter = vr >= kParam && vr < kParam + 14;
    switch (in.f.mode) {
        case Instantiated:
        case Initialization:
            return input || parameter || vr == kX;
        case Configuration:
            return vr == kN;
        case Event:
        case Step:
            return input;
        case Continuous:
            return continuousInput(vr) || vr == kX;
        default:
            return false;
    }
}

// Sizes the sized input to n values, keeping the leading ones.
bool resize(Instance& in, uint64_t n) {
    // calloc supplies the zeros for new elements: going from n = 2 to 4 keeps two values and adds
    // two zeros. For n = 0 it still asks for one element, so that null means only a failed
    // allocation.
    int64_t* sized = static_cast<int64_t*>(std::calloc(n > 0 ? n : 1, sizeof(int64_t)));
    if (sized == nullptr) return false;
    // in.f.n is still the old count here, so the smaller of the two is copied: from 4 to 1, a
    // single value. Setting n before this line would read past the old array when growing.
    std::memcpy(sized, in.sized, (n < in.f.n ? n : in.f.n) * sizeof(int64_t));
    std::free(in.sized);
    in.sized = sized;
    in.f.n = n;
    return true;
}

// False when a resize finds no memory.
template <typename T>
bool write(Instance& in, fmi3ValueReference vr, const T* values) {
    // The range ends with the parameters, so an output is never stored to. setValues has already
    // refused one through settable.
    if (vr >= kIn && vr < kParam + 14 && vr % 100 < 14) {
        T* p = pair<T>(in.f, static_cast<int>(vr % 100));
        if (p != nullptr) {
            p[vr / 100 - 1] = values[0];
            return true;
        }
    }
    if constexpr (std::is_same_v<T, double>) {
        if (vr == kX) in.f.x = values[0];
        if (vr == kVector) std::memcpy(in.f.vector, values, sizeof in.f.vector);
    }
    if constexpr (std::is_same_v<T, int64_t>) {
        if (vr == kSized) std::memcpy(in.sized, values, in.f.n * sizeof(int64_t));
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
        // The only write that allocates, and so the only one that can fail. On failure the old
        // array and the old n stay in place.
        if (vr == kN) return resize(in, values[0]);
    }
    return true;
}

// The values the references have together, or the reason they cannot be
// given in `nValues` values; kNotOfType for an unknown reference.
template <typename T>
bool total(Instance& in, const char* call, const fmi3ValueReference vrs[], size_t nvr, size_t nValues) {
    size_t sum = 0;
    for (size_t i = 0; i < nvr; ++i) {
        const size_t values = count<T>(in, vrs[i]);
        // Tested before adding, because kNotOfType is the largest size_t and would wrap the sum to
        // a plausible number.
        if (values == kNotOfType) {
            char why[96];
            std::snprintf(why, sizeof why, "no variable of this type has value reference %u", vrs[i]);
            fail(in, call, why);
            return false;
        }
        sum += values;
    }
    // The caller's array has to match exactly, since read and write go by count and not by
    // nValues. References 101 and 500 as Float64 need 1 + 3 = 4 values.
    if (sum != nValues) {
        char why[128];
        std::snprintf(why, sizeof why, "nValues is %zu but the %zu variables have %zu values", nValues, nvr, sum);
        fail(in, call, why);
        return false;
    }
    return true;
}

// Shared body of the numeric and Boolean Get calls. total checks all references and the length
// before the first value is written, so a refused call leaves the caller's array untouched.
template <typename T>
fmi3Status getValues(fmi3Instance instance, const char* call, const fmi3ValueReference vrs[], size_t nvr, T values[],
                     size_t nValues) {
    if (!allowed(instance, call, kReadable)) return fmi3Error;
    Instance& in = *of(instance);
    if (!total<T>(in, call, vrs, nvr, nValues)) return fmi3Error;
    size_t at = 0;
    for (size_t i = 0; i < nvr; ++i) {
        read(in, vrs[i], values + at);
        // The values lie one after the other without gaps: for references 101 and 500 the first
        // goes to index 0 and the vector to indexes 1 to 3.
        at += count<T>(in, vrs[i]);
    }
    return fmi3OK;
}

// Shared body of the numeric and Boolean Set calls. It goes over the references twice: the first
// pass only checks, the second writes, so a reference that may not be set now or an n that is too
// large stops the call before any value has changed.
template <typename T>
fmi3Status setValues(fmi3Instance instance, const char* call, const fmi3ValueReference vrs[], size_t nvr,
                     const T values[], size_t nValues) {
    // Configuration Mode is let through here because n is set in it. settable then narrows the
    // choice for each variable.
    if (!allowed(instance, call, kAny & ~bit(Terminated))) return fmi3Error;
    Instance& in = *of(instance);
    if (!total<T>(in, call, vrs, nvr, nValues)) return fmi3Error;
    // at moves on by the count of the current reference before i does. The order in the last
    // clause matters, as at must end up at the start of the next variable's values.
    for (size_t i = 0, at = 0; i < nvr; at += count<T>(in, vrs[i]), ++i) {
        if (!settable(in, vrs[i])) {
            char why[128];
            std::snprintf(why, sizeof why, "the variable of value reference %u cannot be set in %s", vrs[i],
                          kModeNames[in.f.mode]);
            return fail(in, call, why);
        }
        if constexpr (std::is_same_v<T, uint64_t>) {
            // Checked in the first pass, so that resize is never asked for more than kMaxN
            // elements.
            if (vrs[i] == kN && values[at] > kMaxN) {
                char why[128];
                std::snprintf(why, sizeof why, "n = %llu is more than the %llu values the arrays may have",
                              static_cast<unsigned long long>(values[at]), static_cast<unsigned long long>(kMaxN));
                return fail(in, call, why);
            }
        }
    }
    size_t at = 0;
    for (size_t i = 0; i < nvr; ++i) {
        const size_t taken = count<T>(in, vrs[i]);
        if (!write(in, vrs[i], values + at)) return fail(in, call, "out of memory");
        at += taken;
    }
    return fmi3OK;
}

// ---- the FMU state: its serialized bytes ----

constexpr char kMagic[8] = {'t', 'y', 'p', 'e', 's', '3', '0', '1'};

// Runs the same sequence of puts either to measure or to write, so the size found and the bytes
// written cannot disagree. at stays at the start of the buffer and size is the offset of the next
// put.
struct Writer {
    unsigned char* at;  // nullptr: only counts
    size_t size = 0;
    void put(const void* data, size_t n) {
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (at != nullptr && n > 0) std::memcpy(at + size, data, n);
        size += n;
    }
    // The length goes first, so that deserialize knows how much to take for a value of variable
    // size.
    void bytes(const Bytes& b) {
        put(&b.size, sizeof b.size);
        put(b.data, b.size);
    }
};

// Layout: magic, Fixed, n elements of sized, then each text as length and bytes. With an 8-byte
// size_t the start values take 8 + 184 + 16 + (8 + 7) + (8 + 1) + (8 + 3) + 8 = 251 bytes. Numbers
// are in the machine's own byte order and width. Call it with nullptr for the size, then with a
// buffer of that size; a change here needs the same change in deserialize.
size_t serialize(const Instance& in, unsigned char* to) {
    Writer w{to};
    w.put(kMagic, sizeof kMagic);
    w.put(&in.f, sizeof in.f);
    w.put(in.sized, in.f.n * sizeof(int64_t));
    for (const Bytes* b : {&in.str[0], &in.str[1], &in.bin[0], &in.bin[1]}) w.bytes(*b);
    return w.size;
}

// The counterpart of Writer, which knows how many bytes remain. A take that asks for more than
// that copies nothing and does not move, so a short input ends in false rather than in a read past
// its end.
struct Reader {
    const unsigned char* at;
    size_t left;
    bool take(void* to, size_t n) {
        if (n > left) return false;
        if (n > 0) std::memcpy(to, at, n);
        at += n;
        left -= n;
        return true;
    }
};

// Whether the bytes are a state of this FMU, of this instance's interface;
// into `in` only when they are (all or nothing).
bool deserialize(Instance& in, const unsigned char* bytes, size_t size) {
    Reader r{bytes, size};
    char magic[sizeof kMagic];
    Fixed f;
    // The last test makes sure all of Fixed is there before the bytes of its Booleans are looked
    // at in place.
    if (!r.take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || r.left < sizeof f)
        return false;
    // A bool may hold nothing but 0 or 1.
    for (size_t i = 0; i < 2; ++i)
        if (r.at[offsetof(Fixed, b) + i] > 1) return false;
    r.take(&f, sizeof f);
    // mode will index kModeNames and n sizes the allocation below, so both must be in range before
    // use. A Model Exchange state is refused by a co-simulation instance and the other way round,
    // as their modes differ.
    if (f.interface != in.f.interface || f.mode < Instantiated || f.mode > Terminated || f.n > kMaxN) return false;
    // Everything is first built in this second instance, so that in keeps its values if any later
    // part turns out to be wrong or memory runs out.
    Instance next;
    bool ok = (next.sized = static_cast<int64_t*>(std::calloc(f.n > 0 ? f.n : 1, sizeof(int64_t)))) != nullptr &&
              r.take(next.sized, f.n * sizeof(int64_t));
    for (Bytes* b : {&next.str[0], &next.str[1], &next.bin[0], &next.bin[1]}) {
        size_t n = 0;
        // The order of the tests carries the logic: the length must be read, then found to fit in
        // what is left, before copyBytes reads that many bytes. The final take copies the same
        // bytes once more and moves the reader past them. Once ok is false, the remaining values
        // are skipped.
        ok = ok && r.take(&n, sizeof n) && n <= r.left && copyBytes(*b, r.at, n) && r.take(b->data, n);
    }
    // Strings keep their terminating NUL and nothing else.
    for (const Bytes* s : {&next.str[0], &next.str[1]})
        ok = ok && s->size > 0 && s->data[s->size - 1] == '\0' &&
             std::strlen(reinterpret_cast<char*>(s->data)) + 1 == s->size;
    // Bytes left over mean that this is not exactly one state, so they are refused too.
    ok = ok && r.left == 0;
    if (ok) {
        // Frees the text outputs as well, so pointers from an earlier Get of String or Binary end
        // here.
        freeValues(in);
        in.f = f;
        // Ownership passes from next to in by copying the pointers. next must not go through
        // freeValues after this, or in would be left with freed memory.
        in.sized = next.sized;
        for (int i = 0; i < 2; ++i) {
            in.str[i] = next.str[i];
            in.bin[i] = next.bin[i];
        }
    } else {
        freeValues(next);
    }
    return ok;
}

// What an fmi3FMUState handle points to. It holds a copy of its own and no link to the instance it
// came from. It is made with calloc, so that its bytes start as null and size 0 and can be freed
// or replaced at once.
struct SavedState {
    Bytes bytes;
};

// Creates an instance for either interface, or logs why not and returns null. The host's fields
// are set before any check because the refusal is logged through them.
fmi3Instance instantiate(int interface, fmi3String name, fmi3String token, fmi3InstanceEnvironment environment,
                         fmi3Boolean loggingOn, fmi3LogMessageCallback logger) {
    void* memory = std::malloc(sizeof(Instance));
    if (memory == nullptr) return nullptr;
    // Placement new runs the member initializers that plain malloc memory lacks: null pointers for
    // freeValues and the defaults of Fixed.
    Instance* in = new (memory) Instance;
    in->environment = environment;
    in->logger = logger;
    in->loggingOn = loggingOn;
    // Must come before startValues, which carries over the interface it finds here.
    in->f.interface = interface;
    const char* why = nullptr;
    if (name == nullptr || name[0] == '\0') why = "instanceName is empty";
    // Tested after the name, so its message wins when both are wrong. The start values are
    // allocated only if neither is.
    if (token == nullptr || std::strcmp(token, kToken) != 0) why = "the instantiationToken is not this FMU's";
    if (why == nullptr && !startValues(*in)) why = "out of memory";
    if (why != nullptr) {
        char message[128];
        std::snprintf(message, sizeof message, "instantiation: %s", why);
        log(*in, message);
        // startValues may have failed halfway, so what it did allocate is released before the
        // instance. Pointers it never reached are still null.
        freeValues(*in);
        std::free(in);
        return nullptr;
    }
    return in;
}

}  // namespace

// Called by the weak stubs for each function this FMU does not define. The instantiation calls
// have no instance and pass null, so nothing is logged for them.
void refuseUnsupported(fmi3Instance instance, const char* call) {
    if (instance != nullptr) fail(*of(instance), call, "not supported by this FMU");
}

// Interface 0. The resource path and the visible flag are left unnamed, since the model has no use
// for them.
extern "C" fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken, fmi3String,
                                                     fmi3Boolean, fmi3Boolean loggingOn,
                                                     fmi3InstanceEnvironment instanceEnvironment,
                                                     fmi3LogMessageCallback logMessage) {
    return instantiate(0, instanceName, instantiationToken, instanceEnvironment, loggingOn, logMessage);
}

extern "C" fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken, fmi3String,
                                                    fmi3Boolean, fmi3Boolean loggingOn, fmi3Boolean eventModeUsed,
                                                    fmi3Boolean, const fmi3ValueReference[],
                                                    size_t nRequiredIntermediateVariables,
                                                    fmi3InstanceEnvironment instanceEnvironment,
                                                    fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback) {
    // Instantiated first and examined afterwards, because the refusal below is logged through an
    // instance. If this fails, instantiate has already logged the reason.
    fmi3Instance instance =
        instantiate(1, instanceName, instantiationToken, instanceEnvironment, loggingOn, logMessage);
    if (instance != nullptr && (eventModeUsed || nRequiredIntermediateVariables > 0)) {
        log(*of(instance), "instantiation: the FMU has neither Event Mode nor intermediate variables");
        fmi3FreeInstance(instance);
        return nullptr;
    }
    return instance;
}

extern "C" void fmi3FreeInstance(fmi3Instance instance) {
    if (instance == nullptr) return;
    freeValues(*of(instance));
    // Pairs with the malloc in instantiate. delete would not match it.
    std::free(instance);
}

// The log categories are ignored: logging is switched on or off as a whole.
extern "C" fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t, const fmi3String[]) {
    if (!allowed(instance, "fmi3SetDebugLogging", kAny)) return fmi3Error;
    of(instance)->loggingOn = loggingOn;
    return fmi3OK;
}

extern "C" fmi3Status fmi3Reset(fmi3Instance instance) {
    if (!allowed(instance, "fmi3Reset", kAny)) return fmi3Error;
    // Restores the start values, the default n and the Instantiated mode, and keeps the interface
    // and the logger. Text pointers returned earlier are freed by it.
    return startValues(*of(instance)) ? fmi3OK : fail(*of(instance), "fmi3Reset", "out of memory");
}

extern "C" fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3EnterConfigurationMode", bit(Instantiated))) return fmi3Error;
    // From here settable accepts n alone, and the Get calls refuse until the mode is left, as
    // kReadable lacks it.
    of(instance)->f.mode = Configuration;
    return fmi3OK;
}

extern "C" fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3ExitConfigurationMode", bit(Configuration))) return fmi3Error;
    Instance& in = *of(instance);
    // Back to Instantiated, so Configuration Mode may be entered again before initialization
    // starts.
    in.f.mode = Instantiated;
    return fmi3OK;
}

// Takes the time frame of the simulation; the tolerance is ignored. The values go into Fixed, so a
// saved state carries them along. The stop time is used by fmi3DoStep, and only if stopTimeDefined
// is set.
extern "C" fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean, fmi3Float64,
                                                  fmi3Float64 startTime, fmi3Boolean stopTimeDefined,
                                                  fmi3Float64 stopTime) {
    if (!allowed(instance, "fmi3EnterInitializationMode", bit(Instantiated))) return fmi3Error;
    Fixed& f = of(instance)->f;
    f.time = f.startTime = startTime;
    f.stopTimeDefined = stopTimeDefined;
    f.stopTime = stopTime;
    f.mode = Initialization;
    return fmi3OK;
}

extern "C" fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3ExitInitializationMode", bit(Initialization))) return fmi3Error;
    Fixed& f = of(instance)->f;
    // This is where the two interfaces part: Model Exchange goes on to Event Mode and
    // co-simulation to Step Mode. No call of one leads into a mode of the other.
    f.mode = f.interface == 0 ? Event : Step;
    return fmi3OK;
}

extern "C" fmi3Status fmi3Terminate(fmi3Instance instance) {
    if (!allowed(instance, "fmi3Terminate", bit(Event) | bit(Continuous) | bit(Step))) return fmi3Error;
    of(instance)->f.mode = Terminated;
    return fmi3OK;
}

// The types whose values can be copied by assignment. String and Binary are written out further
// down, as they hand over pointers and, for Binary, sizes.
#define TYPES3_NUMBERS(X) \
    X(Float32)            \
    X(Float64)            \
    X(Int8)               \
    X(UInt8)              \
    X(Int16)              \
    X(UInt16)             \
    X(Int32)              \
    X(UInt32)             \
    X(Int64)              \
    X(UInt64)             \
    X(Boolean)
// Defines the Get and Set of one type. The template argument follows from the type of values, and
// the call's name for messages is made from the same token. These ordinary definitions take the
// place of the weak stubs when linking.
#define TYPES3_ACCESS(type)                                                                               \
    extern "C" fmi3Status fmi3Get##type(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, \
                                        fmi3##type values[], size_t nValues) {                            \
        return getValues(instance, "fmi3Get" #type, vr, nvr, values, nValues);                            \
    }                                                                                                     \
    extern "C" fmi3Status fmi3Set##type(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr, \
                                        const fmi3##type values[], size_t nValues) {                      \
        return setValues(instance, "fmi3Set" #type, vr, nvr, values, nValues);                            \
    }
TYPES3_NUMBERS(TYPES3_ACCESS)
#undef TYPES3_ACCESS
#undef TYPES3_NUMBERS

// ---- String and Binary ----

namespace {

// The Bytes of String or Binary variable vr (the output made now), or nullptr.
const Bytes* textOf(Instance& in, fmi3ValueReference vr, int k) {
    // The caller passes only Str or Bin for k, so anything that is not Str means Binary.
    Bytes* pair = k == Str ? in.str : in.bin;
    if (vr == kIn + static_cast<fmi3ValueReference>(k)) return &pair[0];
    if (vr == kParam + static_cast<fmi3ValueReference>(k)) return &pair[1];
    // With references already passed by textChecks, this line never returns null for a caller,
    // which is why the Get calls take nullptr to mean out of memory.
    if (vr != kOut + static_cast<fmi3ValueReference>(k)) return nullptr;
    // in followed by parameter; a String keeps one terminating NUL.
    Bytes& out = k == Str ? in.strOut : in.binOut;
    // Drops the input's NUL, so that the parameter's NUL ends the joined String: input size 7 and
    // parameter "xy" of size 3 give 6 + 3 = 9 bytes with one NUL. A String always has size 1 or
    // more, so the subtraction cannot wrap.
    const size_t first = k == Str ? pair[0].size - 1 : pair[0].size;
    // The extra byte keeps the request above zero when both Binary parts are empty. It is not
    // counted in out.size.
    unsigned char* data = static_cast<unsigned char*>(std::malloc(first + pair[1].size + 1));
    if (data == nullptr) return nullptr;
    if (first > 0) std::memcpy(data, pair[0].data, first);
    if (pair[1].size > 0) std::memcpy(data + first, pair[1].data, pair[1].size);
    // The previous output is given up only once the new one is complete. This is the moment at
    // which a pointer returned by the last Get of this output becomes invalid.
    std::free(out.data);
    out.data = data;
    out.size = first + pair[1].size;
    return &out;
}

bool textReference(fmi3ValueReference vr, int k) {
    const fmi3ValueReference offset = static_cast<fmi3ValueReference>(k);
    return vr == kIn + offset || vr == kParam + offset || vr == kOut + offset;
}

// The checks of getValues and setValues for text: with set, each variable must also be settable in
// the current mode. All references are examined before the caller touches a value.
bool textChecks(Instance& in, const char* call, int k, const fmi3ValueReference vr[], size_t nvr, size_t nValues,
                bool set) {
    for (size_t i = 0; i < nvr; ++i) {
        if (!textReference(vr[i], k)) {
            char why[96];
            std::snprintf(why, sizeof why, "no variable of this type has value reference %u", vr[i]);
            fail(in, call, why);
            return false;
        }
        if (set && !settable(in, vr[i])) {
            char why[128];
            std::snprintf(why, sizeof why, "the variable of value reference %u cannot be set in %s", vr[i],
                          kModeNames[in.f.mode]);
            fail(in, call, why);
            return false;
        }
    }
    // Each text variable is a single value, so the count of values is the count of references.
    if (nValues != nvr) {
        char why[128];
        std::snprintf(why, sizeof why, "nValues is %zu but the %zu variables have %zu values", nValues, nvr, nvr);
        fail(in, call, why);
        return false;
    }
    return true;
}

}  // namespace

extern "C" fmi3Status fmi3GetString(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    fmi3String values[], size_t nValues) {
    if (!allowed(instance, "fmi3GetString", kReadable)) return fmi3Error;
    Instance& in = *of(instance);
    if (!textChecks(in, "fmi3GetString", Str, vr, nvr, nValues, false)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) {
        const Bytes* text = textOf(in, vr[i], Str);
        if (text == nullptr) return fail(in, "fmi3GetString", "out of memory");
        // Points into the instance and is not a copy. For an input or parameter it lasts until
        // that variable is set again, for the output until the next Get of it, and in both cases
        // no longer than a reset or a restored state.
        values[i] = reinterpret_cast<const char*>(text->data);
    }
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetString(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    const fmi3String values[], size_t nValues) {
    if (!allowed(instance, "fmi3SetString", kAny & ~bit(Terminated))) return fmi3Error;
    Instance& in = *of(instance);
    if (!textChecks(in, "fmi3SetString", Str, vr, nvr, nValues, true)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) {
        // Found only while storing, so values earlier in the same call have been taken by then.
        if (values[i] == nullptr) return fail(in, "fmi3SetString", "a value is NULL");
        // Reference 111 gives index 0 and 211 gives 1. An output, which would give 2, has been
        // refused by textChecks.
        if (!copyBytes(in.str[vr[i] / 100 - 1], values[i], std::strlen(values[i]) + 1))
            return fail(in, "fmi3SetString", "out of memory");
    }
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    size_t valueSizes[], fmi3Binary values[], size_t nValues) {
    if (!allowed(instance, "fmi3GetBinary", kReadable)) return fmi3Error;
    Instance& in = *of(instance);
    if (!textChecks(in, "fmi3GetBinary", Bin, vr, nvr, nValues, false)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) {
        const Bytes* bytes = textOf(in, vr[i], Bin);
        if (bytes == nullptr) return fail(in, "fmi3GetBinary", "out of memory");
        // Binary may contain zero bytes, so its length must travel beside the pointer. The pointer
        // lasts as long as one from fmi3GetString.
        valueSizes[i] = bytes->size;
        values[i] = bytes->data;
    }
    return fmi3OK;
}

extern "C" fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference vr[], size_t nvr,
                                    const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
    if (!allowed(instance, "fmi3SetBinary", kAny & ~bit(Terminated))) return fmi3Error;
    Instance& in = *of(instance);
    if (!textChecks(in, "fmi3SetBinary", Bin, vr, nvr, nValues, true)) return fmi3Error;
    for (size_t i = 0; i < nvr; ++i) {
        // A null pointer with size 0 is an empty Binary and is accepted, as copyBytes does not
        // read from it.
        if (values[i] == nullptr && valueSizes[i] > 0) return fail(in, "fmi3SetBinary", "a value is NULL");
        if (!copyBytes(in.bin[vr[i] / 100 - 1], values[i], valueSizes[i]))
            return fail(in, "fmi3SetBinary", "out of memory");
    }
    return fmi3OK;
}

// ---- FMU states ----

extern "C" fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* state) {
    if (!allowed(instance, "fmi3GetFMUState", kAny)) return fmi3Error;
    Instance& in = *of(instance);
    if (state == nullptr) return fail(in, "fmi3GetFMUState", "no place for the state");
    // A first pass without a buffer finds the size, the second below fills it. Nothing changes the
    // instance in between.
    const size_t size = serialize(in, nullptr);
    unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size));
    // A handle the caller already holds is used again, so *state must be null or a state from an
    // earlier call. An uninitialized pointer would be taken for a saved state.
    SavedState* saved = static_cast<SavedState*>(*state != nullptr ? *state : std::calloc(1, sizeof(SavedState)));
    if (bytes == nullptr || saved == nullptr) {
        std::free(bytes);
        // Frees only a holder made in this call. One the caller passed in stays valid, with its
        // old bytes.
        if (*state == nullptr) std::free(saved);
        return fail(in, "fmi3GetFMUState", "out of memory");
    }
    serialize(in, bytes);
    // The old bytes go only after both allocations have succeeded. For a new holder this is free
    // of a null pointer.
    std::free(saved->bytes.data);
    saved->bytes = Bytes{bytes, size};
    *state = saved;
    return fmi3OK;
}

// Copies the state into the instance, mode and time included, so it can also lead back from a
// later mode to an earlier one. The handle stays with the caller and may be used again.
extern "C" fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState state) {
    if (!allowed(instance, "fmi3SetFMUState", kAny)) return fmi3Error;
    Instance& in = *of(instance);
    if (state == nullptr) return fail(in, "fmi3SetFMUState", "no state");
    const Bytes& bytes = static_cast<SavedState*>(state)->bytes;
    if (!deserialize(in, bytes.data, bytes.size))
        return fail(in, "fmi3SetFMUState", "the state is of the other interface, or memory ran out");
    return fmi3OK;
}

extern "C" fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* state) {
    if (!allowed(instance, "fmi3FreeFMUState", kAny)) return fmi3Error;
    if (state != nullptr && *state != nullptr) {
        // The bytes hang on the holder, so they are released first. Clearing the caller's pointer
        // afterwards makes a second call harmless.
        std::free(static_cast<SavedState*>(*state)->bytes.data);
        std::free(*state);
        *state = nullptr;
    }
    return fmi3OK;
}

extern "C" fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState state, size_t* size) {
    if (!allowed(instance, "fmi3SerializedFMUStateSize", kAny)) return fmi3Error;
    if (state == nullptr || size == nullptr) return fail(*of(instance), "fmi3SerializedFMUStateSize", "no state");
    *size = static_cast<SavedState*>(state)->bytes.size;
    return fmi3OK;
}

extern "C" fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState state, fmi3Byte bytes[], size_t size) {
    if (!allowed(instance, "fmi3SerializeFMUState", kAny)) return fmi3Error;
    // The size has to be exactly what fmi3SerializedFMUStateSize gave. A larger buffer is refused
    // as well.
    if (state == nullptr || bytes == nullptr || size != static_cast<SavedState*>(state)->bytes.size)
        return fail(*of(instance), "fmi3SerializeFMUState", "no state, or a buffer of the wrong size");
    // A state is kept in its serialized form, so serializing it is a plain copy.
    std::memcpy(bytes, static_cast<SavedState*>(state)->bytes.data, size);
    return fmi3OK;
}

extern "C" fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte bytes[], size_t size,
                                              fmi3FMUState* state) {
    if (!allowed(instance, "fmi3DeserializeFMUState", kAny)) return fmi3Error;
    Instance& in = *of(instance);
    if (bytes == nullptr || state == nullptr) return fail(in, "fmi3DeserializeFMUState", "no bytes or no place");
    // Checked by reading them into a scratch instance of the same interface.
    Instance scratch;
    // deserialize compares the interface of the bytes with that of its target, and a new Instance
    // says Model Exchange by default. Without this line every co-simulation state would be
    // refused.
    scratch.f.interface = in.f.interface;
    const bool valid = deserialize(scratch, bytes, size);
    // Needed on either result: after success scratch owns the arrays it was given, and its going
    // out of scope frees none of them.
    freeValues(scratch);
    if (!valid) return fail(in, "fmi3DeserializeFMUState", "these bytes are no state of this FMU's interface");
    SavedState* saved = static_cast<SavedState*>(std::calloc(1, sizeof(SavedState)));
    // The handle gets its own copy, so the caller may release its buffer after the call. If the
    // copy fails, saved->bytes is still empty and freeing the holder is enough.
    if (saved == nullptr || !copyBytes(saved->bytes, bytes, size)) {
        std::free(saved);
        return fail(in, "fmi3DeserializeFMUState", "out of memory");
    }
    *state = saved;
    return fmi3OK;
}

// ---- Model Exchange: der(x) = float64In, no event indicators ----

extern "C" fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3EnterEventMode", bit(Continuous), 0)) return fmi3Error;
    of(instance)->f.mode = Event;
    return fmi3OK;
}

extern "C" fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                                               fmi3Boolean* terminateSimulation,
                                               fmi3Boolean* nominalsOfContinuousStatesChanged,
                                               fmi3Boolean* valuesOfContinuousStatesChanged,
                                               fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime) {
    if (!allowed(instance, "fmi3UpdateDiscreteStates", bit(Event), 0)) return fmi3Error;
    // The model has no discrete states and no time events, so one call settles an event. A null
    // pointer is skipped for each result.
    for (fmi3Boolean* flag : {discreteStatesNeedUpdate, terminateSimulation, nominalsOfContinuousStatesChanged,
                              valuesOfContinuousStatesChanged, nextEventTimeDefined})
        if (flag != nullptr) *flag = false;
    if (nextEventTime != nullptr) *nextEventTime = 0;
    return fmi3OK;
}

extern "C" fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
    if (!allowed(instance, "fmi3EnterContinuousTimeMode", bit(Event), 0)) return fmi3Error;
    of(instance)->f.mode = Continuous;
    return fmi3OK;
}

extern "C" fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean, fmi3Boolean* enterEventMode,
                                                  fmi3Boolean* terminateSimulation) {
    if (!allowed(instance, "fmi3CompletedIntegratorStep", bit(Continuous), 0)) return fmi3Error;
    *enterEventMode = false;
    *terminateSimulation = false;
    return fmi3OK;
}

// Only Model Exchange sets the time from outside, between events. In co-simulation it moves with
// fmi3DoStep.
extern "C" fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64 time) {
    if (!allowed(instance, "fmi3SetTime", bit(Continuous), 0)) return fmi3Error;
    of(instance)->f.time = time;
    return fmi3OK;
}

namespace {

// The gate of the calls on continuous states: allowed for Model Exchange with the given modes,
// then an array length of exactly 1, which makes index 0 valid for the caller.
bool oneState(fmi3Instance instance, const char* call, unsigned modes, size_t n) {
    if (!allowed(instance, call, modes, 0)) return false;
    if (n != 1) {
        fail(*of(instance), call, "the FMU has one continuous state");
        return false;
    }
    return true;
}

// Where Model Exchange gives out states and derivatives: from initialization on and after
// termination, but not yet in Instantiated, unlike kReadable.
constexpr unsigned kModelReadable = bit(Initialization) | bit(Event) | bit(Continuous) | bit(Terminated);

}  // namespace

extern "C" fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64 x[], size_t n) {
    if (!oneState(instance, "fmi3SetContinuousStates", bit(Continuous), n)) return fmi3Error;
    // The same x as value reference 400, so it can also be read and set with the Float64 calls.
    of(instance)->f.x = x[0];
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64 x[], size_t n) {
    if (!oneState(instance, "fmi3GetContinuousStates", kModelReadable, n)) return fmi3Error;
    x[0] = of(instance)->f.x;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64 dx[], size_t n) {
    if (!oneState(instance, "fmi3GetContinuousStateDerivatives", kModelReadable, n)) return fmi3Error;
    // Read from the input at the moment of the call, so a new input value shows at once and
    // nothing has to be recomputed after a Set.
    dx[0] = of(instance)->f.f64[0];
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64 nominals[], size_t n) {
    if (!oneState(instance, "fmi3GetNominalsOfContinuousStates", kModelReadable, n)) return fmi3Error;
    nominals[0] = 1;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64[], size_t n) {
    if (!allowed(instance, "fmi3GetEventIndicators", kModelReadable, 0)) return fmi3Error;
    // An importer that asks for all zero indicators gets OK. Any other length is an error.
    return n == 0 ? fmi3OK : fail(*of(instance), "fmi3GetEventIndicators", "the FMU has no event indicators");
}

extern "C" fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t* n) {
    if (!allowed(instance, "fmi3GetNumberOfContinuousStates", bit(Instantiated) | bit(Event), 0)) return fmi3Error;
    *n = 1;
    return fmi3OK;
}

extern "C" fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t* n) {
    if (!allowed(instance, "fmi3GetNumberOfEventIndicators", bit(Instantiated) | bit(Event), 0)) return fmi3Error;
    *n = 0;
    return fmi3OK;
}

// ---- co-simulation: one Euler step of der(x) = float64In ----

extern "C" fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                 fmi3Float64 communicationStepSize, fmi3Boolean, fmi3Boolean* eventHandlingNeeded,
                                 fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                                 fmi3Float64* lastSuccessfulTime) {
    if (!allowed(instance, "fmi3DoStep", bit(Step), 1)) return fmi3Error;
    Fixed& f = of(instance)->f;
    // Written as a negation so that NaN is refused too, since every comparison with NaN is false.
    if (!(communicationStepSize > 0)) return fail(*of(instance), "fmi3DoStep", "the step size is not positive");
    // Sums of steps such as 0.1 do not land exactly on the stop time, so a little slack is
    // allowed: 1e-12 for a stop time up to 1 in size, and in proportion above that, 1e-11 for 10.
    if (f.stopTimeDefined &&
        currentCommunicationPoint + communicationStepSize > f.stopTime + 1e-12 * std::fmax(1.0, std::fabs(f.stopTime)))
        return fail(*of(instance), "fmi3DoStep", "the step ends after the stop time");
    // The input is constant during a step, so the explicit Euler step has no method error: with
    // input 0.1 and step 0.5, x grows by 0.05.
    f.x += communicationStepSize * f.f64[0];
    // Computed from the arguments, so the time reported is the end of the step the importer asked
    // for, without a rounding error that adds up inside the FMU.
    f.time = currentCommunicationPoint + communicationStepSize;
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    *lastSuccessfulTime = f.time;
    return fmi3OK;
}
