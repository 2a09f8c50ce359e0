// The command line of info, sweeps, checkpoints and comparisons: what each
// option sets, and the combinations that make no sense.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/cli/options.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The arguments come without the program's name, so the command is looked for in element 0.
TEST(CommandLine, InfoIsTheFirstWordAndTakesAFormat) {
    Options o = parseArguments({"info", "m.fmu"});
    EXPECT_EQ(o.command, Command::Info);
    EXPECT_EQ(o.fmuPath, "m.fmu");
    EXPECT_FALSE(o.json);
    // The option may stand before or after the path, with its value as the next argument or joined
    // by an equals sign.
    EXPECT_TRUE(parseArguments({"info", "--format", "json", "m.fmu"}).json);
    EXPECT_TRUE(parseArguments({"info", "m.fmu", "--format=json"}).json);
    // A file named info is an FMU when it is not the first word, or as ./info.
    EXPECT_EQ(parseArguments({"./info"}).command, Command::Run);
    // Here 1 is taken as the value of --stop-time, which leaves info as the path.
    EXPECT_EQ(parseArguments({"--stop-time", "1", "info"}).fmuPath, "info");
}

TEST(CommandLine, SweepsJobsComparisonsAndStateFiles) {
    // A sweep takes a name and its values. The name may be joined with an equals sign while the
    // values still follow as the next argument, and -j takes its number joined or apart.
    const Options o =
        parseArguments({"m.fmu", "--sweep", "a", "1,2", "--sweep=b", "0:1:3", "-j4", "--output-file", "out.csv"});
    // An ASSERT, because the lines below index both sweeps.
    ASSERT_EQ(o.sweeps.size(), 2u);
    EXPECT_EQ(o.sweeps[0].name, "a");
    EXPECT_THAT(o.sweeps[0].values, ElementsAre("1", "2"));
    // 0:1:3 means 3 values from 0 to 1 with both ends included, so the step is 1 / (3 - 1) = 0.5.
    // Values are kept as text, and the range as it was written is kept beside them.
    EXPECT_THAT(o.sweeps[1].values, ElementsAre("0", "0.5", "1"));
    EXPECT_EQ(o.sweeps[1].range, "0:1:3");
    EXPECT_EQ(o.jobs, std::optional<size_t>(4));
    EXPECT_EQ(parseArguments({"m.fmu", "--sweep", "a", "1", "--jobs", "2"}).jobs, std::optional<size_t>(2));

    const Options c = parseArguments({"m.fmu", "--compare", "ref.csv", "--tolerance", "1e-4,1e-7"});
    EXPECT_EQ(c.compareFile, "ref.csv");
    EXPECT_EQ(c.compareRelative, 1e-4);
    EXPECT_EQ(c.compareAbsolute, 1e-7);
    // Without --tolerance a comparison uses 1e-6 relative and 1e-9 absolute.
    const Options d = parseArguments({"m.fmu", "--compare", "ref.csv"});
    EXPECT_EQ(d.compareRelative, 1e-6);
    EXPECT_EQ(d.compareAbsolute, 1e-9);

    const Options s = parseArguments({"m.fmu", "--initial-state-file", "a.bin", "--final-state-file", "b.bin"});
    EXPECT_EQ(s.initialStateFile, "a.bin");
    EXPECT_EQ(s.finalStateFile, "b.bin");
}

TEST(CommandLine, RefusesWhatCannotGoTogether) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case breaks one rule, and its message must name the option at fault. A job count of 0
    // and one of 5000 fall on either side of the range from 1 to 4096.
    for (const Case& c : std::vector<Case>{
             {{"info", "m.fmu", "--output-file", "x"}, "info takes only --format, not --output-file"},
             {{"m.fmu", "--format", "json"}, "--format belongs to info"},
             {{"info", "m.fmu", "--format", "yaml"}, "--format must be text or json"},
             {{"m.fmu", "--tolerance", "1e-3"}, "--tolerance needs --compare"},
             {{"m.fmu", "-j", "2"}, "-j needs --sweep"},
             {{"m.fmu", "--sweep", "a", "1", "-j", "0"}, "-j must be a whole number of at least 1"},
             {{"m.fmu", "--sweep", "a", "1", "-j", "5000"}, "at most 4096"},
             {{"m.fmu", "--sweep", "a"}, "--sweep needs two values"},
             {{"m.fmu", "--sweep", "a", "1", "--final-state-file", "s"},
              "--sweep cannot be combined with --final-state-file"},
             {{"m.fmu", "--sweep", "a", "1", "--cross-check", "d"}, "--sweep cannot be combined with --cross-check"},
             {{"m.fmu", "--sweep", "a", "1", "--start-value", "a", "2"}, "--sweep and --start-value both set a"},
             {{"m.fmu", "--compare", ""}, "--compare needs a non-empty value"},
         }) {
        try {
            parseArguments(c.args);
            ADD_FAILURE() << "took " << c.message;
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

}  // namespace
