// FMU state snapshots: their byte format, reuse, serialization, restoring,
// and the refusal of foreign, corrupted and truncated bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "fmu_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

using Bytes = std::vector<char>;

// These references double as indexes into the saved reals, which start at byte 8 after the stored
// length. kU = 1 therefore sits at 8 + 8 * 1 = 16.
constexpr fmi2ValueReference kTime = 0, kU = 1, kY = 2, kX = 3;
// Fills the last eight bytes of a snapshot, so it starts at the stored length minus 8: byte 64 of
// 72, 48 of 56, 52 of 60. The layouts of all three test models are checked against this one value.
constexpr int64_t kSignature = 0x49960734;

// Copies the value out instead of casting the pointer, because a field need not be aligned for its
// type: the states model has an eight-byte signature at offset 52. T has to be trivially copyable,
// and nothing here checks that the offset lies inside the block.
template <typename T>
T readAt(const void* bytes, size_t offset) {
    T value;
    memcpy(&value, static_cast<const char*>(bytes) + offset, sizeof value);
    return value;
}
// The type of the value decides how many bytes change: char{1} touches one byte, int64_t{0}
// touches eight. Callers spell the type out for that reason.
template <typename T>
void writeAt(void* bytes, size_t offset, T value) {
    memcpy(static_cast<char*>(bytes) + offset, &value, sizeof value);
}

// Helpers for the round trip between a live handle and plain bytes. They return values, so they
// check with EXPECT, since ASSERT needs a function returning void. After a failure they carry on
// and the test is marked as failed.
class Snapshots : public FmuTest {
protected:
    using FmuTest::FmuTest;

    // The serialized bytes of a snapshot, exactly as long as it reports.
    Bytes serialize(fmi2Component c, fmi2FMUstate s) {
        size_t size = 0;
        EXPECT_EQ(fmu.fmi2SerializedFMUstateSize(c, s, &size), fmi2OK);
        // Passing exactly the reported size makes this the tight case of the size check in the
        // serializer; one byte less is refused, as a later test shows with 71.
        Bytes bytes(size);
        EXPECT_EQ(fmu.fmi2SerializeFMUstate(c, s, bytes.data(), bytes.size()), fmi2OK);
        return bytes;
    }
    // Takes a temporary snapshot and releases it again, so the caller gets bytes that outlive the
    // handle and the count of live blocks ends where it began.
    Bytes snapshotBytes(fmi2Component c) {
        fmi2FMUstate s = nullptr;
        EXPECT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
        Bytes bytes = serialize(c, s);
        EXPECT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
        return bytes;
    }
    // The caller owns the returned handle and has to release it with fmi2FreeFMUstate. It is null
    // if the call failed without setting it.
    fmi2FMUstate deserialize(fmi2Component c, const Bytes& bytes) {
        fmi2FMUstate s = nullptr;
        EXPECT_EQ(fmu.fmi2DeSerializeFMUstate(c, bytes.data(), bytes.size(), &s), fmi2OK);
        return s;
    }
};

// Walks one handle through its whole life: first allocation, reuse in place, release, and a second
// release of the handle that is now null. The layout is 8 bytes of length, 7 reals of 8 bytes and
// 8 bytes of signature: 8 + 56 + 8 = 72.
TEST_F(Snapshots, TakenInOneBlockOfTheStoredLengthAndReused) {
    fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);  // getters are still refused here
    ASSERT_EQ(setReal(c, kU, 3.0), fmi2OK);
    log.clear();
    // Starts a fresh record of requests, so the instance's own allocations do not show up in the
    // check below.
    TestAlloc::reset();
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
    ASSERT_NE(s, nullptr);
    EXPECT_THAT(TestAlloc::requests(), ElementsAre(Pair(1u, 72u)));
    EXPECT_THAT(texts(),
                ElementsAre("fmi2GetFMUstate: in", "fmi2GetFMUstate: neededLength=72", "fmi2GetFMUstate: out"));
    EXPECT_EQ(readAt<int64_t>(s, 0), 72);
    // The reals are read straight from the block because the getters cannot be used in this state.
    // The 3.0 at index 1 is the input set above.
    double reals[7];
    memcpy(reals, static_cast<char*>(s) + 8, sizeof reals);
    EXPECT_THAT(reals, ElementsAre(0, 3.0, 0, 0, 0, 20.0, 1.0));
    EXPECT_EQ(readAt<int64_t>(s, 64), kSignature);
    size_t size = 0;
    ASSERT_EQ(fmu.fmi2SerializedFMUstateSize(c, s, &size), fmi2OK);
    EXPECT_EQ(size, 72u);

    const Bytes first = serialize(c, s);
    TestAlloc::reset();
    // A handle that is not null asks for reuse. It is a copy of s, so comparing the two afterwards
    // shows whether the block was replaced.
    fmi2FMUstate again = s;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &again), fmi2OK);
    EXPECT_EQ(again, s);
    EXPECT_EQ(TestAlloc::calls(), 0u) << "the earlier snapshot is reused";
    EXPECT_EQ(serialize(c, s), first) << "nothing changed in between";
    ASSERT_EQ(setReal(c, kU, 4.0), fmi2OK);
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &again), fmi2OK);
    // Reads through s although the snapshot was taken through again: both name the same block, and
    // the new input has to appear at byte 16.
    EXPECT_EQ(readAt<double>(s, 16), 4.0);

    log.clear();
    const size_t blocks = TestAlloc::liveBlocks();
    // Releasing also nulls the caller's handle, which is what makes the repeated call below a
    // harmless no-op instead of a double free.
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(TestAlloc::liveBlocks(), blocks - 1);
    // Clears the record of calls but not the count of live blocks, which is still compared with
    // the value taken earlier.
    TestAlloc::reset();
    EXPECT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK) << "no snapshot: nothing to release";
    EXPECT_EQ(TestAlloc::liveBlocks(), blocks - 1);
    EXPECT_THAT(texts(), IsEmpty());
}

