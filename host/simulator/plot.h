// Pictures of recorded results, drawn by gnuplot.
#ifndef FMU_HOST_SIMULATOR_PLOT_H
#define FMU_HOST_SIMULATOR_PLOT_H

#include <string>

// The gnuplot terminal for a picture file name: "pngcairo", "svg" or
// "pdfcairo" by its extension; throws UsageError for any other name.
std::string plotTerminal(const std::string& imagePath);

// Plots every column of the results CSV (time first, with a header) over time
// into imagePath. workDir holds gnuplot's script and log while it runs.
// The file names reach gnuplot as arguments, never as script text. Throws Failure.
void plotCsv(const std::string& csvPath, const std::string& imagePath, size_t columns, const std::string& title,
             const std::string& workDir);

#endif
