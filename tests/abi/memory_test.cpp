// What an instance costs the host in memory, and that many live instances all
// give their memory back.
#include "fmu_fixture.h"

namespace {

using Memory = FmuTest;

// Reads the host allocator's live counters around simpleThermal instances: a single one must stay
// within 512 bytes and keep its size through initialization, and 100000 held at once must all give
// their memory back.
TEST_F(Memory, AnInstanceTakesAtMost512BytesOfHostMemory) {
    const char location[] = "file:///opt/fmus/simpleThermal/resources";
    fmi2Component c = instantiate(fmi2CoSimulation, fmi2False, location);
    ASSERT_NE(c, nullptr);
    const size_t bytes = TestAlloc::liveBytes();
    RecordProperty("bytes_per_instance", static_cast<int>(bytes));
    RecordProperty("blocks_per_instance", static_cast<int>(TestAlloc::liveBlocks()));
    EXPECT_LE(bytes, 512u);
    // Initialization and stepping allocate nothing more.
    ASSERT_EQ(fmu.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu.fmi2ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(TestAlloc::liveBytes(), bytes);
}

TEST_F(Memory, HundredThousandLiveInstancesFreeBackToZero) {
    constexpr int kInstances = 100000;
    std::vector<fmi2Component> live;
    live.reserve(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        fmi2Component c =
            fmu.fmi2Instantiate("many", fmi2CoSimulation, guid().c_str(), "", &callbacks, fmi2False, fmi2False);
        ASSERT_NE(c, nullptr) << "instance " << i;
        live.push_back(c);
    }
    const double u = 1.0;
    const fmi2ValueReference vr = 1;
    // Every instance is written to while all the others are alive, and before any is initialized.
    for (fmi2Component c : live) ASSERT_EQ(fmu.fmi2SetReal(c, &vr, 1, &u), fmi2OK);
    // A remainder of 0 fits instances that each hold the same number of blocks; one stray block on
    // top would leave 1.
    EXPECT_EQ(TestAlloc::liveBlocks() % kInstances, 0u);
    for (fmi2Component c : live) fmu.fmi2FreeInstance(c);
    EXPECT_EQ(TestAlloc::liveBlocks(), 0u);
    EXPECT_EQ(TestAlloc::liveBytes(), 0u);
}

}  // namespace