// Saves one set of values, overwrites all of them, then restores. The saved and later values
// differ in time, input and state (1.5, 3, 25 against 2.5, 4, 30), so a field that was not
// restored would be noticed.
TEST_F(Snapshots, RestoringBringsBackTimeInputAndState) {
    fmi2Component c = initialized(fmi2ModelExchange, fmi2True);
    ASSERT_EQ(fmu.fmi2EnterContinuousTimeMode(c), fmi2OK);
    const double x1 = 25.0, x2 = 30.0;
    ASSERT_EQ(fmu.fmi2SetTime(c, 1.5), fmi2OK);
    ASSERT_EQ(fmu.fmi2SetContinuousStates(c, &x1, 1), fmi2OK);
    ASSERT_EQ(setReal(c, kU, 3.0), fmi2OK);
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);  // the output is saved stale, as it stands

    ASSERT_EQ(fmu.fmi2SetTime(c, 2.5), fmi2OK);
    ASSERT_EQ(fmu.fmi2SetContinuousStates(c, &x2, 1), fmi2OK);
    ASSERT_EQ(setReal(c, kU, 4.0), fmi2OK);
    // Reading the output evaluates the model and leaves nothing pending. The restore must itself
    // ask for a new evaluation, or the read of kY below would return the stale output stored in
    // the block.
    ASSERT_EQ(getReal(c, kY), 30.0);  // clean from here on
    log.clear();
    ASSERT_EQ(fmu.fmi2SetFMUstate(c, s), fmi2OK);
    char in[64];
    // The log line contains the address of the handle, so the expected text is built at run time.
    // The prefix takes 21 characters, which leaves ample room in 64 for a printed pointer.
    snprintf(in, sizeof in, "fmi2SetFMUstate: in  %p", s);
    EXPECT_THAT(texts(), ElementsAre(in, "fmi2SetFMUstate: length=72  expectedLenght=72", "fmi2SetFMUstate: out"));
    log.clear();
    EXPECT_THAT(getReals(c, {kTime, kU, kX}), ElementsAre(1.5, 3.0, 25.0));
    EXPECT_EQ(getReal(c, kY), 25.0) << "the outputs are evaluated again from the restored state";
    double derivative = 0.0;
    ASSERT_EQ(fmu.fmi2GetDerivatives(c, &derivative, 1), fmi2OK);
    EXPECT_EQ(derivative, 3.0) << "for the restored input, not the one before the restore";
    // The call is accepted in Continuous-Time Mode, so success here shows that the restore kept
    // the instance in its mode.
    EXPECT_EQ(fmu.fmi2SetContinuousStates(c, &x2, 1), fmi2OK) << "still in Continuous-Time Mode";
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
}

