// piController through the FMI 3.0 face: a co-simulation and a Model
// Exchange run that take both limits give the 2.0 face's numbers, bit for
// bit; in Model Exchange its event indicators are the model's, read through
// the same calls.
#include "fmu3_fixture.h"
#include "fmu_fixture.h"
#include "model/piController/piController_guid.h"

namespace {

// References 0 to 4 name the same reals in both faces, so the 2.0 helpers pass these constants on
// unchanged; 0, written out in row2 and row3, is the time.
constexpr fmi3ValueReference kSetpoint = 1, kTemperature = 2, kHeatFlow = 3, kIntegral = 4;
// FMI 2.0 counts references per type, so integer 0 stands beside real 0. FMI 3.0 numbers variables
// of different types in one sequence, hence the separate constant below.
constexpr fmi2ValueReference kLimit2 = 0;   // the integer vector's first
constexpr fmi3ValueReference kLimit3 = 12;  // after the twelve reals
constexpr double kH = 0.05;
// 260 steps of 0.05 s make 13 s. The last input change comes at k = 240, when the temperature is
// back at 15, so twenty more steps run on constant inputs.
constexpr int kSteps = 260;

// Inputs from exact arithmetic alone: the setpoint steps up at 1 s and down
// at 6 s while the temperature ramps up to 25 and back to 15.
double setpoint(int k) { return k < 20 ? 20.0 : (k < 120 ? 25.0 : 15.0); }
// The slope 0.0625 is 1/16, so each value is an exact double: k = 80 gives 20 + 5 = 25 and k = 240
// gives 25 - 10 = 15. No rounding enters through the inputs.
double temperature(int k) { return k <= 80 ? 20.0 + 0.0625 * k : (k <= 240 ? 25.0 - 0.0625 * (k - 80) : 15.0); }

struct Row {
    // The three doubles must stay adjacent and in this order: row2 and row3 fill them with one
    // call through &time, in the order of their reference lists.
    double time, heatFlow, integral;
    int limit;
    // Plain == without a tolerance is what makes the comparison of the two faces exact; a NaN in a
    // row would make it unequal even to itself.
    bool operator==(const Row& o) const {
        return time == o.time && heatFlow == o.heatFlow && integral == o.integral && limit == o.limit;
    }
};
// GoogleTest finds this by argument-dependent lookup and prints readable rows when two runs
// differ.
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{t " << r.time << ", heatFlow " << r.heatFlow << ", integral " << r.integral << ", limit " << r.limit
        << "}";
}

// Guards the comparisons against passing for nothing: a run that never met a limit fails here, and
// so does an empty one, which would otherwise equal another empty run.
bool takesBothLimits(const std::vector<Row>& rows) {
    bool upper = false, lower = false;
    for (const Row& r : rows) {
        upper = upper || r.limit == 1;
        lower = lower || r.limit == -1;
    }
    return upper && lower;
}

// A sign change of an indicator over the last step.
bool crossed(const double (&before)[2], const double (&after)[2]) {
    // Zero counts with the negative side: from 0 to 0.5 is a crossing, from 0 to -0.5 is not.
    for (int i = 0; i < 2; ++i) {
        if ((before[i] > 0) != (after[i] > 0)) return true;
    }
    return false;
}

class PiController3 : public Fmu3Test {
protected:
    PiController3() : Fmu3Test(PICONTROLLER3_SO, false, PICONTROLLER_GUID) {}

    Fmi2Library& fmu2 = loadedLibrary(PICONTROLLER_SO);
    // The recorder and the callbacks are members because 2.0 instances are handed their addresses
    // and must find them alive until they are freed.
    LogRecorder log2;
    fmi2CallbackFunctions callbacks2 = makeCallbacks(&log2);

