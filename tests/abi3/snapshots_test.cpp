// FMU states through the FMI 3.0 face: a saved state, serialized or not,
// continues a run exactly as the run went on, with the mode it was taken in;
// hostile bytes are refused with an error that names the call, never a
// crash; and each face refuses the other's bytes.
#include <cstring>

#include "fmu3_fixture.h"
#include "fmu_fixture.h"

namespace {

using namespace fmi3test;
using Bytes = std::vector<fmi3Byte>;

// Helpers for taking a state as bytes and for driving a run that can be repeated exactly. Two runs
// count as alike when their outputs are equal as doubles or their serialized states equal as
// bytes.
class Snapshots3 : public Fmu3Test {
protected:
    Bytes serialize(fmi3Instance c, fmi3FMUState s) {
        size_t size = 0;
        EXPECT_EQ(fmu.fmi3SerializedFMUStateSize(c, s, &size), fmi3OK);
        // The buffer has exactly the size the FMU asked for, so the vector can be compared and cut
        // without stray bytes at its end.
        Bytes bytes(size);
        EXPECT_EQ(fmu.fmi3SerializeFMUState(c, s, bytes.data(), bytes.size()), fmi3OK);
        return bytes;
    }
    // Takes a state only to serialize it and frees it again, so the caller has no handle to look
    // after; freeing must also set the handle to null.
    Bytes stateBytes(fmi3Instance c) {
        fmi3FMUState s = nullptr;
        EXPECT_EQ(fmu.fmi3GetFMUState(c, &s), fmi3OK);
        Bytes bytes = serialize(c, s);
        EXPECT_EQ(fmu.fmi3FreeFMUState(c, &s), fmi3OK);
        EXPECT_EQ(s, nullptr);
        return bytes;
    }
    // y after each of n steps of 0.1 from t, with a changing input.
    std::vector<double> steps(fmi3Instance c, double t, int n) {
        std::vector<double> ys;
        for (int i = 0; i < n; ++i) {
            // The input runs through -1, -0.5, 0, 0.5, 1 and depends on i alone. Two calls with
            // the same t and n therefore drive the model alike, which the comparisons rely on.
            EXPECT_EQ(setFloat64(c, kU, 0.5 * (i % 5) - 1.0), fmi3OK);
            EXPECT_EQ(doStep(c, t + 0.1 * i, 0.1).status, fmi3OK);
            ys.push_back(getFloat64(c, kY));
        }
        return ys;
    }
};

TEST_F(Snapshots3, RestoredOrDeserializedStatesContinueIdentically) {
    fmi3Instance c = instantiateCS(false);
    ASSERT_EQ(enterInitialization(c), fmi3OK);
    // The second instance further down never has this parameter set, so it can only follow the
    // same course if the state carries the value along.
    ASSERT_EQ(setFloat64(c, kC, 2.0), fmi3OK);  // a fixed parameter: set before initialization ends
    ASSERT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
    // Ten steps of 0.1 bring the run to 1.0, where the state is saved; the outputs up to there are
    // not needed.
    steps(c, 0.0, 10);
    fmi3FMUState saved = nullptr;
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &saved), fmi3OK);
    ASSERT_NE(saved, nullptr);
    const Bytes bytes = serialize(c, saved);
    // The reference run goes on from 1.0 to 2.0, so the instance has really moved away before it
    // is set back.
    const auto expected = steps(c, 1.0, 10);

    ASSERT_EQ(fmu.fmi3SetFMUState(c, saved), fmi3OK);
    EXPECT_EQ(steps(c, 1.0, 10), expected);
    ASSERT_EQ(fmu.fmi3SetFMUState(c, saved), fmi3OK) << "a state can be restored more than once";
    // The second round would fail if restoring used up the saved state or if the run in between
    // changed it.
    EXPECT_EQ(steps(c, 1.0, 10), expected);

    // Into a new instance that is still Instantiated: the state brings Step Mode along.
    fmi3Instance other = instantiateCS(false);
    fmi3FMUState copy = nullptr;
    ASSERT_EQ(fmu.fmi3DeserializeFMUState(other, bytes.data(), bytes.size(), &copy), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetFMUState(other, copy), fmi3OK);
    EXPECT_EQ(steps(other, 1.0, 10), expected);
    // Both instances stand at 2.0 after the same ten steps, so more than the output must agree:
    // the whole serialized state does.
    EXPECT_EQ(stateBytes(other), stateBytes(c)) << "both went on alike from the saved state";

    // fmi3GetFMUState into an existing state overwrites that state.
    fmi3FMUState again = saved;
    // The handle passed in is not null, which asks the FMU to reuse it; that it stays the same is
    // checked next.
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &again), fmi3OK);
    EXPECT_EQ(again, saved);
    // The instance is at 2.0 now while the bytes were taken at 1.0, so equal bytes would mean that
    // the state was not overwritten.
    EXPECT_NE(serialize(c, saved), bytes);
    EXPECT_EQ(fmu.fmi3FreeFMUState(c, &saved), fmi3OK);
    EXPECT_EQ(saved, nullptr);
    EXPECT_EQ(fmu.fmi3FreeFMUState(c, &saved), fmi3OK) << "no state: nothing to free";
    EXPECT_EQ(fmu.fmi3FreeFMUState(other, &copy), fmi3OK);
}

