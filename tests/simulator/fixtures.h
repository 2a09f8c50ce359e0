// Files, archives and processes for the simulator's tests.
#ifndef FMU_TESTS_SIMULATOR_FIXTURES_H
#define FMU_TESTS_SIMULATOR_FIXTURES_H

#include <string>
#include <utility>
#include <vector>

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// Whether the simulator's plots can be drawn: gnuplot is looked up on PATH, as
// the simulator looks it up.
bool gnuplotOnPath();
#define GNUPLOT_MISSING "gnuplot is not on PATH (Debian package gnuplot-nox): the plot is not checked"

struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;  // stored as a Unix symbolic link pointing at content
};

// Writes a zip archive with libzip, deflating every entry.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The entries of simpleThermal.fmu as the build stages them, with text edits
// applied to modelDescription.xml: each pair replaces its first text by its second.
std::vector<ZipEntry> simpleThermalEntries(const std::vector<std::pair<std::string, std::string>>& edits = {});

struct ProgramResult {
    int exitCode = -1;  // 128 + the signal that ended it; -1 when it could not start
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    long maxResidentKb = 0;
    std::string out;
    std::string err;
};

// Every run is bounded, so that a hang fails its test instead of the suite's timeout.
constexpr double kRunSeconds = 60;

// Starts a program (no shell) with its output captured in files under dir
// and extra "NAME=value" entries in its environment; -1 when it cannot start.
int startProgram(const std::vector<std::string>& args, const std::string& dir,
                 const std::vector<std::string>& environment = {});
// Waits for it, killing it after `seconds`, and collects what it wrote.
ProgramResult waitProgram(int pid, const std::string& dir, double seconds = kRunSeconds);
ProgramResult runProgram(const std::vector<std::string>& args, const std::string& dir,
                         const std::vector<std::string>& environment = {}, double seconds = kRunSeconds);

// Runs a program with its stderr (and stdin) on a pseudo-terminal, as on a
// user's terminal, and its stdout in a file under dir; err holds what the
// terminal showed, control characters and all.
ProgramResult runOnTerminal(const std::vector<std::string>& args, const std::string& dir,
                            const std::vector<std::string>& environment = {}, double seconds = kRunSeconds);

// An FMU made of one of our test libraries and its model description (in
// tests/simulator/fmus/), with text edits applied to the description. The
// library goes into the folder of the description's FMI version:
// binaries/linux64 for 2.0, binaries/x86_64-linux for 3.0.
std::string testFmu(const std::string& dir, const std::string& model, const std::string& library,
                    const std::vector<std::pair<std::string, std::string>>& edits = {});

// The edits of testStrict3.xml that make it the FMU without
// needsCompletedIntegratorStep, which refuses fmi3CompletedIntegratorStep.
inline std::vector<std::pair<std::string, std::string>> strict3WithoutCompletedIntegratorStep() {
    return {{"instantiationToken=\"{test-strict3}\"", "instantiationToken=\"{test-strict3-unneeded}\""},
            {" needsCompletedIntegratorStep=\"true\"", ""}};
}

#endif
