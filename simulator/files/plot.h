// Pictures of recorded results, drawn by gnuplot.
#ifndef FMU_SIMULATOR_PLOT_H
#define FMU_SIMULATOR_PLOT_H

#include <optional>
#include <string>
#include <vector>

// The gnuplot terminal for a picture file name: "pngcairo", "svg" or
// "pdfcairo" by its extension; throws UsageError for any other name.
std::string plotTerminal(const std::string& imagePath);

// One curve: two columns (from 1) of a comma-separated data file, whose blocks
// are separated by two blank lines. A header line is skipped, as its first
// field is no number.
struct PlotCurve {
    std::string dataFile;
    size_t xColumn = 1;
    size_t yColumn = 2;
    std::optional<size_t> block;  // one block of the file; all blocks when unset
    std::string title;            // its legend entry
    bool steps = false;           // a value holds until the next row
};

// All blocks of a file as lines coloured by the value in colourColumn, with a
// colour bar instead of a legend: for more curves than a legend can tell apart.
struct PlotColouredCurves {
    std::string dataFile;
    size_t xColumn = 1;
    size_t yColumn = 2;
    size_t colourColumn = 1;
    std::string colourLabel;
};

// One panel of a figure, the panels stacked top to bottom.
struct PlotPanel {
    std::string yLabel;
    std::vector<PlotCurve> curves;
    std::optional<PlotColouredCurves> coloured;
    double weight = 1;  // its share of the height
};

struct Figure {
    std::string title;
    std::string xLabel;
    std::optional<double> xMin, xMax;
    std::vector<PlotPanel> panels;
};

// At most this many data files per figure: gnuplot passes nine arguments to a script.
constexpr size_t kMaxFigureFiles = 8;

// The gnuplot script for a figure. Every text from the model or the user is a
// single-quoted gnuplot string, which gnuplot neither expands nor runs; the
// picture and the data files are ARG1 and ARG2... in the order of `files`.
std::string figureScript(const Figure& figure, const std::string& terminal, std::vector<std::string>* files);

// Draws the figure into imagePath with gnuplot; workDir holds its script and
// log while it runs. Throws Failure.
void drawFigure(const Figure& figure, const std::string& imagePath, const std::string& workDir);

// "name [unit]", or the name alone without a unit.
std::string withUnit(const std::string& name, const std::string& unit);

#endif