// The mode is part of the state: Continuous-Time Mode comes back with it.
TEST_F(Snapshots3, ModelExchangeModeComesBack) {
    fmi3Instance c = inState(Interface::ModelExchange, State::ContinuousTime);
    const double x = 25.0;
    ASSERT_EQ(fmu.fmi3SetTime(c, 1.5), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetContinuousStates(c, &x, 1), fmi3OK);
    ASSERT_EQ(setFloat64(c, kU, 3.0), fmi3OK);
    fmi3FMUState s = nullptr;
    ASSERT_EQ(fmu.fmi3GetFMUState(c, &s), fmi3OK);
    // Changes the mode and then the input, so that restoring has both to undo.
    ASSERT_EQ(fmu.fmi3EnterEventMode(c), fmi3OK);
    ASSERT_EQ(setFloat64(c, kU, 4.0), fmi3OK);
    ASSERT_EQ(fmu.fmi3SetFMUState(c, s), fmi3OK);
    // The time, input and state set before the snapshot are back, and y reads 25 because it
    // follows the state.
    EXPECT_THAT(getFloat64s(c, {kTime, kU, kX, kY}), ::testing::ElementsAre(1.5, 3.0, 25.0, 25.0));
    double der = 0.0;
    ASSERT_EQ(fmu.fmi3GetContinuousStateDerivatives(c, &der, 1), fmi3OK);
    // The derivative follows the restored input 3, not the 4 set in between.
    EXPECT_EQ(der, 3.0);
    EXPECT_EQ(fmu.fmi3SetContinuousStates(c, &x, 1), fmi3OK) << "in Continuous-Time Mode again";
    ASSERT_EQ(fmu.fmi3FreeFMUState(c, &s), fmi3OK);
}

struct Hostile {
    const char* name;
    // Builds the bytes to try from a valid 3.0 state and a valid 2.0 state of the same model; each
    // case uses what it needs.
    Bytes (*make)(const Bytes& good, const Bytes& face2);
};
void PrintTo(const Hostile& p, std::ostream* os) { *os << p.name; }

// Cutting cases come first, then a damaged tag, then whole blocks of foreign content. TagOnly and
// ZeroTag treat the first eight bytes as the tag and need a state at least that long, which the
// test asserts.
const Hostile kHostile[] = {
    {"Empty", [](const Bytes&, const Bytes&) { return Bytes(); }},
    {"OneByte", [](const Bytes& g, const Bytes&) { return Bytes(g.begin(), g.begin() + 1); }},
    {"TagOnly", [](const Bytes& g, const Bytes&) { return Bytes(g.begin(), g.begin() + 8); }},
    {"Half", [](const Bytes& g, const Bytes&) { return Bytes(g.begin(), g.begin() + g.size() / 2); }},
    {"OneByteShort", [](const Bytes& g, const Bytes&) { return Bytes(g.begin(), g.end() - 1); }},
    {"WrongTag",
     [](const Bytes& g, const Bytes&) {
         Bytes b = g;
         // XOR with a nonzero value changes the byte whatever it was.
         b[0] ^= 0x5a;
         return b;
     }},
    {"ZeroTag",
     [](const Bytes& g, const Bytes&) {
         Bytes b = g;
         std::fill(b.begin(), b.begin() + 8, 0);
         return b;
     }},
    {"AllOnes", [](const Bytes& g, const Bytes&) { return Bytes(g.size(), 0xff); }},
    {"The2FaceBytes", [](const Bytes&, const Bytes& two) { return two; }},
    {"The2FaceBytesPadded",
     [](const Bytes& g, const Bytes& two) {
         Bytes b = two;
         // Filled up to the length of a 3.0 state, so that a wrong length cannot be the reason for
         // the refusal; max keeps the 2.0 bytes whole if they are the longer ones.
         b.resize(std::max(g.size(), two.size()), 0);
         return b;
     }},
};

