// Figures: panels stacked with their labels and legends, texts from the model
// kept as text, and the curves of many runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "simulator/files/archive.h"
#include "simulator/files/plot.h"
#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds small figures and checks what becomes of them, first as the gnuplot script that
// figureScript returns and then as the image that drawFigure writes. A test puts its data files
// into the fixture's own temporary directory, fills a Figure with panels whose curves name those
// files by path and column, and searches the script or the SVG text for what should be there. Each
// test skips itself when gnuplot is not on PATH, since the drawing is done by the real program.
class FigureTest : public ::testing::Test {
protected:
    FigureTest() : dir_("figure-test-") {}
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
};

TEST_F(FigureTest, InputsAboveOutputsWithNamesAndUnits) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    writeFile(path("in.dat"), "0,0\n1,0\n1,10\n4,10\n");
    writeFile(path("out.dat"), "0,20,1\n2,30,2\n4,50,3\n");
    Figure figure;
    figure.title = "simpleThermal: co-simulation";
    figure.xLabel = withUnit("time", "s");
    figure.xMin = 0;
    figure.xMax = 4;
    figure.panels.push_back({"inputs", {{path("in.dat"), 1, 2, {}, withUnit("u", "W"), false}}, {}, 1});
    // A curve lists its file, x column, y column, optional block, label and whether it is drawn in
    // steps. The second curve here, column 3 with true, becomes "using 1:3 with steps" in the
    // script.
    figure.panels.push_back({withUnit("y", "degC"),
                             {{path("out.dat"), 1, 2, {}, withUnit("y", "degC"), false},
                              {path("out.dat"), 1, 3, {}, withUnit("n", ""), true}},
                             {},
                             2});
    std::vector<std::string> files;
    const std::string script = figureScript(figure, "svg", &files);
    // Two curves read out.dat, yet it is listed once: files are collected in order of first use,
    // and out.dat is the script's ARG3.
    EXPECT_EQ(files, (std::vector<std::string>{path("in.dat"), path("out.dat")}));
    // The input panel comes first, so above; the time axis is labelled once, under the outputs.
    EXPECT_LT(script.find("set ylabel 'inputs'"), script.find("set ylabel 'y [degC]'"));
    EXPECT_LT(script.find("unset xlabel"), script.find("set xlabel 'time [s]'"));
    EXPECT_THAT(script, HasSubstr("ARG3 using 1:3 with steps"));

    drawFigure(figure, path("p.svg"), dir());
    const std::string svg = readFile(path("p.svg"));
    // ">n<" matches a whole SVG text element, because a bare n would occur anywhere; it also shows
    // that an empty unit adds no brackets.
    for (const char* text : {"u [W]", "y [degC]", "time [s]", "simpleThermal: co-simulation", ">n<"})
        EXPECT_THAT(svg, HasSubstr(text)) << text;
    for (const char* name : {"p.png", "p.pdf"}) {
        drawFigure(figure, path(name), dir());
        EXPECT_TRUE(fileExists(path(name))) << name;
    }
}

TEST_F(FigureTest, TextsFromTheModelStayText) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    writeFile(path("d.dat"), "0,1\n1,2\n");
    // Holds what gnuplot could take for syntax: a quote, backticks, a macro, a backslash followed
    // by n, and a real line break that would start a new command.
    const std::string hostile = "it's `touch pwned` @ARG1 \\n\nset output '|touch pwned2'";
    Figure figure;
    figure.title = hostile;
    figure.xLabel = hostile;
    figure.panels.push_back({hostile, {{path("d.dat"), 1, 2, {}, hostile, false}}, {}, 1});
    std::vector<std::string> files;
    const std::string script = figureScript(figure, "svg", &files);
    // Inside single quotes gnuplot leaves backticks and backslashes alone, so two changes are
    // enough: each quote is doubled and the line break becomes a space.
    EXPECT_THAT(script, HasSubstr("'it''s `touch pwned` @ARG1 \\n set output ''|touch pwned2'''"));
    drawFigure(figure, path("p.svg"), dir());
    EXPECT_THAT(readFile(path("p.svg")), HasSubstr("touch pwned"));
    // The touch command would leave its file in the directory it ran in, so pwned is looked for in
    // the figure's directory and in the test's own.
    EXPECT_FALSE(fileExists(path("pwned")));
    EXPECT_FALSE(fileExists("pwned"));
    EXPECT_FALSE(fileExists("pwned2"));
}

