// The FMI 3.0 test FMUs themselves, loaded as an importer loads them, so that
// the simulator's tests stand on known-good fixtures: their exports, one run
// of each interface, a resize through the structural parameter, a state round
// trip and the strict FMU's refusals.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fmi3.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A table of one function pointer for each call in FMI3_FUNCTIONS, each member named after its
// call. The list is expanded with a different macro each time: here to declare the pointers, in
// the constructor to look them up, and in the export test to collect their names. All three
// therefore stay in step with the list.
struct Fmi3Library {
// The pointers start as null, and after a failed dlopen they stay null, because the constructor
// returns before it resolves anything.
#define FMI3_TEST_POINTER(name, result, params) name##TYPE* name = nullptr;
    FMI3_FUNCTIONS(FMI3_TEST_POINTER)
#undef FMI3_TEST_POINTER
    void* handle = nullptr;

    // Problems are recorded with ADD_FAILURE because googletest's fatal assertions cannot be used
    // in a constructor. Construction goes on after a missing symbol, so one run names every call
    // the library lacks.
    explicit Fmi3Library(const char* path) {
        // RTLD_NOW makes an unresolved dependency fail here and not at some later call. RTLD_LOCAL
        // keeps the symbols of the two test FMUs apart, since both export the same fmi3 names into
        // one process.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
// The member's own name serves as the symbol name, so a pointer cannot be bound to a different
// call. The cast takes its type from the matching TYPE typedef of the FMI headers.
#define FMI3_TEST_RESOLVE(name, result, params)                 \
    name = reinterpret_cast<name##TYPE*>(dlsym(handle, #name)); \
    if (name == nullptr) ADD_FAILURE() << path << " lacks " #name;
        FMI3_FUNCTIONS(FMI3_TEST_RESOLVE)
#undef FMI3_TEST_RESOLVE
    }
    // Unloading makes every pointer dangle, so all instances must have been freed by then. The
    // function-local statics below ensure this: they are destroyed at process exit, after the
    // fixtures.
    ~Fmi3Library() {
        if (handle != nullptr) dlclose(handle);
    }
};

// Loads the library on the first call and shares it between all tests that follow. A load failure
// is thus reported once, in the test that happens to run first.
Fmi3Library& types() {
    static Fmi3Library library(TEST_TYPES3_SO);
    return library;
}
Fmi3Library& strict() {
    static Fmi3Library library(TEST_STRICT3_SO);
    return library;
}

// Every message the FMU logged, with its status.
struct Log {
    std::vector<std::string> texts;
    std::vector<fmi3Status> statuses;
    // The logger callback handed to the FMU at instantiation. It is static to fit the C signature,
    // and finds its Log through the environment pointer, which the fixtures set to their own log
    // member. The message is copied, so the FMU may reuse its buffer after the call. The category
    // is dropped.
    static void record(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String, fmi3String message) {
        Log* log = static_cast<Log*>(environment);
        log->texts.emplace_back(message);
        log->statuses.push_back(status);
    }
};

// Returns the names in the library's dynamic symbol table by running nm on it. If the pipe cannot
// be opened the set is empty, which makes the caller's comparison fail instead of passing
// unnoticed.
std::set<std::string> exportedBy(const std::string& library) {
    std::set<std::string> exported;
    FILE* pipe = popen((std::string(NM) + " -D --defined-only '" + library + "'").c_str(), "r");
    if (pipe == nullptr) return exported;
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, so output longer than the 4096-byte buffer is gathered in
    // pieces before it is parsed.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(out);
    // Each line of nm holds three fields, address, type and name. This relies on --defined-only:
    // an undefined symbol has no address, and its shorter line would shift every field read after
    // it.
    std::string address, type, name;
    while (lines >> address >> type >> name) exported.insert(name);
    return exported;
}

// The set comparison works in both directions: a missing call fails, and so does a stray helper
// that was left visible. The size check guards the list itself, since a call dropped from
// FMI3_FUNCTIONS would otherwise vanish from the expectation without a sound.
TEST(Fmus3, ExportExactlyTheSeventyFiveCalls) {
    const std::set<std::string> calls = {
#define FMI3_TEST_NAME(name, result, params) #name,
        FMI3_FUNCTIONS(FMI3_TEST_NAME)
#undef FMI3_TEST_NAME
    };
    ASSERT_EQ(calls.size(), 75u);
    for (const char* library : {TEST_TYPES3_SO, TEST_STRICT3_SO}) {
#ifdef FMU_SANITIZED
        // Instrumented code exports inline functions of the standard library too: only the calls are checked.
        const std::set<std::string> exported = exportedBy(library);
        for (const std::string& call : calls) EXPECT_EQ(exported.count(call), 1u) << library << ": " << call;
#else
        EXPECT_EQ(exportedBy(library), calls) << library;
#endif
    }
    // Compares the characters and not the pointers, because the string lives inside the loaded
    // library.
    EXPECT_STREQ(types().fmi3GetVersion(), "3.0");
}

// ---- testTypes3 ----

constexpr fmi3ValueReference kIn = 100, kParam = 200, kOut = 300;

