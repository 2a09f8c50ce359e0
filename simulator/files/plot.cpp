/*
 * Draws a figure by writing a gnuplot script and running gnuplot on it as a child process.
 * drawFigure picks the terminal from the picture's extension, lets figureScript build the script
 * and collect the data files, and hands both to runGnuplot. No path stands in the script: the
 * picture is ARG1 and the data files follow in the order in which figureScript first met them, so
 * the argument list must keep that order. Labels and titles reach the script through
 * gnuplotString.
 */
#include "simulator/files/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "simulator/files/results.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"

extern char** environ;

namespace {

// gnuplot reads a file name that starts with "<" as a command to run and an
// output name that starts with "|" as a command to pipe into; "./" in front of
// a relative name keeps both plain files.
std::string plainFileName(const std::string& path) { return path[0] == '/' ? path : "./" + path; }

// The size test comes first, as the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Skips lines of nothing but blanks and carets, such as a marker under the place of an error. A
// file that cannot be opened gives an empty string, as getline then fails at once.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r^") != std::string::npos) return line;
    }
    return "";
}

}  // namespace

std::string plotTerminal(const std::string& imagePath) {
    if (endsWith(imagePath, ".png")) return "pngcairo";
    if (endsWith(imagePath, ".svg")) return "svg";
    if (endsWith(imagePath, ".pdf")) return "pdfcairo";
    throw UsageError("--plot: the picture's name must end in .png, .svg or .pdf: " + imagePath);
}

namespace {

// Runs gnuplot on the script with the arguments that follow it; throws Failure
// with gnuplot's first error line.
void runGnuplot(const std::string& script, std::vector<std::string> scriptArgs, const std::string& imagePath,
                const std::string& workDir) {
    // Both names are fixed, so calls that run at the same time need a workDir each.
    const std::string scriptPath = workDir + "/plot.gp";
    const std::string logPath = workDir + "/gnuplot.log";
    writeTextFile(scriptPath, script);

    std::vector<std::string> args = {"gnuplot", "-c", scriptPath};
    args.insert(args.end(), scriptArgs.begin(), scriptArgs.end());
    // argv points into the strings of args, which must stay unchanged until the spawn has
    // returned; the null pointer ends the list.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input gnuplot cannot wait for a terminal; its error output goes to the
    // log that firstLine reads below.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so the message is made from
    // the result.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw Failure(std::string("cannot run gnuplot: ") + std::strerror(spawned));

    int status = 0;
    // A signal can interrupt the wait while gnuplot still runs; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Failure(std::string("cannot wait for gnuplot: ") + std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child that could not execute the program may show it only here, by exit status 127.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw Failure("cannot run gnuplot: not found");
        const std::string why = firstLine(logPath);
        throw Failure("gnuplot could not draw " + imagePath + (why.empty() ? "" : ": " + why));
    }
}

// A single-quoted gnuplot string: no backquote, macro or escape is expanded
// inside one, and a quote is written twice. A line break would end the
// command, so control characters become spaces.
std::string gnuplotString(const std::string& text) {
    std::string out = "'";
    // Example: it's becomes 'it''s'. The cast matters where char is signed: the bytes of UTF-8
    // letters would be negative there and turn into spaces.
    for (char ch : text) {
        if (ch == '\'') {
            out += "''";
        } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out + "'";
}

}  // namespace

std::string withUnit(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " [" + unit + "]";
}

