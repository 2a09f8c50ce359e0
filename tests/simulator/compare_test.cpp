// Comparing results with a reference: interpolation between our rows, events,
// the tolerance and the errors a reference can cause.
#include "simulator/files/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

// y = t * t at t = 0, 1, ..., 10, and z = 1 throughout.
Results squares() {
    Results ours;
    ours.names = {"y", "z"};
    for (int t = 0; t <= 10; ++t) ours.rows.push_back({double(t), double(t * t), 1.0});
    return ours;
}

InputTable reference(const std::string& text) { return InputTable::parse(text, "ref.csv"); }

TEST(Compare, InterpolatesOursAtTheReferenceTimes) {
    // Between rows ours is linear: at 2.5 it is 6.5, not 6.25.
    const auto deviations =
        compareResults(squares(), reference("\"time\",\"y\"\n0,0\n2.5,6.5\n7,49\n10,100\n"), {}, "ref.csv");
    ASSERT_EQ(deviations.size(), 1u);
    EXPECT_TRUE(deviations[0].within());
    EXPECT_EQ(deviations[0].points, 4u);
    EXPECT_EQ(deviations[0].deviation, 0.0);

    const auto off = compareResults(squares(), reference("\"time\",\"y\"\n2.5,6.25\n"), {}, "ref.csv");
    EXPECT_FALSE(off[0].within());
    EXPECT_DOUBLE_EQ(off[0].ours, 6.5);
    EXPECT_DOUBLE_EQ(off[0].deviation, 0.25);
}

TEST(Compare, AMovedValueFailsAndNamesItsVariableAndTime) {
    const InputTable moved = reference("\"time\",\"z\",\"y\"\n0,1,0\n3,1,9.5\n4,1,16.0001\n5,1,25\n");
    const Tolerance tolerance;
    const auto deviations = compareResults(squares(), moved, tolerance, "ref.csv");
    ASSERT_EQ(deviations.size(), 2u);
    EXPECT_TRUE(deviations[0].within());
    const Deviation& y = deviations[1];
    EXPECT_EQ(y.name, "y");
    EXPECT_EQ(y.outside, 2u);
    EXPECT_EQ(y.time, 3.0);  // farthest beyond the tolerance, though 4 is outside too
    const std::string report = formatComparison(deviations, tolerance, "ref.csv");
    EXPECT_THAT(
        report,
        HasSubstr("z: largest deviation 0 at t = 0 s (1 against 1, allowed 1.001e-06): within the tolerance\n"));
    EXPECT_THAT(report, HasSubstr("y: worst deviation 0.5 at t = 3 s (9 against 9.5, allowed 9.501e-06): "
                                  "outside the tolerance at 2 of 4 points\n"));
    EXPECT_THAT(report, HasSubstr("comparison with ref.csv: 1 of 2 variables outside the tolerance (relative 1e-06, "
                                  "absolute 1e-09)\n"));
    // A wider tolerance takes both.
    EXPECT_TRUE(compareResults(squares(), moved, parseTolerance("0.1"), "ref.csv")[1].within());
}

TEST(Compare, EventsMatchBeforeWithBeforeAndAfterWithAfter) {
    Results ours;
    ours.names = {"y"};
    ours.rows = {{0, 0}, {1, 0}, {1, 10}, {2, 10}};
    EXPECT_TRUE(compareResults(ours, reference("time,y\n0,0\n1,0\n1,10\n1.5,10\n"), {}, "r")[0].within());
    // One reference row at the event time is the value after it.
    EXPECT_TRUE(compareResults(ours, reference("time,y\n1,10\n"), {}, "r")[0].within());
    EXPECT_FALSE(compareResults(ours, reference("time,y\n1,0\n"), {}, "r")[0].within());
}

