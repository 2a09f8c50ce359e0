// Files, archives and processes for the simulator's tests.
#ifndef SIMPLETHERMAL_TESTS_SIMULATOR_FIXTURES_H
#define SIMPLETHERMAL_TESTS_SIMULATOR_FIXTURES_H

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
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program (no shell) with its output captured in files under dir.
ProgramResult runProgram(const std::vector<std::string>& args, const std::string& dir);

#endif