// Public: the tables of cases call it through lambdas.
class Types3 : public ::testing::Test {
public:
    // Instances are freed in the destructor's body, while the log member still exists, so an FMU
    // that logs during the call still has a valid environment pointer. Instances that a refused
    // call left Terminated are freed here as well.
    ~Types3() override {
        for (fmi3Instance instance : instances_) fmu.fmi3FreeInstance(instance);
    }
    // The flags after the null resource path are visible, loggingOn, eventModeUsed and
    // earlyReturnAllowed. Only logging is on, so every refusal reaches the log. No intermediate
    // variables are requested and no intermediate update callback is given.
    fmi3Instance cs() {
        return keep(fmu.fmi3InstantiateCoSimulation("types", "{test-types3}", nullptr, false, true, false, false,
                                                    nullptr, 0, &log, Log::record, nullptr));
    }
    fmi3Instance me() {
        return keep(
            fmu.fmi3InstantiateModelExchange("types", "{test-types3}", nullptr, false, true, &log, Log::record));
    }
    // Registers the instance for the destructor, so tests never free one themselves. A null
    // instance is reported together with what the FMU logged, but is still returned; the failure
    // does not stop the test, which is why callers that go on to use the instance assert on it
    // again.
    fmi3Instance keep(fmi3Instance instance) {
        EXPECT_NE(instance, nullptr) << ::testing::PrintToString(log.texts);
        if (instance != nullptr) instances_.push_back(instance);
        return instance;
    }
    // Reads one scalar through whichever getter is passed in. T is named by the caller and must be
    // the getter's value type, while Get is deduced. A failed call is reported with its value
    // reference and yields a zero value.
    template <typename T, typename Get>
    T one(Get get, fmi3Instance instance, fmi3ValueReference vr) {
        T value{};
        EXPECT_EQ(get(instance, &vr, 1, &value, 1), fmi3OK) << vr;
        return value;
    }
    // The FMU owns the returned characters, so they are copied into a std::string before another
    // call can invalidate them. A null pointer is turned into visible text, because building a
    // std::string from null is undefined.
    std::string string(fmi3Instance instance, fmi3ValueReference vr) {
        fmi3String value = nullptr;
        EXPECT_EQ(fmu.fmi3GetString(instance, &vr, 1, &value, 1), fmi3OK);
        return value != nullptr ? value : "(null)";
    }
    // The length comes back in its own array beside the pointer, so zero bytes inside the value
    // survive the copy. If the call fails, size stays 0 and the result is empty.
    std::vector<uint8_t> binary(fmi3Instance instance, fmi3ValueReference vr) {
        size_t size = 0;
        fmi3Binary value = nullptr;
        EXPECT_EQ(fmu.fmi3GetBinary(instance, &vr, 1, &size, &value, 1), fmi3OK);
        return std::vector<uint8_t>(value, value + size);
    }
    // The caller passes the length it expects the array to have. The FMU refuses any other
    // nValues, so a successful read also proves the current size.
    std::vector<int64_t> sized(fmi3Instance instance, size_t n) {
        std::vector<int64_t> values(n);
        const fmi3ValueReference vr = 601;
        EXPECT_EQ(fmu.fmi3GetInt64(instance, &vr, 1, values.data(), n), fmi3OK);
        return values;
    }
    // Changes the structural parameter 600 from Instantiated. When a refusal is expected, the
    // instance is Terminated afterwards, so Configuration Mode is not left. The assertions return
    // only from this helper and not from the test that calls it.
    void resize(fmi3Instance instance, uint64_t n, fmi3Status expected = fmi3OK) {
        const fmi3ValueReference vr = 600;
        ASSERT_EQ(fmu.fmi3EnterConfigurationMode(instance), fmi3OK);
        ASSERT_EQ(fmu.fmi3SetUInt64(instance, &vr, 1, &n, 1), expected);
        if (expected == fmi3OK) {
            ASSERT_EQ(fmu.fmi3ExitConfigurationMode(instance), fmi3OK);
        }
    }

    Fmi3Library& fmu = types();
    Log log;

private:
    std::vector<fmi3Instance> instances_;
};