    Row row2(fmi2Component c) {
        const fmi2ValueReference vrs[] = {0, kHeatFlow, kIntegral};
        Row r{};
        EXPECT_EQ(fmu2.fmi2GetReal(c, vrs, 3, &r.time), fmi2OK);
        EXPECT_EQ(fmu2.fmi2GetInteger(c, &kLimit2, 1, &r.limit), fmi2OK);
        return r;
    }
    Row row3(fmi3Instance c) {
        const fmi3ValueReference vrs[] = {0, kHeatFlow, kIntegral};
        Row r{};
        EXPECT_EQ(fmu.fmi3GetFloat64(c, vrs, 3, &r.time, 3), fmi3OK);
        // Starts at 9, which is neither limit, so a call that wrote nothing could not pass for a
        // limit reached.
        fmi3Int32 limit = 9;
        EXPECT_EQ(fmu.fmi3GetInt32(c, &kLimit3, 1, &limit, 1), fmi3OK);
        r.limit = limit;
        return r;
    }
    void inputs2(fmi2Component c, int k) {
        const fmi2ValueReference vrs[] = {kSetpoint, kTemperature};
        const double values[] = {setpoint(k), temperature(k)};
        EXPECT_EQ(fmu2.fmi2SetReal(c, vrs, 2, values), fmi2OK);
    }
    void inputs3(fmi3Instance c, int k) {
        const fmi3ValueReference vrs[] = {kSetpoint, kTemperature};
        const double values[] = {setpoint(k), temperature(k)};
        EXPECT_EQ(fmu.fmi3SetFloat64(c, vrs, 2, values, 2), fmi3OK);
    }
    // Leaves a co-simulation instance ready to step and a Model Exchange instance in Event Mode.
    // The caller frees it. ASSERT macros return void and cannot be used here, so a failed
    // instantiation is reported and handed on as nullptr.
    fmi2Component instantiate2(fmi2Type type) {
        fmi2Component c = fmu2.fmi2Instantiate("inst", type, PICONTROLLER_GUID, "", &callbacks2, fmi2False, fmi2False);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        EXPECT_EQ(fmu2.fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmu2.fmi2EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu2.fmi2ExitInitializationMode(c), fmi2OK);
        return c;
    }
    fmi3Instance instantiate3(fmi3test::Interface interface) {
        fmi3Instance c = instantiate(interface, false);
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        EXPECT_EQ(enterInitialization(c), fmi3OK);
        EXPECT_EQ(fmu.fmi3ExitInitializationMode(c), fmi3OK);
        return c;
    }

    std::vector<Row> cosimulation2() {
        std::vector<Row> rows;
        fmi2Component c = instantiate2(fmi2CoSimulation);
        // A null instance skips the loop and yields no rows, which takesBothLimits or the
        // comparison then reports.
        for (int k = 0; c != nullptr && k < kSteps; ++k) {
            inputs2(c, k);
            // The time is k * kH and not a running sum, in both faces alike, so that they receive
            // identical doubles.
            EXPECT_EQ(fmu2.fmi2DoStep(c, k * kH, kH, fmi2True), fmi2OK);
            // Taken after the step, so the row shows the end of the interval that began with the
            // inputs of k.
            rows.push_back(row2(c));
        }
        if (c != nullptr) fmu2.fmi2FreeInstance(c);
        return rows;
    }
    std::vector<Row> cosimulation3() {
        std::vector<Row> rows;
        fmi3Instance c = instantiate3(fmi3test::Interface::CoSimulation);
        for (int k = 0; c != nullptr && k < kSteps; ++k) {
            inputs3(c, k);
            EXPECT_EQ(doStep(c, k * kH, kH).status, fmi3OK);
            rows.push_back(row3(c));
        }
        return rows;
    }

