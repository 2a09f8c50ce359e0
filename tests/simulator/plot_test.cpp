// Plotting hands file names to gnuplot as data: odd names neither break the
// script nor run anything.
#include "plot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "archive.h"
#include "failure.h"
#include "fixtures.h"

namespace {

using ::testing::HasSubstr;

TEST(Plot, DrawsEachTerminalUnderOddNames) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    TempDir dir("plot-test-");
    // The name holds both kinds of quote, a semicolon and a call of gnuplot's system(), so pasting
    // it unescaped into a script would end the string early.
    const std::string csv = dir.path() + "/it's; system(\"touch pwned\").csv";
    writeFile(csv, "\"time\",\"y\",\"u\"\n0,20,0\n1,21,1\n2,23,2\n");
    struct Picture {
        std::string name;
        // The first bytes of the finished file. They show that the ending of the name chose the
        // format, which a check for mere existence would miss.
        std::string magic;
    };
    for (const Picture& picture :
         {Picture{"o'dd \"name\" `x`.png", "\x89PNG"}, Picture{"p.svg", "<?xml"}, Picture{"p.pdf", "%PDF"}}) {
        const std::string path = dir.path() + "/" + picture.name;
        // The 3 counts the time column along with y and u.
        plotCsv(csv, path, 3, "title with ' and \"", dir.path());
        EXPECT_EQ(readFile(path).substr(0, picture.magic.size()), picture.magic) << picture.name;
    }
    EXPECT_FALSE(fileExists(dir.path() + "/pwned"));
}

TEST(Plot, RelativeNamesThatLookLikeCommandsStayFileNames) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    TempDir dir("plot-test-");
    // Makes relative names possible: gnuplot treats a name as a command only if it begins with <
    // or |, and a full path begins with a slash.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    writeFile("<touch pwned", "\"time\",\"y\"\n0,1\n1,2\n");
    plotCsv("<touch pwned", "|touch pwned2.png", 2, "t", dir.path());
    EXPECT_TRUE(fileExists("|touch pwned2.png"));
    EXPECT_FALSE(fileExists("pwned"));
    EXPECT_FALSE(fileExists("pwned2.png"));
}

TEST(Plot, RefusesOtherPictureTypesAndReportsGnuplotsError) {
    // This check and the next come before the skip, so they must throw whether or not gnuplot is
    // installed.
    EXPECT_THROW(plotTerminal("picture.gif"), UsageError);
    TempDir dir("plot-test-");
    EXPECT_THROW(plotCsv(dir.path() + "/x.csv", dir.path() + "/p.png", 1, "t", dir.path()), Failure);
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    try {
        plotCsv(dir.path() + "/missing.csv", dir.path() + "/p.png", 2, "t", dir.path());
        FAIL() << "plotted";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("gnuplot could not draw"));
    }
}

}  // namespace
