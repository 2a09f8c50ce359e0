/*
 * Draws a results CSV by running gnuplot as a child process. plotCsv writes a fixed script into
 * workDir, passes everything that varies as arguments after the script's name, and waits for the
 * child to end. gnuplot's error output goes to a log in the same directory, from which firstLine
 * takes the reason for the exception when the run fails.
 */
#include "plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "failure.h"
#include "results.h"

// POSIX leaves this declaration to the program; it hands gnuplot the simulator's own environment.
extern char** environ;

namespace {

// ARG1 results CSV, ARG2 picture, ARG3 number of columns, ARG4 title, ARG5 terminal.
const char kScript[] = R"(if (ARG5 eq "svg") {
    set terminal svg size 900,540 dynamic noenhanced font "sans,12"
} else {
    if (ARG5 eq "pdfcairo") {
        set terminal pdfcairo size 9in,5.4in noenhanced font "sans,10"
    } else {
        set terminal pngcairo size 900,540 noenhanced font "sans,10"
    }
}
set output ARG2
set datafile separator comma
set key outside right top autotitle columnhead noenhanced
set title ARG4 noenhanced
set xlabel "time"
set grid
columns = int(ARG3)
plot for [i=2:columns] ARG1 using 1:i with lines linewidth 2
)";

// gnuplot reads a file name that starts with "<" as a command to run and an
// output name that starts with "|" as a command to pipe into; "./" in front of
// a relative name keeps both plain files.
std::string plainFileName(const std::string& path) { return path[0] == '/' ? path : "./" + path; }

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix. Case counts: ".PNG" does not match ".png".
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Skips lines made up of blanks and carets, since gnuplot may print a caret line to mark the place
// of an error. Gives "" when the file cannot be opened or has no other line.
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

void plotCsv(const std::string& csvPath, const std::string& imagePath, size_t columns, const std::string& title,
             const std::string& workDir) {
    if (csvPath.empty() || imagePath.empty()) throw Failure("plot: a file name is empty");
    // The count includes the time column, so one variable makes 2, the first column the script
    // plots.
    if (columns < 2) throw Failure("nothing to plot: no variable was recorded");
    // Settled before any file is written, so an unsupported extension leaves nothing behind in
    // workDir.
    const std::string terminal = plotTerminal(imagePath);
    const std::string scriptPath = workDir + "/plot.gp";
    const std::string logPath = workDir + "/gnuplot.log";
    writeTextFile(scriptPath, kScript);

    const std::string columnCount = std::to_string(columns);
    // The order is fixed by the script: what follows scriptPath arrives there as ARG1 to ARG5.
    std::vector<std::string> args = {"gnuplot",   "-c",  scriptPath, plainFileName(csvPath), plainFileName(imagePath),
                                     columnCount, title, terminal};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // Starts gnuplot without a shell, so spaces and quotes in names or the title arrive unchanged.
    // The error comes back as the return value, not in errno.
    const int spawned = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw Failure(std::string("cannot run gnuplot: ") + std::strerror(spawned));

    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Failure(std::string("cannot wait for gnuplot: ") + std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // 127 is how a child reports that the program could not be executed when the spawn itself
        // returned success.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) throw Failure("cannot run gnuplot: not found");
        const std::string why = firstLine(logPath);
        throw Failure("gnuplot could not draw " + imagePath + (why.empty() ? "" : ": " + why));
    }
}