// Four runs in blocks of a long-form file: run, heatCapacity, time, y.
std::string runs(int count) {
    std::string text;
    for (int run = 1; run <= count; ++run) {
        // Each run has 11 rows, and y rises more slowly the higher the run: at t = 10 run 1
        // reaches 30 and run 2 reaches 25.
        for (int t = 0; t <= 10; ++t)
            text += std::to_string(run) + "," + std::to_string(run) + "," + std::to_string(t) + "," +
                    std::to_string(20 + t / double(run)) + "\n";
        // Two blank lines end a data block for gnuplot, which is how a curve can pick one run out
        // of the file.
        text += "\n\n";
    }
    return text;
}

TEST_F(FigureTest, ACurvePerRunLabelledByItsValues) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    writeFile(path("runs.dat"), runs(4));
    Figure figure;
    figure.title = "sweep";
    figure.xLabel = "time [s]";
    PlotPanel panel;
    panel.yLabel = "y [degC]";
    // Blocks count from 0 but the runs in the file from 1, so block 0 is labelled heatCapacity=1.
    for (size_t run = 0; run < 4; ++run)
        panel.curves.push_back({path("runs.dat"), 3, 4, run, "heatCapacity=" + std::to_string(run + 1), false});
    figure.panels.push_back(panel);
    drawFigure(figure, path("sweep.svg"), dir());
    const std::string svg = readFile(path("sweep.svg"));
    for (int run = 1; run <= 4; ++run) EXPECT_THAT(svg, HasSubstr("heatCapacity=" + std::to_string(run)));
}

TEST_F(FigureTest, ManyRunsAreColouredByTheirValue) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    writeFile(path("runs.dat"), runs(50));
    Figure figure;
    figure.xLabel = "time [s]";
    PlotPanel panel;
    panel.yLabel = "y [degC]";
    // Columns 3 and 4 are time and y; column 2, the heatCapacity of the run, gives the colour, and
    // one label stands for all 50 runs.
    panel.coloured = PlotColouredCurves{path("runs.dat"), 3, 4, 2, "heatCapacity [J/K]"};
    figure.panels.push_back(panel);
    drawFigure(figure, path("many.svg"), dir());
    EXPECT_THAT(readFile(path("many.svg")), HasSubstr("heatCapacity [J/K]"));
}

TEST_F(FigureTest, RefusesWhatItCannotDraw) {
    if (!gnuplotOnPath()) GTEST_SKIP() << GNUPLOT_MISSING;
    Figure figure;
    std::vector<std::string> files;
    // A figure without panels is refused.
    EXPECT_THROW(figureScript(figure, "svg", &files), Failure);
    PlotPanel panel;
    // Nine curves with a file each: with the second file at ARG3, the ninth would need ARG10, and
    // gnuplot's call passes nine arguments at most.
    for (int i = 0; i < 9; ++i) panel.curves.push_back({path(std::to_string(i)), 1, 2, {}, "c", false});
    figure.panels.push_back(panel);
    EXPECT_THROW(figureScript(figure, "svg", &files), Failure);
    EXPECT_THROW(drawFigure(figure, path("p.gif"), dir()), UsageError);
    // With one curve left the script is accepted, so the failure now comes from gnuplot itself,
    // which finds no data file "0".
    figure.panels[0].curves.resize(1);
    try {
        drawFigure(figure, path("p.png"), dir());
        FAIL() << "drew a missing file";
    } catch (const Failure& e) {
        EXPECT_THAT(e.what(), HasSubstr("gnuplot could not draw"));
    }
    EXPECT_THAT(withUnit("x", ""), Not(HasSubstr("[")));
}

}  // namespace