// Separates the stored length from the size the caller passes. A snapshot of 72 bytes in a buffer
// of 100 keeps 72 as its length, while the block made from it has 100 bytes.
TEST_F(Snapshots, SerializedBytesComeBackInALargerBlock) {
    fmi2Component c = initialized();
    ASSERT_EQ(setReal(c, kU, 3.0), fmi2OK);
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
    // The filler makes any stray write visible, both after the refused call and in the 28 bytes
    // behind the 72 copied ones.
    Bytes bytes(100, '\x5a');
    // 71 is one byte less than the snapshot needs. The call has to refuse as a whole and not copy
    // the part that would fit.
    EXPECT_EQ(fmu.fmi2SerializeFMUstate(c, s, bytes.data(), 71), fmi2Error);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "fmi2SerializedFMUstate: the  FMUState size is larger than the given size.");
    EXPECT_EQ(lines[0].status, fmi2Error);
    EXPECT_EQ(lines[0].category, "logError");
    EXPECT_EQ(bytes, Bytes(100, '\x5a')) << "nothing copied";

    ASSERT_EQ(fmu.fmi2SerializeFMUstate(c, s, bytes.data(), bytes.size()), fmi2OK);
    EXPECT_EQ(memcmp(bytes.data(), s, 72), 0);
    EXPECT_EQ(Bytes(bytes.begin() + 72, bytes.end()), Bytes(28, '\x5a')) << "bytes past the snapshot untouched";
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);

    // Gives the input a value other than the saved 3, so that the restore further down has
    // something to undo.
    ASSERT_EQ(setReal(c, kU, 9.0), fmi2OK) << "the refusal left the state alone";
    TestAlloc::reset();
    fmi2FMUstate d = deserialize(c, bytes);
    EXPECT_THAT(TestAlloc::requests(), ElementsAre(Pair(1u, 100u))) << "sized by the caller's size";
    size_t size = 0;
    ASSERT_EQ(fmu.fmi2SerializedFMUstateSize(c, d, &size), fmi2OK);
    // The size is taken from the length stored in the first eight bytes, not from the 100 bytes
    // allocated, so serializing again would give 72.
    EXPECT_EQ(size, 72u);
    ASSERT_EQ(fmu.fmi2SetFMUstate(c, d), fmi2OK);
    EXPECT_EQ(getReal(c, kU), 3.0);
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &d), fmi2OK);
}

// The signature covers no values: a change to the reals passes the checks and is restored as it
// stands. Only the length and the signature are guarded.
TEST_F(Snapshots, AlteredVectorsAreRestoredAsAltered) {
    fmi2Component c = initialized();
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
    writeAt(s, 8 + 8 * kU, 42.0);
    ASSERT_EQ(fmu.fmi2SetFMUstate(c, s), fmi2OK);
    EXPECT_EQ(getReal(c, kU), 42.0);
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
}

// One refused call, given the valid 72 bytes of a snapshot whose input is 3.
struct BadInput {
    // Becomes the last part of the test name, so it has to be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // Receives the library and the instance as arguments because the table is built before any
    // fixture exists. It returns the status of the refused call.
    std::function<fmi2Status(Fmi2Library&, fmi2Component, const Bytes&)> call;
    const char* text;
    // Does not follow from the status, which is fmi2Error in all cases: the signature messages and
    // the length message of a restore use logFmiCall, the others logError.
    const char* category;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it, the parameter would be dumped as raw bytes.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }
std::string badInputName(const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; }

// Bytes of exactly `size` in their own heap block, so the sanitizers see any
// read past them.
Bytes withLength(const Bytes& valid, int64_t stored, size_t size = 72) {
    // Copies no more than valid holds; a larger size would be padded with zeros by the resize.
    // withLength(v, 72, 40) gives 40 bytes that still claim to be 72 long, which is how a
    // truncated snapshot looks.
    Bytes bytes(valid.begin(), valid.begin() + static_cast<long>(std::min(size, valid.size())));
    bytes.resize(size);
    // A buffer shorter than eight bytes has no room for the length field, so it is left out there
    // instead of being written past the end.
    if (size >= 8) writeAt(bytes.data(), 0, stored);
    bytes.shrink_to_fit();
    return bytes;
}

// Deserializes, alters one field in the block, makes the call and releases.
template <typename T>
fmi2Status onAlteredHandle(Fmi2Library& f, fmi2Component c, const Bytes& valid, size_t offset, T value,
                           const std::function<fmi2Status(fmi2FMUstate)>& call) {
    fmi2FMUstate s = nullptr;
    // The callers expect fmi2Error, so returning fmi2OK turns a failed setup into a failed test
    // and keeps it from passing as the refusal under test.
    if (f.fmi2DeSerializeFMUstate(c, valid.data(), valid.size(), &s) != fmi2OK) return fmi2OK;
    writeAt(s, offset, value);
    const fmi2Status status = call(s);
    // Releasing has to work on the altered block too. The parameterized test compares the live
    // blocks before and after and would report a leak.
    f.fmi2FreeFMUstate(c, &s);
    return status;
}