// The start values of the model description, the extremes exact; then each
// output follows its input and parameter exactly after a step.
TEST_F(Types3, StartValuesAreExactAndOutputsFollowInputsAndParameters) {
    fmi3Instance c = cs();
    ASSERT_NE(c, nullptr);
    // The offset from the base picks the type: 8 is Int64, so output 308 belongs to input 108 and
    // parameter 208. The value is 2^53 + 1, the first integer a double cannot hold; a detour
    // through double would give 9007199254740992.
    EXPECT_EQ(one<int64_t>(fmu.fmi3GetInt64, c, kOut + 8), 9007199254740993);
    EXPECT_EQ(one<uint64_t>(fmu.fmi3GetUInt64, c, kOut + 9), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(one<int8_t>(fmu.fmi3GetInt8, c, kOut + 2), -128);
    EXPECT_EQ(one<float>(fmu.fmi3GetFloat32, c, kOut + 0), 0.1f);
    EXPECT_EQ(string(c, kOut + 11), "a, \"b\"");
    // The leading zero byte shows that the length is taken from the reported size and not from a
    // terminator.
    EXPECT_EQ(binary(c, kOut + 12), (std::vector<uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_THAT(sized(c, 2), ElementsAre(9007199254740993, std::numeric_limits<int64_t>::min()));

    // Extremes in, and parameters that wrap them.
    const int64_t i64[] = {std::numeric_limits<int64_t>::min(), -1};
    // The wrap is chosen so that the sum is easy to tell from either operand: 2^64 - 1 plus 2 is
    // 2^64 + 1, which leaves 1.
    const uint64_t u64[] = {std::numeric_limits<uint64_t>::max(), 2};
    const fmi3ValueReference i64Refs[] = {kIn + 8, kParam + 8}, u64Refs[] = {kIn + 9, kParam + 9};
    ASSERT_EQ(fmu.fmi3SetInt64(c, i64Refs, 2, i64, 2), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetUInt64(c, u64Refs, 2, u64, 2), fmi3OK);
    const fmi3ValueReference textRefs[] = {kIn + 11, kParam + 11};
    const fmi3String texts[] = {"in", " and parameter"};
    ASSERT_EQ(fmu.fmi3SetString(c, textRefs, 2, texts, 2), fmi3OK);
    const fmi3ValueReference binRefs[] = {kIn + 12, kParam + 12};
    const uint8_t in[] = {1, 2}, parameter[] = {0};
    const size_t sizes[] = {2, 1};
    const fmi3Binary bins[] = {in, parameter};
    ASSERT_EQ(fmu.fmi3SetBinary(c, binRefs, 2, sizes, bins, 2), fmi3OK);
    const fmi3ValueReference boolRefs[] = {kIn + 10, kParam + 10};
    const bool booleans[] = {true, true};
    ASSERT_EQ(fmu.fmi3SetBoolean(c, boolRefs, 2, booleans, 2), fmi3OK);
    const fmi3ValueReference float64Refs[] = {kIn + 1, 500};
    // Two references but four values: the first belongs to the scalar input 101, the other three
    // to the array 500. Values are laid out one variable after another in the order of the
    // references, and nValues counts them all.
    const double float64s[] = {2, 7, 8, 9};
    ASSERT_EQ(fmu.fmi3SetFloat64(c, float64Refs, 2, float64s, 4), fmi3OK);

    // The arguments after the instance are no tolerance, start time 0 and a defined stop time of
    // 1, so the half-second step below stays inside the run.
    ASSERT_EQ(fmu.fmi3EnterInitializationMode(c, false, 0, 0, true, 1), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    // The flags start as true and last as 0, the opposite of what is expected, so the checks pass
    // only if the FMU really writes its outputs.
    bool event = true, terminate = true, early = true;
    double last = 0;
    ASSERT_EQ(fmu.fmi3DoStep(c, 0, 0.5, true, &event, &terminate, &early, &last), fmi3OK);
    EXPECT_FALSE(event || terminate || early);
    EXPECT_EQ(last, 0.5);
    // The smallest int64 plus -1 wraps around to the largest.
    EXPECT_EQ(one<int64_t>(fmu.fmi3GetInt64, c, kOut + 8), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(one<uint64_t>(fmu.fmi3GetUInt64, c, kOut + 9), 1u);
    // True with true gives false, so the output is neither a copy of the input nor a logical and.
    EXPECT_EQ(one<bool>(fmu.fmi3GetBoolean, c, kOut + 10), false);
    EXPECT_EQ(string(c, kOut + 11), "in and parameter");
    EXPECT_EQ(binary(c, kOut + 12), (std::vector<uint8_t>{1, 2, 0}));
    EXPECT_EQ(one<double>(fmu.fmi3GetFloat64, c, 400), 1.0) << "x = 0.5 s * 2";
    double vector[3] = {};
    const fmi3ValueReference vectorOut = 501;
    ASSERT_EQ(fmu.fmi3GetFloat64(c, &vectorOut, 1, vector, 3), fmi3OK);
    EXPECT_THAT(vector, ElementsAre(7, 8, 9));
    EXPECT_EQ(fmu.fmi3Terminate(c), fmi3OK);
    EXPECT_TRUE(log.texts.empty()) << ::testing::PrintToString(log.texts);
}

// Walks the Model Exchange order by hand: initialization ends in Event Mode, one update settles
// the discrete states, and only then may Continuous-Time Mode be entered. The refused call comes
// last because it leaves the instance Terminated.
TEST_F(Types3, ModelExchangeIntegratesItsOneState) {
    fmi3Instance m = me();
    ASSERT_NE(m, nullptr);
    // Both counts start at values other than the expected ones, so an FMU that leaves them
    // untouched is noticed.
    size_t nx = 0, nz = 1;
    ASSERT_EQ(fmu.fmi3GetNumberOfContinuousStates(m, &nx), fmi3OK);
    ASSERT_EQ(fmu.fmi3GetNumberOfEventIndicators(m, &nz), fmi3OK);
    EXPECT_EQ(nx, 1u);
    EXPECT_EQ(nz, 0u);
    ASSERT_EQ(fmu.fmi3EnterInitializationMode(m, false, 0, 0, false, 0), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(m), fmi3OK);
    bool flags[5] = {true, true, true, true, true};
    double next = -1;
    ASSERT_EQ(fmu.fmi3UpdateDiscreteStates(m, &flags[0], &flags[1], &flags[2], &flags[3], &flags[4], &next), fmi3OK);
    EXPECT_THAT(flags, ElementsAre(false, false, false, false, false));
    ASSERT_EQ(fmu.fmi3EnterContinuousTimeMode(m), fmi3OK);
    double x = -1, dx = 0;
    ASSERT_EQ(fmu.fmi3GetContinuousStates(m, &x, 1), fmi3OK);
    ASSERT_EQ(fmu.fmi3GetContinuousStateDerivatives(m, &dx, 1), fmi3OK);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(dx, 0.1);
    const double moved = 0.25;
    ASSERT_EQ(fmu.fmi3SetTime(m, 0.5), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetContinuousStates(m, &moved, 1), fmi3OK);
    // Reference 0 is the time and 400 the state, so the values set through the dedicated calls
    // must also be visible to the ordinary getter.
    EXPECT_EQ(one<double>(fmu.fmi3GetFloat64, m, 0), 0.5);
    EXPECT_EQ(one<double>(fmu.fmi3GetFloat64, m, 400), 0.25);
    // A discrete input waits for Event Mode.
    const fmi3ValueReference int8In = kIn + 2;
    const int8_t value = 5;
    EXPECT_EQ(fmu.fmi3SetInt8(m, &int8In, 1, &value, 1), fmi3Error);
    EXPECT_THAT(log.texts,
                ElementsAre("fmi3SetInt8: the variable of value reference 102 cannot be set in Continuous-Time Mode"));
}

// n sizes `sized` only through Configuration Mode, keeps the leading values,
// and is refused above its bound; nValues must match the current size.
TEST_F(Types3, TheStructuralParameterResizesTheArrayWithinItsBound) {
    fmi3Instance c = cs();
    ASSERT_NE(c, nullptr);
    // Growing from 2 to 4 keeps both leading values and fills the new places with 0. Shrinking to
    // 1 then keeps only the first.
    resize(c, 4);
    EXPECT_EQ(one<uint64_t>(fmu.fmi3GetUInt64, c, 600), 4u);
    EXPECT_THAT(sized(c, 4), ElementsAre(9007199254740993, std::numeric_limits<int64_t>::min(), 0, 0));
    resize(c, 1);
    EXPECT_THAT(sized(c, 1), ElementsAre(9007199254740993));
    // Exactly 1000 is accepted here and 1001 is refused below, which pins the bound from both
    // sides.
    resize(c, 1000);
    EXPECT_EQ(sized(c, 1000)[999], 0);
    EXPECT_TRUE(log.texts.empty()) << ::testing::PrintToString(log.texts);

    // Lambdas without captures convert to plain function pointers, so each one receives the
    // fixture and the instance as arguments.
    const struct {
        const char* name;
        void (*call)(Types3&, fmi3Instance);
        const char* message;
    } refusals[] = {
        {"AboveTheBound", [](Types3& t, fmi3Instance i) { t.resize(i, 1001, fmi3Error); },
         "fmi3SetUInt64: n = 1001 is more than the 1000 values the arrays may have"},
        {"OutsideConfigurationMode",
         [](Types3& t, fmi3Instance i) {
             const fmi3ValueReference vr = 600;
             const uint64_t n = 3;
             EXPECT_EQ(t.fmu.fmi3SetUInt64(i, &vr, 1, &n, 1), fmi3Error);
         },
         "fmi3SetUInt64: the variable of value reference 600 cannot be set in Instantiated"},
        {"WrongNValues",
         [](Types3& t, fmi3Instance i) {
             // Variable 602 has 2 values in a fresh instance, so asking for 3 is a mismatch even
             // though the buffer has room for them.
             int64_t values[3] = {};
             const fmi3ValueReference vr = 602;
             EXPECT_EQ(t.fmu.fmi3GetInt64(i, &vr, 1, values, 3), fmi3Error);
         },
         "fmi3GetInt64: nValues is 3 but the 1 variables have 2 values"},
    };
    for (const auto& refusal : refusals) {
        log.texts.clear();
        // Each refusal needs its own instance, because the one before it was left Terminated and
        // would answer with a different message.
        fmi3Instance fresh = cs();
        ASSERT_NE(fresh, nullptr);
        refusal.call(*this, fresh);
        EXPECT_THAT(log.texts, ElementsAre(refusal.message)) << refusal.name;
        // In error the instance is Terminated: nothing but reading, resetting and freeing.
        EXPECT_EQ(fmu.fmi3EnterInitializationMode(fresh, false, 0, 0, false, 0), fmi3Error) << refusal.name;
    }
}

// The serialized state holds every value, strings, binaries and the resized
// array included, and the mode; bytes that are no state are refused.
TEST_F(Types3, TheSerializedStateRestoresEverything) {
    fmi3Instance c = cs();
    ASSERT_NE(c, nullptr);
    // A size other than the starting 2 is needed here. Otherwise a state that forgot the array's
    // length would still restore correctly.
    resize(c, 3);
    const fmi3ValueReference text = kIn + 11, sizedRef = 601;
    const fmi3String saidBefore = "before";
    ASSERT_EQ(fmu.fmi3SetString(c, &text, 1, &saidBefore, 1), fmi3OK);
    const int64_t before[] = {1, 2, 3};
    ASSERT_EQ(fmu.fmi3SetInt64(c, &sizedRef, 1, before, 3), fmi3OK);
    ASSERT_EQ(fmu.fmi3EnterInitializationMode(c, false, 0, 0, false, 0), fmi3OK);
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    bool event, terminate, early;
    double last;
    ASSERT_EQ(fmu.fmi3DoStep(c, 0, 1, true, &event, &terminate, &early, &last), fmi3OK);
    fmi3FMUState state = nullptr;
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &state), fmi3OK);
    size_t size = 0;
    ASSERT_EQ(fmu.fmi3SerializedFMUStateSize(c, state, &size), fmi3OK);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(fmu.fmi3SerializeFMUState(c, state, bytes.data(), size), fmi3OK);
    // The state object is released before the bytes are used, so what follows depends on the
    // serialized copy alone. The call also resets the caller's pointer to null.
    ASSERT_EQ(fmu.fmi3FreeFMUState(c, &state), fmi3OK);
    EXPECT_EQ(state, nullptr);

    // Another instance, elsewhere in every respect, takes the bytes.
    fmi3Instance other = cs();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(fmu.fmi3DeserializeFMUState(other, bytes.data(), size, &state), fmi3OK);
    // The receiver is still Instantiated with an array of 2, so this one call must change its
    // mode, its time and the array's length together.
    ASSERT_EQ(fmu.fmi3SetFMUState(other, state), fmi3OK);
    ASSERT_EQ(fmu.fmi3FreeFMUState(other, &state), fmi3OK);
    EXPECT_EQ(string(other, kOut + 11), "before");
    EXPECT_THAT(sized(other, 3), ElementsAre(1, 2, 3));
    EXPECT_EQ(one<double>(fmu.fmi3GetFloat64, other, 0), 1.0);
    // The state grew for one second at the rate of the start input, 0.1, so it is 0.1 in the donor
    // and must be the same here.
    EXPECT_EQ(one<double>(fmu.fmi3GetFloat64, other, 400), 0.1);
    // Stepping from 1 without any initialization succeeds only if both the mode and the time came
    // with the bytes.
    EXPECT_EQ(fmu.fmi3DoStep(other, 1, 0.5, true, &event, &terminate, &early, &last), fmi3OK) << "in Step Mode";
    EXPECT_TRUE(log.texts.empty()) << ::testing::PrintToString(log.texts);

    // Takes the bytes by value, so each case may damage its own copy, and tries them on a fresh
    // instance. A refusal must also leave the state pointer null, so that the importer has nothing
    // to free.
    const auto refused = [&](std::vector<uint8_t> broken, const char* what) {
        fmi3Instance fresh = cs();
        fmi3FMUState none = nullptr;
        EXPECT_EQ(fmu.fmi3DeserializeFMUState(fresh, broken.data(), broken.size(), &none), fmi3Error) << what;
        EXPECT_EQ(none, nullptr) << what;
    };
    refused(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "one byte short");
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    refused(longer, "one byte more");
    std::vector<uint8_t> magic = bytes;
    // Flipping one bit keeps the length right, so only a check of the content can refuse these
    // bytes.
    magic[0] ^= 1;
    refused(magic, "another magic");
    // The bytes are intact here but come from a Co-Simulation instance, so the state must record
    // which interface it belongs to.
    fmi3Instance model = me();
    EXPECT_EQ(fmu.fmi3DeserializeFMUState(model, bytes.data(), size, &state), fmi3Error) << "the other interface";
}

// ---- testStrict3 ----

class Strict3 : public ::testing::Test {
public:
    ~Strict3() override {
        for (fmi3Instance instance : instances_) fmu.fmi3FreeInstance(instance);
    }
    // The defaults give a valid instance; a test overrides just the argument it wants refused.
    fmi3Instance me(const char* token = "{test-strict3}", const char* resources = nullptr, bool loggingOn = true) {
        return keep(fmu.fmi3InstantiateModelExchange("strict", token, resources, false, loggingOn, &log, Log::record));
    }
    fmi3Instance cs(bool eventModeUsed = false) {
        return keep(fmu.fmi3InstantiateCoSimulation("strict", "{test-strict3}", nullptr, false, true, eventModeUsed,
                                                    false, nullptr, 0, &log, Log::record, nullptr));
    }
    // Unlike its counterpart in the other fixture, this accepts null without a failure, because
    // several cases expect instantiation to be refused.
    fmi3Instance keep(fmi3Instance instance) {
        if (instance != nullptr) instances_.push_back(instance);
        return instance;
    }
    void set(fmi3Instance instance, fmi3ValueReference vr, double value) {
        ASSERT_EQ(fmu.fmi3SetFloat64(instance, &vr, 1, &value, 1), fmi3OK);
    }
    double get(fmi3Instance instance, fmi3ValueReference vr) {
        double value = 0;
        EXPECT_EQ(fmu.fmi3GetFloat64(instance, &vr, 1, &value, 1), fmi3OK);
        return value;
    }
    int32_t count(fmi3Instance instance, fmi3ValueReference vr) {
        int32_t value = 0;
        EXPECT_EQ(fmu.fmi3GetInt32(instance, &vr, 1, &value, 1), fmi3OK);
        return value;
    }
    // Defines start time 0 and stop time 1. The case that steps past the stop time relies on that
    // 1.
    void initialize(fmi3Instance instance) {
        ASSERT_EQ(fmu.fmi3EnterInitializationMode(instance, false, 0, 0, true, 1), fmi3OK);
        ASSERT_EQ(fmu.fmi3ExitInitializationMode(instance), fmi3OK);
    }
    // The six outputs of fmi3UpdateDiscreteStates, in the order of its arguments. All start
    // cleared, so a flag read as true was set by the FMU.
    struct Update {
        bool needed = false, terminate = false, nominals = false, values = false, nextDefined = false;
        double next = 0;
    };
    // Runs one event instant; the instance must be in Event Mode. While needed comes back true,
    // the caller has to call again before it may enter Continuous-Time Mode.
    Update update(fmi3Instance instance) {
        Update u;
        EXPECT_EQ(fmu.fmi3UpdateDiscreteStates(instance, &u.needed, &u.terminate, &u.nominals, &u.values,
                                               &u.nextDefined, &u.next),
                  fmi3OK);
        return u;
    }

    Fmi3Library& fmu = strict();
    Log log;

private:
    std::vector<fmi3Instance> instances_;
};

// A Model Exchange run by hand: the initial switch, a step event, the reset's
// second instant with its flags, and the time event that terminates.
TEST_F(Strict3, ModelExchangeReportsEveryFlagOfItsEvents) {
    fmi3Instance m = me();
    ASSERT_NE(m, nullptr);
    set(m, 1, 1);     // u on the threshold's far side: the relay switches at once
    set(m, 14, 0.5);  // terminateAt
    set(m, 15, 0.2);  // stepEventAt
    const fmi3ValueReference resetOnSwitch = 17;
    const bool on = true;
    ASSERT_EQ(fmu.fmi3SetBoolean(m, &resetOnSwitch, 1, &on, 1), fmi3OK);
    initialize(m);
    const Update first = update(m);
    EXPECT_TRUE(first.needed) << "the switch's reset is a second instant";
    EXPECT_EQ(fmu.fmi3EnterContinuousTimeMode(m), fmi3Error) << "before the second instant";
    EXPECT_THAT(log.texts,
                ElementsAre("fmi3EnterContinuousTimeMode: fmi3UpdateDiscreteStates asked for another instant"));

    log.texts.clear();
    // The early call left the first instance Terminated, so the run starts again on a new one. The
    // first is still held by the fixture and is freed at the end.
    m = me();
    set(m, 1, 1);
    set(m, 3, 5);  // x
    set(m, 14, 0.5);
    set(m, 15, 0.2);
    ASSERT_EQ(fmu.fmi3SetBoolean(m, &resetOnSwitch, 1, &on, 1), fmi3OK);
    initialize(m);
    EXPECT_TRUE(update(m).needed);
    // The second instant settles the event and carries its news: the state and its nominal
    // changed, and the next time event is due at terminateAt, 0.5. The state was set to 5
    // beforehand, so reading 0 below proves the reset.
    const Update second = update(m);
    EXPECT_FALSE(second.needed);
    EXPECT_TRUE(second.values && second.nominals);
    EXPECT_TRUE(second.nextDefined);
    EXPECT_EQ(second.next, 0.5);
    ASSERT_EQ(fmu.fmi3EnterContinuousTimeMode(m), fmi3OK);
    double x = -1, nominal = 0;
    ASSERT_EQ(fmu.fmi3GetContinuousStates(m, &x, 1), fmi3OK);
    ASSERT_EQ(fmu.fmi3GetNominalsOfContinuousStates(m, &nominal, 1), fmi3OK);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(nominal, 2);
    EXPECT_EQ(count(m, 11), 1) << "switches";

    bool enter = false, terminate = true;
    // At 0.1 the step event at 0.2 still lies ahead, so no Event Mode is requested. At 0.25 it has
    // been passed, and the FMU asks for it.
    ASSERT_EQ(fmu.fmi3SetTime(m, 0.1), fmi3OK);
    ASSERT_EQ(fmu.fmi3CompletedIntegratorStep(m, true, &enter, &terminate), fmi3OK);
    EXPECT_FALSE(enter || terminate);
    ASSERT_EQ(fmu.fmi3SetTime(m, 0.25), fmi3OK);
    ASSERT_EQ(fmu.fmi3CompletedIntegratorStep(m, true, &enter, &terminate), fmi3OK);
    EXPECT_TRUE(enter) << "past stepEventAt";
    ASSERT_EQ(fmu.fmi3EnterEventMode(m), fmi3OK);
    EXPECT_FALSE(update(m).terminate);
    EXPECT_EQ(count(m, 16), 1) << "stepEvents";
    ASSERT_EQ(fmu.fmi3EnterContinuousTimeMode(m), fmi3OK);
    // A time event needs no request from fmi3CompletedIntegratorStep: the importer knows the time
    // from the last update and enters Event Mode on its own once it gets there.
    ASSERT_EQ(fmu.fmi3SetTime(m, 0.5), fmi3OK);
    ASSERT_EQ(fmu.fmi3EnterEventMode(m), fmi3OK);
    EXPECT_TRUE(update(m).terminate) << "at terminateAt";
    EXPECT_EQ(fmu.fmi3Terminate(m), fmi3OK);
    EXPECT_TRUE(log.texts.empty()) << ::testing::PrintToString(log.texts);
}

// Co-simulation: steps from where the FMU is, a checkpoint that restores the
// mode, and terminateSimulation at terminateAt, after which no step is taken.
TEST_F(Strict3, CoSimulationStepsRestoresItsStateAndTerminates) {
    fmi3Instance c = cs();
    ASSERT_NE(c, nullptr);
    set(c, 1, 1);
    set(c, 14, 0.3);
    initialize(c);
    bool event = true, terminate = true, early = true;
    double last = 0;
    ASSERT_EQ(fmu.fmi3DoStep(c, 0, 0.1, true, &event, &terminate, &early, &last), fmi3OK);
    EXPECT_FALSE(event || terminate || early);
    fmi3FMUState saved = nullptr;
    // Saved at 0.1. The step to 0.2 that follows is undone by restoring the state, and the same
    // step must then be accepted again, which it would not be if the FMU still stood at 0.2.
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &saved), fmi3OK);
    ASSERT_EQ(fmu.fmi3DoStep(c, 0.1, 0.1, true, &event, &terminate, &early, &last), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetFMUState(c, saved), fmi3OK);
    ASSERT_EQ(fmu.fmi3FreeFMUState(c, &saved), fmi3OK);
    EXPECT_EQ(get(c, 0), 0.1);
    EXPECT_EQ(get(c, 3), 0.1) << "x";
    ASSERT_EQ(fmu.fmi3DoStep(c, 0.1, 0.1, true, &event, &terminate, &early, &last), fmi3OK);
    ASSERT_EQ(fmu.fmi3DoStep(c, 0.2, 0.1, true, &event, &terminate, &early, &last), fmi3OK);
    EXPECT_TRUE(terminate);
    // Written as a sum because 0.2 + 0.1 in doubles is 0.30000000000000004 and not 0.3. That lies
    // just past terminateAt, so the request to terminate arrives with this step.
    EXPECT_EQ(last, 0.2 + 0.1);
    EXPECT_TRUE(log.texts.empty()) << ::testing::PrintToString(log.texts);
    // The step starts where the FMU is and ends before the stop time of 1, so the earlier request
    // to terminate is the one reason left to refuse it.
    EXPECT_EQ(fmu.fmi3DoStep(c, last, 0.1, true, &event, &terminate, &early, &last), fmi3Error);
    EXPECT_THAT(log.texts, ElementsAre("fmi3DoStep: the FMU asked to terminate the simulation"));
}

// Each wrong call is refused with fmi3Error and one log line, and leaves the
// instance Terminated.
TEST_F(Strict3, RefusesEveryCallTheStateMachineForbidsWithALogLine) {
    const struct {
        const char* name;
        void (*call)(Strict3&);
        const char* message;
    } cases[] = {
        {"EnterStepModeInStepMode",
         [](Strict3& t) {
             fmi3Instance c = t.cs();
             t.initialize(c);
             EXPECT_EQ(t.fmu.fmi3EnterStepMode(c), fmi3Error);
         },
         "fmi3EnterStepMode: not supported by this FMU"},
        {"EnterEventModeInCoSimulation",
         [](Strict3& t) {
             fmi3Instance c = t.cs();
             t.initialize(c);
             EXPECT_EQ(t.fmu.fmi3EnterEventMode(c), fmi3Error);
         },
         "fmi3EnterEventMode: not a function of this instance's interface"},
        {"UpdateDiscreteStatesBeforeInitialization",
         [](Strict3& t) {
             fmi3Instance m = t.me();
             bool b[5];
             double next;
             EXPECT_EQ(t.fmu.fmi3UpdateDiscreteStates(m, &b[0], &b[1], &b[2], &b[3], &b[4], &next), fmi3Error);
         },
         "fmi3UpdateDiscreteStates: not allowed in Instantiated"},
        {"NominalsInInstantiated",
         [](Strict3& t) {
             double nominal;
             EXPECT_EQ(t.fmu.fmi3GetNominalsOfContinuousStates(t.me(), &nominal, 1), fmi3Error);
         },
         "fmi3GetNominalsOfContinuousStates: not allowed in Instantiated"},
        {"NValuesOtherThanTheReferences",
         [](Strict3& t) {
             // Two scalars call for exactly two values, so a count of 3 is refused although the
             // buffer is large enough.
             const fmi3ValueReference vr[] = {1, 2};
             double values[3] = {};
             EXPECT_EQ(t.fmu.fmi3GetFloat64(t.me(), vr, 2, values, 3), fmi3Error);
         },
         "fmi3GetFloat64: nValues is 3 but the 2 variables are scalars"},
        {"AParameterAfterInitialization",
         [](Strict3& t) {
             fmi3Instance c = t.cs();
             t.initialize(c);
             const fmi3ValueReference vr = 7;
             const double value = 1;
             EXPECT_EQ(t.fmu.fmi3SetFloat64(c, &vr, 1, &value, 1), fmi3Error);
         },
         "fmi3SetFloat64: the variable of value reference 7 cannot be set in Step Mode"},
        {"SetTimeBeforeTheLastEventMode",
         [](Strict3& t) {
             fmi3Instance m = t.me();
             t.initialize(m);
             t.update(m);
             ASSERT_EQ(t.fmu.fmi3EnterContinuousTimeMode(m), fmi3OK);
             ASSERT_EQ(t.fmu.fmi3SetTime(m, 0.5), fmi3OK);
             // Entering Event Mode at 0.5 makes that the earliest time the importer may return to.
             // Going back to 0.25 would cross an event that has already been handled.
             ASSERT_EQ(t.fmu.fmi3EnterEventMode(m), fmi3OK);
             t.update(m);
             ASSERT_EQ(t.fmu.fmi3EnterContinuousTimeMode(m), fmi3OK);
             EXPECT_EQ(t.fmu.fmi3SetTime(m, 0.25), fmi3Error);
         },
         "fmi3SetTime: time 0.25 is before 0.5, the earliest it may go back to"},
        {"CompletedIntegratorStepWhereItIsNotDeclared",
         [](Strict3& t) {
             // This token selects a variant of the same library that does not declare
             // needsCompletedIntegratorStep; everything up to the refused call runs as usual.
             fmi3Instance m = t.me("{test-strict3-unneeded}");
             t.initialize(m);
             t.update(m);
             ASSERT_EQ(t.fmu.fmi3EnterContinuousTimeMode(m), fmi3OK);
             bool enter, terminate;
             EXPECT_EQ(t.fmu.fmi3CompletedIntegratorStep(m, true, &enter, &terminate), fmi3Error);
         },
         "fmi3CompletedIntegratorStep: the FMU does not declare needsCompletedIntegratorStep"},
        {"AStepFromElsewhere",
         [](Strict3& t) {
             fmi3Instance c = t.cs();
             t.initialize(c);
             bool b[3];
             double last;
             // The message shows 0.1 with 17 significant digits, enough to tell any two doubles
             // apart, hence the trailing 1 in the expected text.
             EXPECT_EQ(t.fmu.fmi3DoStep(c, 0.1, 0.1, true, &b[0], &b[1], &b[2], &last), fmi3Error);
         },
         "fmi3DoStep: the step starts at 0.10000000000000001, but the FMU is at 0"},
        {"AStepPastTheStopTime",
         [](Strict3& t) {
             fmi3Instance c = t.cs();
             t.initialize(c);
             bool b[3];
             double last;
             EXPECT_EQ(t.fmu.fmi3DoStep(c, 0, 1.5, true, &b[0], &b[1], &b[2], &last), fmi3Error);
         },
         "fmi3DoStep: a step size of 1.5 was requested but stop time is 1"},
        {"EventModeUsedWithoutHasEventMode", [](Strict3& t) { EXPECT_EQ(t.cs(true), nullptr); },
         "fmi3InstantiateCoSimulation: eventModeUsed, but the FMU declares no hasEventMode"},
        {"AResourceUri", [](Strict3& t) { EXPECT_EQ(t.me("{test-strict3}", "file:///tmp/"), nullptr); },
         "fmi3InstantiateModelExchange: resourcePath is a URI, not a native path"},
        {"AResourcePathWithoutItsSeparator", [](Strict3& t) { EXPECT_EQ(t.me("{test-strict3}", "/tmp"), nullptr); },
         "fmi3InstantiateModelExchange: resourcePath does not end with a separator"},
        {"AResourcePathOfNoFolder",
         [](Strict3& t) { EXPECT_EQ(t.me("{test-strict3}", "/nonexistent-fmu-resources/"), nullptr); },
         "fmi3InstantiateModelExchange: resourcePath names no folder (an FMU without resources/ is given NULL)"},
        {"AnotherToken", [](Strict3& t) { EXPECT_EQ(t.me("{test-strict}"), nullptr); },
         "fmi3InstantiateModelExchange: the instantiationToken is not this FMU's"},
        {"ALogCategoryNotDeclared",
         [](Strict3& t) {
             const fmi3String categories[] = {"logAll"};
             EXPECT_EQ(t.fmu.fmi3SetDebugLogging(t.me(), true, 1, categories), fmi3Error);
         },
         "fmi3SetDebugLogging: the one log category is logStatusError"},
    };
    for (const auto& c : cases) {
        // Both lists are cleared because each case must leave exactly one message with exactly one
        // status. Setup calls inside a case therefore have to stay silent too.
        log.texts.clear();
        log.statuses.clear();
        c.call(*this);
        EXPECT_THAT(log.texts, ElementsAre(c.message)) << c.name;
        EXPECT_THAT(log.statuses, ElementsAre(fmi3Error)) << c.name;
    }
    // A folder with its separator is taken.
    EXPECT_NE(me("{test-strict3}", TEST_FMUS_BINARY_DIR "/"), nullptr);
}

// Refusals must keep their return value when logging is off, both on a live instance and during
// instantiation, where no instance exists yet to hold the setting.
TEST_F(Strict3, WithLoggingOffItNeverCallsTheLogger) {
    fmi3Instance m = me("{test-strict3}", nullptr, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fmu.fmi3EnterContinuousTimeMode(m), fmi3Error);
    EXPECT_EQ(me("{test-strict3}", "/tmp", false), nullptr);
    EXPECT_TRUE(log.texts.empty()) << ::testing::PrintToString(log.texts);
    // Logging switched on later applies from then on.
    fmi3Instance n = me("{test-strict3}", nullptr, false);
    // Zero categories with a null list switches logging on without naming any category, and the
    // next refused call must then be logged.
    ASSERT_EQ(fmu.fmi3SetDebugLogging(n, true, 0, nullptr), fmi3OK);
    EXPECT_EQ(fmu.fmi3Terminate(n), fmi3Error);
    EXPECT_THAT(log.texts, ElementsAre("fmi3Terminate: not allowed in Instantiated"));
}

}  // namespace