// Another importer finds our jump at 1 a little earlier or later. Within the
// time tolerance (relative 1e-6 of the run's 2 s) its rows meet ours on their
// side of the jump, never a value interpolated across it.
TEST(Compare, AReferenceEventMeetsOursWithinTheTimeTolerance) {
    Results ours;
    ours.names = {"y"};
    ours.rows = {{0, 0}, {1, 0}, {1, 10}, {2, 10}};
    const struct {
        const char* reference;
        bool within;
    } cases[] = {
        {"time,y\n0,0\n1.000001,0\n1.000001,10\n2,10\n", true},
        {"time,y\n0,0\n0.999999,0\n0.999999,10\n2,10\n", true},
        // Before the reference's jump but after ours, and the other way round.
        {"time,y\n0,0\n1.0000005,0\n1.000001,0\n1.000001,10\n2,10\n", true},
        {"time,y\n0,0\n0.999999,0\n0.999999,10\n0.9999995,10\n2,10\n", true},
        // Beyond it, the jump is where the values differ.
        {"time,y\n0,0\n1.00001,0\n1.00001,10\n2,10\n", false},
        // The pairing keeps which side is which.
        {"time,y\n0,0\n1.000001,10\n1.000001,0\n2,10\n", false},
        {"time,y\n0,0\n1.0000005,10\n1.000001,0\n1.000001,10\n2,10\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareResults(ours, reference(c.reference), {}, "r")[0].within(), c.within) << c.reference;
    // Events meet in their order: a jump and an event a rounding after it (an
    // indicator coming back across zero) meet their like, not the nearer one.
    Results twice = ours;
    twice.rows = {{0, 0}, {1, 0}, {1, 10}, {1 + 2e-14, 10}, {1 + 2e-14, 10}, {2, 10}};
    EXPECT_TRUE(compareResults(twice,
                               reference("time,y\n0,0\n1.000001,0\n1.000001,10\n1.00000100000002,10\n"
                                         "1.00000100000002,10\n2,10\n"),
                               {}, "r")[0]
                    .within());
    // A zero tolerance pairs only events a few roundings apart.
    const Tolerance exact = parseTolerance("0,0");
    EXPECT_TRUE(compareResults(ours, reference("time,y\n1.0000000000000002,0\n1.0000000000000002,10\n"), exact, "r")[0]
                    .within());
    EXPECT_FALSE(compareResults(ours, reference("time,y\n1.000001,0\n1.000001,10\n"), exact, "r")[0].within());
}

// What other importers write: Booleans as words, and values that are not finite.
TEST(Compare, AReferenceHoldsBooleansAndValuesThatAreNotFinite) {
    TempDir dir("compare-test-");
    writeFile(dir.path() + "/r.csv", "time,b,c,y\n0,True,true,nan\n1,False,false,inf\n2,1,0,-inf\n3,0,1,4.9e-324\n");
    const InputTable r = readReference(dir.path() + "/r.csv");
    ASSERT_EQ(r.rows(), 4u);
    EXPECT_EQ(r.value(0, 0), 1);
    EXPECT_EQ(r.value(0, 1), 1);
    EXPECT_EQ(r.value(1, 0), 0);
    EXPECT_EQ(r.value(1, 1), 0);
    EXPECT_TRUE(std::isnan(r.value(0, 2)));
    EXPECT_EQ(r.value(1, 2), INFINITY);
    EXPECT_EQ(r.value(2, 2), -INFINITY);
    EXPECT_EQ(r.value(3, 2), 4.9e-324);
    // Times stay finite numbers, and an input file holds numbers only.
    for (const char* bad : {"time,y\nnan,1\n", "time,y\nTrue,1\n", "time,y\n0,1e999\n", "time,y\n0,yes\n"}) {
        writeFile(dir.path() + "/bad.csv", bad);
        EXPECT_THROW(readReference(dir.path() + "/bad.csv"), Failure) << bad;
    }
    EXPECT_THROW(InputTable::parse("time,y\n0,True\n", "in.csv"), Failure);

    // A non-finite reference value is met only by the same value, NaN by any NaN.
    Results ours;
    ours.names = {"y"};
    const double nan = std::nan("");
    const struct {
        double mine, theirs;
        bool within;
    } cases[] = {{nan, nan, true},
                 {-nan, nan, true},
                 {1, nan, false},
                 {INFINITY, INFINITY, true},
                 {-INFINITY, INFINITY, false},
                 {1e308, INFINITY, false},
                 {nan, 1, false},
                 {INFINITY, 1, false}};
    for (const auto& c : cases) {
        ours.rows = {{0, c.mine}};
        InputTable one = InputTable::parse("time,y\n0," +
                                               std::string(std::isnan(c.theirs)   ? "nan"
                                                           : std::isinf(c.theirs) ? "inf"
                                                                                  : "1") +
                                               "\n",
                                           "r", InputTable::Cells::Results);
        EXPECT_EQ(compareResults(ours, one, {}, "r")[0].within(), c.within) << c.mine << " against " << c.theirs;
    }
}

TEST(Compare, ValuesThatAreNotFiniteNeverPass) {
    Results ours;
    ours.names = {"y"};
    ours.rows = {{0, 1}, {1, std::nan("")}};
    const auto deviations = compareResults(ours, reference("time,y\n0,1\n1,1\n"), {}, "r");
    EXPECT_FALSE(deviations[0].within());
    EXPECT_TRUE(std::isinf(deviations[0].deviation));
    EXPECT_EQ(deviations[0].time, 1.0);
}

TEST(Compare, AZeroToleranceAllowsOnlyEqualValues) {
    const Tolerance exact = parseTolerance("0,0");
    EXPECT_TRUE(compareResults(squares(), reference("time,y\n3,9\n"), exact, "r")[0].within());
    EXPECT_FALSE(compareResults(squares(), reference("time,y\n3,9.000000000000002\n"), exact, "r")[0].within());
}

TEST(Compare, ToleranceIsRelativeThenAbsolute) {
    EXPECT_EQ(parseTolerance("1e-3").relative, 1e-3);
    EXPECT_EQ(parseTolerance("1e-3").absolute, 1e-9);
    EXPECT_EQ(parseTolerance("1e-3,2e-4").absolute, 2e-4);
    for (const char* bad : {"", "x", "-1", "1e-3,", "1e-3,-1", "1,2,3", "nan"})
        EXPECT_THROW(parseTolerance(bad), UsageError) << bad;
}

TEST(Compare, ReferenceErrorsNameTheFileAndWhatIsWrong) {
    const ModelDescription model = readModelDescription(std::string(FMU_STAGE_DIR) + "/modelDescription.xml");
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const Failure& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { referenceVariables(model, reference("time,y,T\n0,1,2\n"), "ref.csv"); }),
              "ref.csv: the model has no variable named 'T'");
    EXPECT_EQ(referenceVariables(model, reference("time,y,x\n0,1,2\n"), "ref.csv").size(), 2u);
    EXPECT_EQ(message([&] { compareResults(squares(), reference("time,w\n0,1\n"), {}, "ref.csv"); }),
              "ref.csv: 'w' was not recorded");
    EXPECT_EQ(message([&] { compareResults(squares(), reference("time,y\n0,0\n12,144\n"), {}, "ref.csv"); }),
              "ref.csv: the reference time 12 lies outside the run, from 0 to 10");

    TempDir dir("compare-test-");
    writeFile(dir.path() + "/t.csv", "t,y\n0,1\n");
    EXPECT_EQ(message([&] { readReference(dir.path() + "/t.csv"); }),
              dir.path() + "/t.csv: the first column is 't', not \"time\"");
    EXPECT_THAT(message([&] { readReference(dir.path() + "/none.csv"); }), HasSubstr("No such file"));
}

}  // namespace