// A deserialization that must fail before allocating and leave *FMUstate alone.
fmi2Status deserializeRefused(Fmi2Library& f, fmi2Component c, const Bytes& bytes) {
    // The variable's own address serves as a recognizable value that is not null. A null start
    // could not show whether the call had cleared the handle.
    fmi2FMUstate s = &s;
    const size_t before = TestAlloc::calls();
    // Empty input goes in as a null pointer with size 0. It has to be refused for its size, not by
    // the null pointer check, which would log another text and move the instance to StateError.
    const fmi2Status status = f.fmi2DeSerializeFMUstate(c, bytes.empty() ? nullptr : bytes.data(), bytes.size(), &s);
    EXPECT_EQ(TestAlloc::calls(), before) << "nothing allocated";
    EXPECT_EQ(s, &s) << "the handle is left as it was";
    return status;
}

// Refusals that compare the stored length with the size passed in: 80 in a buffer of 72, or 72 in
// a buffer of 40.
const char kTooLargeForSize[] =
    "fmi2DeSerializeFMUstate: the length of data to be deserialized is larger with the given size.";
const char kBelowSmallest[] =
    "fmi2DeSerializeFMUstate: the length of data to be deserialized is smaller than the smallest FMUState.";
// Concerns the size argument, whereas the text above concerns the length stored in the bytes. The
// length and the signature alone take 16 bytes, so 15 is one short in both cases.
const char kSizeBelowSmallest[] = "fmi2DeSerializeFMUstate: the given size is smaller than the smallest FMUState.";

// The lengths probe the edges of the comparisons. INT64_MAX has to be refused as too large without
// overflowing on the way. INT64_MIN has to be refused as too small, so the length must be compared
// as signed: read as unsigned it would be huge and give the other message.
const BadInput kBadInputs[] = {
    {"DeserializeStoredLengthBeyondTheSize",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, 80)); },
     kTooLargeForSize, "logError"},
    {"DeserializeTruncatedBytes",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, 72, 40)); },
     kTooLargeForSize, "logError"},
    {"DeserializeTheLargestStoredLength",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, INT64_MAX)); },
     kTooLargeForSize, "logError"},
    {"DeserializeAlteredSignature",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         Bytes bytes = v;
         // Flips one bit in the middle of the signature at bytes 64 to 71. The signature constant
         // fits in 32 bits, so on a little-endian machine this bit lies in the zero upper half,
         // and a check of the lower four bytes alone would miss it.
         bytes[68] ^= 1;
         return deserializeRefused(f, c, bytes);
     },
     "fmi2DeSerializeFMUstate: The data to be deserialized does not have the expected signature, data may be "
     "corrupted.",
     "logFmiCall"},
    {"DeserializeFifteenBytes",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, 15, 15)); },
     kSizeBelowSmallest, "logError"},
    {"DeserializeNoBytes",
     [](Fmi2Library& f, fmi2Component c, const Bytes&) { return deserializeRefused(f, c, Bytes()); },
     kSizeBelowSmallest, "logError"},
    {"DeserializeStoredLengthBelowTheSmallest",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, 15)); },
     kBelowSmallest, "logError"},
    {"DeserializeStoredLengthZero",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, 0)); },
     kBelowSmallest, "logError"},
    {"DeserializeNegativeStoredLength",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) { return deserializeRefused(f, c, withLength(v, INT64_MIN)); },
     kBelowSmallest, "logError"},
    {"RestoreAlteredSignature",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         // Byte 71 is the last one of the signature, so this fails if the comparison stops short
         // of the full eight bytes.
         return onAlteredHandle(f, c, v, 71, char{1}, [&](fmi2FMUstate s) { return f.fmi2SetFMUstate(c, s); });
     },
     "fmi2SetFMUstate: The given FMUState does not have the same signature, data may be corrupted.", "logFmiCall"},
    {"RestoreStoredLengthZero",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         // The signature is still intact here, so the refusal can come only from the length, which
         // has to equal the 72 bytes this instance needs.
         return onAlteredHandle(f, c, v, 0, int64_t{0}, [&](fmi2FMUstate s) { return f.fmi2SetFMUstate(c, s); });
     },
     "fmi2SetFMUstate: The given FMUState data length is not compatible with the FMU.", "logFmiCall"},
    {"SizeOfAlteredSignature",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         return onAlteredHandle(f, c, v, 64, int64_t{0}, [&](fmi2FMUstate s) {
             // An arbitrary value that is neither 0 nor 72, so any write to the result would show.
             size_t size = 5;
             const fmi2Status status = f.fmi2SerializedFMUstateSize(c, s, &size);
             EXPECT_EQ(size, 5u) << "size left alone";
             return status;
         });
     },
     "fmi2SerializedFMUstateSize: The given FMUState does not have the same signature, data may be corrupted.",
     "logFmiCall"},
    {"SizeOfStoredLengthZero",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         return onAlteredHandle(f, c, v, 0, int64_t{0}, [&](fmi2FMUstate s) {
             size_t size = 5;
             const fmi2Status status = f.fmi2SerializedFMUstateSize(c, s, &size);
             EXPECT_EQ(size, 5u) << "size left alone";
             return status;
         });
     },
     "fmi2SerializedFMUstateSize: The given FMUState length is smaller than the smallest FMUState.", "logError"},
    {"SerializeAlteredSignature",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         return onAlteredHandle(f, c, v, 66, char{7}, [&](fmi2FMUstate s) {
             // The buffer is larger than the snapshot, so lack of room cannot be the reason for
             // the refusal.
             Bytes out(100, '\x5a');
             const fmi2Status status = f.fmi2SerializeFMUstate(c, s, out.data(), out.size());
             EXPECT_EQ(out, Bytes(100, '\x5a')) << "nothing copied";
             return status;
         });
     },
     "fmi2SerializedFMUstate: The given FMUState does not have the same signature, data may be corrupted.",
     "logFmiCall"},
    {"SerializeStoredLengthBelowTheSmallest",
     [](Fmi2Library& f, fmi2Component c, const Bytes& v) {
         // A negative length must be caught as too small. Read as unsigned it would exceed the 100
         // bytes offered and be reported as a lack of room instead.
         return onAlteredHandle(f, c, v, 0, int64_t{-8}, [&](fmi2FMUstate s) {
             Bytes out(100, '\x5a');
             const fmi2Status status = f.fmi2SerializeFMUstate(c, s, out.data(), out.size());
             EXPECT_EQ(out, Bytes(100, '\x5a')) << "nothing copied";
             return status;
         });
     },
     "fmi2SerializedFMUstate: The given FMUState length is smaller than the smallest FMUState.", "logError"},
};