    // Explicit Euler with the host's part of the events: an event wherever an
    // indicator changed its sign over the step.
    std::vector<Row> modelExchange2() {
        std::vector<Row> rows;
        fmi2Component c = instantiate2(fmi2ModelExchange);
        if (c == nullptr) return rows;
        fmi2EventInfo info{};
        // Initialization ends in Event Mode, and the discrete states are updated once before
        // Continuous-Time Mode is entered.
        EXPECT_EQ(fmu2.fmi2NewDiscreteStates(c, &info), fmi2OK);
        EXPECT_EQ(fmu2.fmi2EnterContinuousTimeMode(c), fmi2OK);
        // The host owns the integration: x starts at 0 and is written to the model at each step,
        // never read back from it.
        double x = 0.0, z[2] = {}, before[2] = {};
        EXPECT_EQ(fmu2.fmi2GetEventIndicators(c, before, 2), fmi2OK);
        for (int k = 0; k < kSteps; ++k) {
            // Time, inputs and state all have to be in place before the indicators are read, or
            // the crossing would be judged on a mixture of two steps.
            EXPECT_EQ(fmu2.fmi2SetTime(c, k * kH), fmi2OK);
            inputs2(c, k);
            EXPECT_EQ(fmu2.fmi2SetContinuousStates(c, &x, 1), fmi2OK);
            EXPECT_EQ(fmu2.fmi2GetEventIndicators(c, z, 2), fmi2OK);
            if (crossed(before, z)) {
                EXPECT_EQ(fmu2.fmi2EnterEventMode(c), fmi2OK);
                EXPECT_EQ(fmu2.fmi2NewDiscreteStates(c, &info), fmi2OK);
                EXPECT_EQ(fmu2.fmi2EnterContinuousTimeMode(c), fmi2OK);
                // Read again because the event may have changed the indicators; the next step must
                // compare with the values that hold after it.
                EXPECT_EQ(fmu2.fmi2GetEventIndicators(c, z, 2), fmi2OK);
            }
            before[0] = z[0];
            before[1] = z[1];
            double der = 0.0;
            // Asked for after a possible event, so that the Euler step uses the derivative of the
            // new mode.
            EXPECT_EQ(fmu2.fmi2GetDerivatives(c, &der, 1), fmi2OK);
            // Recorded before x moves on, so row k belongs to time k * kH, unlike the
            // co-simulation rows.
            rows.push_back(row2(c));
            x += kH * der;
        }
        fmu2.fmi2FreeInstance(c);
        return rows;
    }
    std::vector<Row> modelExchange3() {
        std::vector<Row> rows;
        fmi3Instance c = instantiate3(fmi3test::Interface::ModelExchange);
        if (c == nullptr) return rows;
        size_t count = 0;
        EXPECT_EQ(fmu.fmi3GetNumberOfEventIndicators(c, &count), fmi3OK);
        // The arrays below hold two values, and the calls that fill them pass that length.
        EXPECT_EQ(count, 2u);
        fmi3Boolean update = false, stop = false, nominals = false, values = false, defined = false;
        double next = 0.0;
        EXPECT_EQ(fmu.fmi3UpdateDiscreteStates(c, &update, &stop, &nominals, &values, &defined, &next), fmi3OK);
        EXPECT_EQ(fmu.fmi3EnterContinuousTimeMode(c), fmi3OK);
        double x = 0.0, z[2] = {}, before[2] = {};
        EXPECT_EQ(fmu.fmi3GetEventIndicators(c, before, 2), fmi3OK);
        for (int k = 0; k < kSteps; ++k) {
            EXPECT_EQ(fmu.fmi3SetTime(c, k * kH), fmi3OK);
            inputs3(c, k);
            EXPECT_EQ(fmu.fmi3SetContinuousStates(c, &x, 1), fmi3OK);
            EXPECT_EQ(fmu.fmi3GetEventIndicators(c, z, 2), fmi3OK);
            if (crossed(before, z)) {
                EXPECT_EQ(fmu.fmi3EnterEventMode(c), fmi3OK);
                EXPECT_EQ(fmu.fmi3UpdateDiscreteStates(c, &update, &stop, &nominals, &values, &defined, &next), fmi3OK);
                // One update settles the event and no time event is announced, which is why the
                // host neither repeats the update nor uses next.
                EXPECT_FALSE(update);
                EXPECT_FALSE(defined);
                EXPECT_EQ(fmu.fmi3EnterContinuousTimeMode(c), fmi3OK);
                EXPECT_EQ(fmu.fmi3GetEventIndicators(c, z, 2), fmi3OK);
            }
            before[0] = z[0];
            before[1] = z[1];
            double der = 0.0;
            EXPECT_EQ(fmu.fmi3GetContinuousStateDerivatives(c, &der, 1), fmi3OK);
            rows.push_back(row3(c));
            x += kH * der;
        }
        return rows;
    }
};

TEST_F(PiController3, CoSimulationThroughBothLimitsGivesThe20Numbers) {
    const std::vector<Row> three = cosimulation3();
    // Checked on the 3.0 run alone; the equality below carries it over to the 2.0 run.
    EXPECT_TRUE(takesBothLimits(three));
    EXPECT_EQ(three, cosimulation2());
}

TEST_F(PiController3, ModelExchangeEventsThroughBothLimitsGiveThe20Numbers) {
    const std::vector<Row> three = modelExchange3();
    EXPECT_TRUE(takesBothLimits(three));
    EXPECT_EQ(three, modelExchange2());
}

}  // namespace