class HostileStates3 : public Snapshots3, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileStates3, RefusedWithAnErrorNamingTheCall) {
    // The 2.0 bytes come from a real instance of the 2.0 library and are copied out before it is
    // freed, so they outlive it.
    Fmi2Library& fmu2 = loadedLibrary(simpleThermalLibrary());
    LogRecorder log2;
    const fmi2CallbackFunctions callbacks2 = makeCallbacks(&log2);
    fmi2Component two =
        fmu2.fmi2Instantiate("two", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks2, fmi2False, fmi2False);
    ASSERT_NE(two, nullptr);
    fmi2FMUstate s2 = nullptr;
    ASSERT_EQ(fmu2.fmi2GetFMUstate(two, &s2), fmi2OK);
    size_t size2 = 0;
    ASSERT_EQ(fmu2.fmi2SerializedFMUstateSize(two, s2, &size2), fmi2OK);
    Bytes face2(size2);
    ASSERT_EQ(fmu2.fmi2SerializeFMUstate(two, s2, reinterpret_cast<fmi2Byte*>(face2.data()), size2), fmi2OK);
    fmu2.fmi2FreeFMUstate(two, &s2);
    fmu2.fmi2FreeInstance(two);

    fmi3Instance c = inState(Interface::CoSimulation, State::Step);
    const Bytes good = stateBytes(c);
    // Keeps the cuts meaningful: with more than 16 bytes, the first eight are a true part of the
    // state and half of it still contains them.
    ASSERT_GT(good.size(), 16u);
    const Bytes hostile = GetParam().make(good, face2);
    // An exact heap block, so that a read past the end is caught by the sanitizers.
    std::unique_ptr<fmi3Byte[]> block(new fmi3Byte[std::max<size_t>(hostile.size(), 1)]);
    if (!hostile.empty()) std::memcpy(block.get(), hostile.data(), hostile.size());  // an empty vector may have no data
    fmi3FMUState s = nullptr;
    // Drops what the preparation logged, so the error looked for below can only come from the
    // deserialization.
    log.clear();
    EXPECT_EQ(fmu.fmi3DeserializeFMUState(c, block.get(), hostile.size(), &s), fmi3Error);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(errorNames("fmi3DeserializeFMUState")) << ::testing::PrintToString(texts());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileStates3, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Snapshots3, The2FaceRefusesThe3Bytes) {
    fmi3Instance c = initialized(Interface::CoSimulation, false);
    const Bytes bytes3 = stateBytes(c);
    Fmi2Library& fmu2 = loadedLibrary(simpleThermalLibrary());
    LogRecorder log2;
    const fmi2CallbackFunctions callbacks2 = makeCallbacks(&log2);
    fmi2Component two =
        fmu2.fmi2Instantiate("two", fmi2CoSimulation, SIMPLETHERMAL_GUID, "", &callbacks2, fmi2False, fmi2False);
    ASSERT_NE(two, nullptr);
    // Of exactly the length passed on, for the same reason as the block in the hostile cases.
    std::unique_ptr<fmi2Byte[]> block(new fmi2Byte[bytes3.size()]);
    std::memcpy(block.get(), bytes3.data(), bytes3.size());
    fmi2FMUstate s = nullptr;
    EXPECT_EQ(fmu2.fmi2DeSerializeFMUstate(two, block.get(), bytes3.size(), &s), fmi2Error);
    EXPECT_EQ(s, nullptr);
    // An ASSERT, since back() needs a line to return.
    ASSERT_FALSE(log2.lines().empty());
    EXPECT_EQ(log2.lines().back().status, fmi2Error);
    // rfind with position 0 can match only at the very beginning, so the result 0 means that the
    // line starts with the name of the call.
    EXPECT_EQ(log2.lines().back().text.rfind("fmi2DeSerializeFMUstate: ", 0), 0u) << log2.lines().back().text;
    fmu2.fmi2FreeInstance(two);
}

}  // namespace