class SnapshotRefusal : public Snapshots, public ::testing::WithParamInterface<BadInput> {};

// Runs each row of the table against a working instance and then checks that nothing remains of
// the call: one log line, the same number of live blocks, the old input and a usable instance.
TEST_P(SnapshotRefusal, WritesOneUnfilteredErrorAndChangesNothing) {
    const BadInput& b = GetParam();
    fmi2Component c = initialized(fmi2CoSimulation, fmi2False);  // only unfiltered lines appear
    ASSERT_EQ(setReal(c, kU, 3.0), fmi2OK);
    const Bytes valid = snapshotBytes(c);
    ASSERT_EQ(valid.size(), 72u);
    // The snapshot holds 3 and the instance now holds 4, so the read of kU after the call would
    // reveal a partial or complete restore.
    ASSERT_EQ(setReal(c, kU, 4.0), fmi2OK);
    const size_t blocks = TestAlloc::liveBlocks();
    log.clear();
    EXPECT_EQ(b.call(fmu, c, valid), fmi2Error);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, b.text);
    EXPECT_EQ(lines[0].status, fmi2Error);
    EXPECT_EQ(lines[0].category, b.category);
    EXPECT_EQ(TestAlloc::liveBlocks(), blocks);
    EXPECT_EQ(getReal(c, kU), 4.0) << "nothing restored";
    // In StateError this setter would be refused, so its success shows that bad snapshot data does
    // not cost the caller the instance, unlike a null pointer argument.
    EXPECT_EQ(setReal(c, kU, 5.0), fmi2OK) << "not moved to StateError";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SnapshotRefusal, ::testing::ValuesIn(kBadInputs), badInputName);

