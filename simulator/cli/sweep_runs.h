// A sweep from the options, whatever it runs: one FMU or a system of them.
// The driver (commands.cpp) hands the runs to worker processes or MPI ranks
// and writes the long-form CSV, or one file per run with its index, the run
// lines and the picture; what is swept says how one run goes.
#ifndef FMU_SIMULATOR_CLI_SWEEP_RUNS_H
#define FMU_SIMULATOR_CLI_SWEEP_RUNS_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "simulator/cli/options.h"
#include "simulator/files/plot.h"
#include "simulator/files/results.h"
#include "simulator/model/failure.h"
#include "simulator/run/simulation.h"
#include "simulator/sweep/sweep.h"
#include "simulator/sweep/workers.h"

// The folder of a sweep written one file per run (--output-file DIR/, or an
// existing folder): run-00001.csv and on, and the parent's index.csv.
struct RunFiles {
    std::string folder;  // ends with '/'
    size_t runs = 0;
    // The results' format, and the extension that names it.
    OutputFormat format = OutputFormat::Csv;
    std::string extension = ".csv";
    bool rowsToo = false;  // the answers carry the rows as well, for the plot

    std::string name(size_t task) const { return runFileName(task + 1, runs, extension); }
    std::string path(size_t task) const { return folder + name(task); }
};

// A worker's part of a sweep: what it loaded once, each run on fresh
// instances. With a folder (RunFiles), each run's results go into a file of
// their own, written here in the worker, and the answer holds only its line
// and its status: the parent's work no longer grows with the points.
class SweepRunner : public TaskRunner {
public:
    // names and units: the recorded variables', for the run lines.
    SweepRunner(const SweepGrid& grid, const Options& options, const RunFiles* files, std::vector<std::string> names,
                std::vector<std::string> units);
    std::string run(size_t task) override;

protected:
    // Makes the run's recorder once its columns are known: every recorded
    // variable's name, the first of them those the run lines show, and the
    // columns' types.
    using RecorderFor = std::function<ResultRecorder&(std::vector<std::string> names, std::vector<ColumnType> types)>;
    // Runs task into the recorder recorderFor makes; throws Failure.
    virtual RunEnd simulateTask(size_t task, const RecorderFor& recorderFor) = 0;
    // Whether the runs go into .mat files, which also hold the parameters.
    bool matFiles() const { return files_ != nullptr && files_->format == OutputFormat::Mat; }

    const SweepGrid& grid_;
    const Options& options_;

private:
    std::string runToRows(size_t task);
    std::string runToFile(size_t task, const std::string& path);
    std::string simulateRun(size_t task, const RecorderFor& recorderFor);

    const RunFiles* files_;
    std::vector<std::string> names_;
    std::vector<std::string> units_;
};

// What a sweep runs, as the driver sees it.
class SweepSubject {
public:
    virtual ~SweepSubject() = default;
    // Reads the FMU or the system and resolves each sweep against what it
    // names, every value checked before any worker starts. Throws UsageError.
    virtual void prepare(std::vector<Sweep>& sweeps) = 0;
    // "simpleThermal: co-simulation", the start of the first line and the plot's title.
    virtual std::string kind() const = 0;
    // " from 0 to 10 s, output interval 0.1 s"
    virtual std::string span() const = 0;
    virtual const std::vector<const ScalarVariable*>& recorded() const = 0;
    // What the sweep of that name sets.
    virtual const ScalarVariable& swept(const std::string& name) const = 0;
    // In each worker, once: its runner.
    virtual std::unique_ptr<SweepRunner> runner(const SweepGrid& grid, FILE* logSink, const RunFiles* files) = 0;
    // A folder of this process's own for the plot's data.
    virtual std::string scratch() const = 0;
    // The picture's frame: the time axis, and any panel above the runs.
    virtual Figure figure() const = 0;
};

// Runs the sweep of the options over the subject: on worker processes, in
// this process or on MPI ranks, rank 0 alone writing.
void runSweepOf(const Options& options, FILE* out, SweepSubject& subject);

// Runs call with its start values' errors speaking of --sweep.
void asSweep(const std::function<void()>& call);

#endif
