// Plotting hands file names to gnuplot as data: odd names neither break the
// script nor run anything.
#include "simulator/files/plot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

// One panel with one curve per column after the time.
Figure figureOf(const std::string& csv, size_t columns, const std::string& title) {
    Figure figure;
    figure.title = title;
    figure.xLabel = "time [s]";
    PlotPanel panel;
    // Columns count from 1 and the first is the time, so curves start at 2 and the last column is
    // included: 3 gives curves for columns 2 and 3. With 1 the panel stays without curves, which
    // the last test uses.
    for (size_t column = 2; column <= columns; ++column)
        panel.curves.push_back({csv, 1, column, {}, "column " + std::to_string(column), false});
    figure.panels.push_back(panel);
    return figure;
}

TEST(Plot, DrawsEachTerminalUnderOddNames) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    TempDir dir("plot-test-");
    // The quotes and the semicolon would end a quoted string in a gnuplot script and start a
    // system() call if the name were pasted in unescaped.
    const std::string csv = dir.path() + "/it's; system(\"touch pwned\").csv";
    writeFile(csv, "\"time\",\"y\",\"u\"\n0,20,0\n1,21,1\n2,23,2\n");
    struct Picture {
        std::string name;
        std::string magic;
    };
    // Each picture is checked only by its first bytes, which differ between the three formats and
    // show that the extension chose the terminal.
    for (const Picture& picture :
         {Picture{"o'dd \"name\" `x`.png", "\x89PNG"}, Picture{"p.svg", "<?xml"}, Picture{"p.pdf", "%PDF"}}) {
        const std::string path = dir.path() + "/" + picture.name;
        drawFigure(figureOf(csv, 3, "title with ' and \""), path, dir.path());
        EXPECT_EQ(readFile(path).substr(0, picture.magic.size()), picture.magic) << picture.name;
    }
    EXPECT_FALSE(fileExists(dir.path() + "/pwned"));
}

TEST(Plot, RelativeNamesThatLookLikeCommandsStayFileNames) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    TempDir dir("plot-test-");
    // The names below must reach gnuplot without a folder in front, since a leading "<" or "|" has
    // its special meaning only as the first character.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // For gnuplot "<command" as data reads a command's output, and "|command" as output pipes into
    // one. Either would create a pwned file.
    writeFile("<touch pwned", "\"time\",\"y\"\n0,1\n1,2\n");
    drawFigure(figureOf("<touch pwned", 2, "t"), "|touch pwned2.png", dir.path());
    EXPECT_TRUE(fileExists("|touch pwned2.png"));
    EXPECT_FALSE(fileExists("pwned"));
    EXPECT_FALSE(fileExists("pwned2.png"));
}

TEST(Plot, RefusesOtherPictureTypesAndReportsGnuplotsError) {
    EXPECT_THROW(plotTerminal("picture.gif"), UsageError);
    TempDir dir("plot-test-");
    // One column means no curves. This stands before the skip, so it must fail with or without
    // gnuplot installed.
    EXPECT_THROW(drawFigure(figureOf(dir.path() + "/x.csv", 1, "t"), dir.path() + "/p.png", dir.path()), Failure);
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    try {
        drawFigure(figureOf(dir.path() + "/missing.csv", 2, "t"), dir.path() + "/p.png", dir.path());
        FAIL() << "plotted";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("gnuplot could not draw"));
    }
}

}  // namespace