// The variables model: 3 reals, 2 integers and 2 booleans make 56 bytes.
TEST_F(Snapshots, OtherVectorLengthsAreRefusedByLengthAndResizeAReusedHandle) {
    Fmi2Library& other = loadedLibrary(TEST_VARIABLES_SO);
    fmi2Component o =
        other.fmi2Instantiate("other", fmi2CoSimulation, "{test-variables}", "", &callbacks, fmi2False, fmi2False);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(other.fmi2EnterInitializationMode(o), fmi2OK);
    // References 0 and 1 are used for integers and booleans alike, since each type is numbered on
    // its own.
    const fmi2ValueReference vr[] = {0, 1};
    const fmi2Integer ints[] = {-5, 6};
    // The 2 is deliberately neither fmi2True nor fmi2False: the snapshot must keep the raw value
    // and not normalize it to 1.
    const fmi2Boolean bools[] = {fmi2True, 2};
    ASSERT_EQ(other.fmi2SetInteger(o, vr, 2, ints), fmi2OK);
    ASSERT_EQ(other.fmi2SetBoolean(o, vr, 2, bools), fmi2OK);
    fmi2FMUstate small = nullptr;
    ASSERT_EQ(other.fmi2GetFMUstate(o, &small), fmi2OK);
    size_t size = 0;
    ASSERT_EQ(other.fmi2SerializedFMUstateSize(o, small, &size), fmi2OK);
    EXPECT_EQ(size, 56u);
    // The fields follow each other without gaps: 24 bytes of reals from 8, integers at 32 and 36,
    // booleans at 40 and 44, signature at 48, which ends at 56.
    EXPECT_EQ(readAt<int32_t>(small, 8 + 24), -5);
    EXPECT_EQ(readAt<int32_t>(small, 8 + 24 + 12), 2) << "booleans as stored";
    EXPECT_EQ(readAt<int64_t>(small, 48), kSignature);

    fmi2Component c = instantiate(fmi2CoSimulation, fmi2True);
    ASSERT_EQ(setReal(c, kU, 3.0), fmi2OK);
    log.clear();
    EXPECT_EQ(fmu.fmi2SetFMUstate(c, small), fmi2Error);
    EXPECT_THAT(
        texts(),
        ElementsAre(::testing::StartsWith("fmi2SetFMUstate: in  "), "fmi2SetFMUstate: length=56  expectedLenght=72",
                    "fmi2SetFMUstate: The given FMUState data length is not compatible with the FMU."));
    // Index 2 is the refusal itself; the two lines before it are trace output, present because
    // this instance was created with logging on.
    EXPECT_EQ(log.lines()[2].status, fmi2Error);
    EXPECT_EQ(log.lines()[2].category, "logFmiCall");
    EXPECT_EQ(setReal(c, kU, 4.0), fmi2OK) << "not moved to StateError";

    // Too short for this instance: released and replaced.
    TestAlloc::reset();
    const size_t blocks = TestAlloc::liveBlocks();
    // After the next call small points to a released block and must not be used again; handle
    // carries the ownership from here on.
    fmi2FMUstate handle = small;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &handle), fmi2OK);
    EXPECT_THAT(TestAlloc::requests(), ElementsAre(Pair(1u, 72u)));
    // One block released and one allocated leave the count as it was. The released one came from
    // the other library, and it still has to count as a valid free.
    EXPECT_EQ(TestAlloc::liveBlocks(), blocks);
    EXPECT_EQ(TestAlloc::badFrees(), 0u);

    // Long enough for the other: reused, its stored length shrinks, the tail stays.
    const Bytes before(static_cast<char*>(handle), static_cast<char*>(handle) + 72);
    TestAlloc::reset();
    ASSERT_EQ(other.fmi2GetFMUstate(o, &handle), fmi2OK);
    EXPECT_EQ(TestAlloc::calls(), 0u);
    // The stored length is also what decides whether a block can be reused, so this 72-byte block
    // now counts as one of 56 and would be replaced if the larger model asked for it again.
    EXPECT_EQ(readAt<int64_t>(handle, 0), 56);
    EXPECT_EQ(readAt<int64_t>(handle, 48), kSignature);
    EXPECT_EQ(Bytes(static_cast<char*>(handle) + 56, static_cast<char*>(handle) + 72),
              Bytes(before.begin() + 56, before.end()));

    const fmi2Integer zeros[] = {0, 0};
    fmi2Integer restored[2] = {};
    ASSERT_EQ(other.fmi2SetInteger(o, vr, 2, zeros), fmi2OK);
    // This read settles the evaluation that the setter made pending. The restored counter of 6
    // then reads as 7 because of the one evaluation the restore requests.
    ASSERT_EQ(other.fmi2GetInteger(o, vr, 2, restored), fmi2OK);
    ASSERT_EQ(other.fmi2SetFMUstate(o, handle), fmi2OK);
    ASSERT_EQ(other.fmi2GetInteger(o, vr, 2, restored), fmi2OK);
    EXPECT_THAT(restored, ElementsAre(-5, 7)) << "the restored counter, plus the evaluation the restore asks for";
    ASSERT_EQ(other.fmi2FreeFMUstate(o, &handle), fmi2OK);
    // The instance was created directly through its library and not through the fixture's helper,
    // so the test releases it itself.
    other.fmi2FreeInstance(o);
}