std::string figureScript(const Figure& figure, const std::string& terminal, std::vector<std::string>* files) {
    files->clear();
    // Gives the script's name for a data file, reusing the number of one already listed. Index 0
    // is ARG2, since ARG1 is the picture, so the eighth file is ARG9 and a ninth is refused.
    const auto fileArg = [&](const std::string& path) {
        for (size_t i = 0; i < files->size(); ++i)
            if ((*files)[i] == path) return "ARG" + std::to_string(i + 2);
        if (files->size() >= kMaxFigureFiles)
            throw Failure("a figure can draw from at most " + std::to_string(kMaxFigureFiles) + " data files");
        files->push_back(path);
        return "ARG" + std::to_string(files->size() + 1);
    };

    const size_t panels = figure.panels.size();
    if (panels == 0) throw Failure("nothing to plot: the figure has no panel");
    // Each panel is as tall as a picture of one panel would make it, within bounds.
    const int height = std::clamp(static_cast<int>(60 + 300 * panels), 540, 1800);
    std::string script;
    // The height is 540 for one panel (360 before the clamp), 660 for two, and 1800 from six on.
    if (terminal == "svg") {
        script += "set terminal svg size 1000," + std::to_string(height) + " dynamic noenhanced font 'sans,12'\n";
    } else if (terminal == "pdfcairo") {
        // A hundred units make an inch, so a height of 660 gives 10in by 6.60in, the proportions
        // of the other two formats.
        char size[64];
        std::snprintf(size, sizeof size, "10in,%.2fin", height / 100.0);
        script += std::string("set terminal pdfcairo size ") + size + " noenhanced font 'sans,10'\n";
    } else {
        script += "set terminal pngcairo size 1000," + std::to_string(height) + " noenhanced font 'sans,10'\n";
    }
    script += "set output ARG1\n";
    script += "set datafile separator comma\n";
    script += "set grid\n";
    script += "set key at screen 0.74, graph 1 left top Left reverse noenhanced\n";
    // Fixed margins keep the time axes of all panels one above the other.
    script += "set lmargin 12\n";
    // Plots end at 0.72 of the width and the key starts at 0.74, which leaves the right-hand strip
    // to the legend.
    script += "set rmargin at screen 0.72\n";
    // Without both ends, or with an empty or reversed range, gnuplot scales the axis itself.
    if (figure.xMin && figure.xMax && *figure.xMax > *figure.xMin)
        script += "set xrange [" + exactNumber(*figure.xMin) + ":" + exactNumber(*figure.xMax) + "]\n";
    script += "set multiplot title " + gnuplotString(figure.title) + " noenhanced\n";

    double totalWeight = 0;
    // A weight of zero or less counts as 1, here and in the share below; the two must agree for
    // the shares to add up to top.
    for (const PlotPanel& panel : figure.panels) totalWeight += panel.weight > 0 ? panel.weight : 1;
    const double top = 0.95;  // below the title
    double y = top;
    for (size_t p = 0; p < panels; ++p) {
        const PlotPanel& panel = figure.panels[p];
        const double share = top * (panel.weight > 0 ? panel.weight : 1) / totalWeight;
        // An origin is a panel's lower left corner, so the share is taken off first. Weights 2 and
        // 1 give shares of about 0.633 and 0.317, and origins at 0.317 and 0; the max below
        // catches a last origin that rounding makes slightly negative.
        y -= share;
        script += "set origin 0," + exactNumber(std::max(0.0, y)) + "\n";
        script += "set size 1," + exactNumber(share) + "\n";
        script += "set ylabel " + gnuplotString(panel.yLabel) + " noenhanced\n";
        // gnuplot settings last from one plot to the next, so each panel sets or unsets its x
        // label and colour bar explicitly.
        script += p + 1 == panels ? "set xlabel " + gnuplotString(figure.xLabel) + " noenhanced\n" : "unset xlabel\n";
        std::vector<std::string> elements;
        if (panel.coloured) {
            const PlotColouredCurves& c = *panel.coloured;
            script += "set palette rgbformulae 33,13,10\n";
            script += "set cblabel " + gnuplotString(c.colourLabel) + " noenhanced\n";
            script += "set colorbox\n";
            elements.push_back(fileArg(c.dataFile) + " using " + std::to_string(c.xColumn) + ":" +
                               std::to_string(c.yColumn) + ":" + std::to_string(c.colourColumn) +
                               " with lines linewidth 1.5 linecolor palette notitle");
        } else {
            script += "unset colorbox\n";
        }
        // Curve 9 gets colour 2 and dash type 2; from curve 40 on the pairs repeat. The block is
        // tested for being set, so block 0 still gets its index.
        for (size_t k = 0; k < panel.curves.size(); ++k) {
            const PlotCurve& curve = panel.curves[k];
            // Eight colours, then the same colours dashed.
            elements.push_back(fileArg(curve.dataFile) + (curve.block ? " index " + std::to_string(*curve.block) : "") +
                               " using " + std::to_string(curve.xColumn) + ":" + std::to_string(curve.yColumn) +
                               (curve.steps ? " with steps" : " with lines") + " linewidth 2 linecolor " +
                               std::to_string(k % 8 + 1) + " dashtype " + std::to_string(k / 8 % 5 + 1) + " title " +
                               gnuplotString(curve.title));
        }
        if (elements.empty()) throw Failure("nothing to plot: a panel has no curve");
        std::string plot = "plot ";
        for (size_t i = 0; i < elements.size(); ++i) plot += (i > 0 ? ", \\\n     " : "") + elements[i];
        script += plot + "\n";
    }
    script += "unset multiplot\n";
    return script;
}

void drawFigure(const Figure& figure, const std::string& imagePath, const std::string& workDir) {
    // Checked before plotTerminal, which would answer an empty name with a UsageError about its
    // ending.
    if (imagePath.empty()) throw Failure("plot: the picture's name is empty");
    const std::string terminal = plotTerminal(imagePath);
    std::vector<std::string> files;
    const std::string script = figureScript(figure, terminal, &files);
    // The picture must come first and the files in the order figureScript listed them, or the ARG
    // numbers in the script point at the wrong files.
    std::vector<std::string> args{plainFileName(imagePath)};
    for (const std::string& file : files) args.push_back(plainFileName(file));
    runGnuplot(script, args, imagePath, workDir);
}