// The states model: 5 reals and 1 integer put the signature at offset 52.
TEST_F(Snapshots, UnalignedFieldsRoundTrip) {
    Fmi2Library& states = loadedLibrary(TEST_STATES_SO);
    fmi2Component o =
        states.fmi2Instantiate("states", fmi2ModelExchange, "{test-states}", "", &callbacks, fmi2False, fmi2False);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(states.fmi2EnterInitializationMode(o), fmi2OK);
    ASSERT_EQ(states.fmi2ExitInitializationMode(o), fmi2OK);
    ASSERT_EQ(states.fmi2EnterContinuousTimeMode(o), fmi2OK);
    const double x[] = {1.0, 2.0};
    ASSERT_EQ(states.fmi2SetContinuousStates(o, x, 2), fmi2OK);
    const fmi2ValueReference counter = 0;
    fmi2Integer evaluated = 0;
    // Reading the counter settles any pending evaluation, so the value read here is the one the
    // snapshot has to contain.
    ASSERT_EQ(states.fmi2GetInteger(o, &counter, 1, &evaluated), fmi2OK);
    TestAlloc::reset();
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(states.fmi2GetFMUstate(o, &s), fmi2OK);
    // 8 bytes of length, 40 of reals, 4 for the integer and 8 of signature make 60, with no
    // padding to align the signature.
    EXPECT_THAT(TestAlloc::requests(), ElementsAre(Pair(1u, 60u)));
    EXPECT_EQ(readAt<int32_t>(s, 48), evaluated);
    EXPECT_EQ(readAt<int64_t>(s, 52), kSignature);

    Bytes bytes(60);
    ASSERT_EQ(states.fmi2SerializeFMUstate(o, s, bytes.data(), bytes.size()), fmi2OK);
    // The original handle goes before the restore, so the state can come back only from the
    // serialized bytes.
    ASSERT_EQ(states.fmi2FreeFMUstate(o, &s), fmi2OK);
    const double moved[] = {-3.0, -4.0};
    ASSERT_EQ(states.fmi2SetContinuousStates(o, moved, 2), fmi2OK);
    fmi2FMUstate d = nullptr;
    ASSERT_EQ(states.fmi2DeSerializeFMUstate(o, bytes.data(), bytes.size(), &d), fmi2OK);
    ASSERT_EQ(states.fmi2SetFMUstate(o, d), fmi2OK);
    double back[2] = {};
    ASSERT_EQ(states.fmi2GetContinuousStates(o, back, 2), fmi2OK);
    EXPECT_THAT(back, ElementsAre(1.0, 2.0));
    ASSERT_EQ(states.fmi2FreeFMUstate(o, &d), fmi2OK);
    states.fmi2FreeInstance(o);
}

// Checks that a failed allocation gives fmi2Error and a null handle, without a log line and
// without moving the instance to StateError.
TEST_F(Snapshots, FailedAllocationsLeaveNoHandle) {
    fmi2Component c = initialized(fmi2CoSimulation, fmi2False);
    const Bytes valid = snapshotBytes(c);
    log.clear();
    // The argument 0 makes the next allocation fail and lets later ones through, which is why the
    // deserialization below succeeds.
    TestAlloc::reset(0);
    fmi2FMUstate s = nullptr;
    EXPECT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2Error);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(fmu.fmi2DeSerializeFMUstate(c, valid.data(), valid.size(), &s), fmi2OK) << "only the first one failed";
    // A too-short earlier snapshot is released before the allocation fails.
    writeAt(s, 0, int64_t{16});
    const size_t blocks = TestAlloc::liveBlocks();
    TestAlloc::reset(0);
    EXPECT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2Error);
    // The old block is already gone at this point. A handle left unchanged would dangle and lead
    // to a double free when the caller releases it.
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(TestAlloc::liveBlocks(), blocks - 1);
    TestAlloc::reset(0);
    EXPECT_EQ(fmu.fmi2DeSerializeFMUstate(c, valid.data(), valid.size(), &s), fmi2Error);
    EXPECT_EQ(s, nullptr);
    EXPECT_THAT(texts(), IsEmpty());
    EXPECT_EQ(setReal(c, kU, 1.0), fmi2OK) << "not moved to StateError";
}

// Without an instance there is no logger to report to, so the status is the only sign of the
// refusal. Handles must stay as they were: none remains null and s remains valid.
TEST_F(Snapshots, ANullInstanceIsRefusedSilently) {
    fmi2Component c = initialized();
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
    Bytes bytes(72);
    size_t size = 0;
    fmi2FMUstate none = nullptr;
    EXPECT_EQ(fmu.fmi2GetFMUstate(nullptr, &none), fmi2Error);
    EXPECT_EQ(fmu.fmi2SetFMUstate(nullptr, s), fmi2Error);
    EXPECT_EQ(fmu.fmi2SerializedFMUstateSize(nullptr, s, &size), fmi2Error);
    EXPECT_EQ(fmu.fmi2SerializeFMUstate(nullptr, s, bytes.data(), bytes.size()), fmi2Error);
    EXPECT_EQ(fmu.fmi2DeSerializeFMUstate(nullptr, bytes.data(), bytes.size(), &none), fmi2Error);
    EXPECT_EQ(fmu.fmi2FreeFMUstate(nullptr, &s), fmi2Error);
    EXPECT_NE(s, nullptr) << "not released";
    EXPECT_EQ(none, nullptr);
    EXPECT_THAT(texts(), IsEmpty());
    // The refused release left the block alive, so it is released here through the instance that
    // owns it.
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
}

// A NULL pointer argument fails the pointer check (message, StateError) instead
// of being dereferenced; the instance then leaves StateError through a reset.
TEST_F(Snapshots, NullPointerArgumentsFailThePointerCheck) {
    fmi2Component c = initialized();
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(fmu.fmi2GetFMUstate(c, &s), fmi2OK);
    Bytes bytes(72);
    size_t size = 0;
    struct Case {
        std::function<fmi2Status()> call;
        // Compared with the whole log line, so the spelling has to match the library's text letter
        // for letter.
        const char* text;
    };
    // The lambdas capture the locals by reference, so they use the current c, s, size and bytes
    // when called and must not outlive this test.
    const Case cases[] = {
        {[&] { return fmu.fmi2GetFMUstate(c, nullptr); },
         "fmi2GetFMUstate: Input pointer argument FMUstate is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2SetFMUstate(c, nullptr); },
         "fmi2SetFMUstate: Input pointer argument FMUstate is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2FreeFMUstate(c, nullptr); },
         "fmi2FreeFMUstate: Input pointer argument FMUstate is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2SerializedFMUstateSize(c, nullptr, &size); },
         "fmi2SerializedFMUstateSize: Input pointer argument FMUstate is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2SerializedFMUstateSize(c, s, nullptr); },
         "fmi2SerializedFMUstateSize: Input pointer argument size is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2SerializeFMUstate(c, nullptr, bytes.data(), bytes.size()); },
         "fmi2SerializeFMUstate: Input pointer argument FMUstate is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2SerializeFMUstate(c, s, nullptr, bytes.size()); },
         "fmi2SerializeFMUstate: Input pointer argument serializedState is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2DeSerializeFMUstate(c, nullptr, bytes.size(), &s); },
         "fmi2DeSerializeFMUstate: Input pointer argument serializedState is NULL. Mocing to Error state."},
        {[&] { return fmu.fmi2DeSerializeFMUstate(c, bytes.data(), bytes.size(), nullptr); },
         "fmi2DeSerializeFMUstate: Input pointer argument FMUstate is NULL. Mocing to Error state."},
    };
    for (const Case& k : cases) {
        // Drops what the refused setter and the reset of the previous round may have logged, since
        // exactly one line is expected from the call.
        log.clear();
        EXPECT_EQ(k.call(), fmi2Error) << k.text;
        EXPECT_THAT(texts(), ElementsAre(k.text));
        EXPECT_EQ(setReal(c, kU, 1.0), fmi2Error) << "StateError after: " << k.text;
        // StateError persists until a reset. Without this, the next case would start in StateError
        // and its result would say nothing about its own argument.
        ASSERT_EQ(fmu.fmi2Reset(c), fmi2OK);
    }
    // The snapshot survived all the refused calls and resets, and it is still valid to release.
    ASSERT_EQ(fmu.fmi2FreeFMUstate(c, &s), fmi2OK);
}

}  // namespace
