// `info` and sweeps: the commands around single runs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "simulator/cli/info.h"
#include "simulator/cli/progress.h"
#include "simulator/cli/simulator.h"
#include "simulator/files/results.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/run/fmu_instance.h"
#include "simulator/sweep/cluster.h"
#include "simulator/sweep/sweep.h"
#include "simulator/sweep/workers.h"
#include "simulator/system/system_info.h"

namespace {

// A legend tells this many curves apart; more runs are coloured by value.
constexpr size_t kMaxLegendRuns = 16;

// Start values' errors, speaking of --sweep.
template <typename Call>
auto asSweep(Call call) {
    try {
        return call();
    } catch (const UsageError& e) {
        std::string message = e.what();
        const std::string prefix = "--start-value";
        if (message.rfind(prefix, 0) == 0) message.replace(0, prefix.size(), "--sweep");
        throw UsageError(message);
    }
}

// One swept value as a start value; its errors speak of --sweep.
ResolvedStart sweptStart(const ModelDescription& model, const std::string& name, const std::string& value) {
    return asSweep([&] { return resolveStartValues(model, {{name, value}}).front(); });
}

// Whether the sweep sets a structural parameter, so that each run sizes its arrays anew.
bool sweepsStructure(const ModelDescription& model, const SweepGrid& grid) {
    for (const Sweep& sweep : grid.sweeps()) {
        const ScalarVariable* variable = model.find(sweep.name);
        if (variable != nullptr && variable->causality == "structuralParameter") return true;
    }
    return false;
}

// A buffered output file. With a target, it is written beside it as
// TARGET.partial-PID and renamed to TARGET by close(): a sweep that fails or
// is killed leaves no file that looks complete.
class File {
public:
    explicit File(const std::string& path, bool replacesTarget = false)
        : target_(replacesTarget ? path : ""),
          path_(replacesTarget ? path + ".partial-" + std::to_string(::getpid()) : path) {
        if (!target_.empty()) removeOnSignals(path_);
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr) {
            if (!target_.empty()) keepOnSignals(path_);
            throw Failure("cannot write " + (target_.empty() ? path_ : target_) + ": " + std::strerror(errno));
        }
        // The parent writes every run's rows: few large writes keep it from holding up the workers.
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    ~File() {
        if (file_ != nullptr) std::fclose(file_);
        if (!target_.empty() && !closed_) {
            ::unlink(path_.c_str());
            keepOnSignals(path_);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void write(const char* data, size_t size) { std::fwrite(data, 1, size, file_); }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void close() {
        const bool failed = std::ferror(file_) != 0;
        const int closed = std::fclose(file_);
        file_ = nullptr;
        const std::string shown = target_.empty() ? path_ : target_;
        if (failed || closed != 0) throw Failure("cannot write " + shown + ": " + std::strerror(errno));
        if (target_.empty()) return;
        if (std::rename(path_.c_str(), target_.c_str()) != 0)
            throw Failure("cannot write " + shown + ": " + std::strerror(errno));
        closed_ = true;
        keepOnSignals(path_);
    }

private:
    std::string target_;
    std::string path_;
    std::vector<char> buffer_ = std::vector<char>(1 << 20);  // outlives file_: closed first
    FILE* file_ = nullptr;
    bool closed_ = false;
};

// A worker's part of a sweep: the FMU loaded once, each run on a fresh instance.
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

// Removes the partial files of runs from the folder: what workers that died
// or were stopped left of the runs they were writing.
void removePartialRuns(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("run-", 0) == 0 && name.find(".partial-") != std::string::npos)
            ::unlink((folder + name).c_str());
    }
    ::closedir(dir);
}

// With a folder (RunFiles), each run's results go into a file of their own,
// written here in the worker, and the answer holds only its line and its
// status: the parent's work no longer grows with the points.
class SweepRunner : public TaskRunner {
public:
    SweepRunner(const PreparedRun& run, const SweepGrid& grid, const Options& options, FILE* logSink,
                const RunFiles* files)
        : run_(run),
          grid_(grid),
          options_(options),
          files_(files),
          fmu_(openFmu(run.libraryPath, run.libraryName, run.model, options.loggingOn, options.logFmiCalls, logSink)) {
        for (const ScalarVariable* variable : run.experiment.recorded) names_.push_back(variable->name);
    }

    std::string run(size_t task) override {
        if (files_ == nullptr) return runToRows(task);
        // A run that fails is told in the index; the sweep goes on with the others.
        const std::string path = files_->path(task);
        const std::string partial = path + ".partial-" + std::to_string(::getpid());
        std::string answer;
        std::string status = "ok";
        try {
            answer = runToFile(task, partial);
        } catch (const TasksStopped&) {
            ::unlink(partial.c_str());
            throw;
        } catch (const std::exception& e) {
            // On one line: the answer's lines are its parts.
            std::string reason = e.what();
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            status = "failed: " + reason;
            answer = "!run " + std::to_string(task + 1) + " (" + grid_.label(task) + "): " + status + "\n";
        }
        // What was recorded stays written, as a single run leaves it.
        struct stat info;
        if (::stat(partial.c_str(), &info) == 0 && std::rename(partial.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(partial.c_str());
            if (status == "ok") status = std::string("failed: cannot write ") + path + ": " + std::strerror(error);
        }
        const size_t newline = answer.find('\n');
        return answer.insert(newline + 1, status + "\n");
    }

private:
    using RecorderFor = std::function<ResultRecorder&(const ModelDescription& model, Experiment& experiment)>;

    // The mark, the run's line and its rows in the long form.
    std::string runToRows(size_t task) {
        std::optional<ResultRecorder> recorder;
        std::string line = simulateRun(task, [&](const ModelDescription&, Experiment& experiment) -> ResultRecorder& {
            recorder.emplace(names_, "",
                             RecorderSettings{.stopOnNonFinite = options_.stopOnNonFinite, .warnings = stderr},
                             columnTypes(experiment.recorded));
            recorder->keepRows();
            return *recorder;
        });
        return line + sweepCsvRows(task + 1, grid_.cells(task), recorder->keptResults());
    }

    // The mark and the run's line; the rows go to the file, and to the answer
    // only where the plot needs them.
    std::string runToFile(size_t task, const std::string& path) {
        const bool mat = files_->format == OutputFormat::Mat;
        std::optional<ResultRecorder> recorder;
        std::string line;
        try {
            line = simulateRun(task, [&](const ModelDescription& model, Experiment& experiment) -> ResultRecorder& {
                std::vector<std::string> names = names_;
                // A .mat file also holds the parameters and constants, after the recorded variables.
                if (mat) {
                    for (const ScalarVariable* variable : unrecordedParameters(model, experiment.recorded)) {
                        experiment.recorded.push_back(variable);
                        names.push_back(variable->name);
                    }
                }
                recorder.emplace(
                    std::move(names), path,
                    RecorderSettings{.stopOnNonFinite = options_.stopOnNonFinite,
                                     .warnings = stderr,
                                     .header = options_.plainHeader ? HeaderStyle::Plain : HeaderStyle::Quoted,
                                     .format = files_->format},
                    columnTypes(experiment.recorded));
                if (files_->rowsToo) recorder->keepRows();
                return *recorder;
            });
        } catch (const TasksStopped&) {
            throw;
        } catch (const std::exception&) {
            try {
                if (recorder) recorder->finish();
            } catch (const Failure&) {
            }
            throw;
        }
        recorder->finish();
        if (files_->rowsToo) {
            // The plot draws the recorded variables alone.
            Results rows = recorder->keptResults();
            rows.names.resize(names_.size());
            rows.types.resize(std::min(rows.types.size(), names_.size()));
            for (std::vector<double>& row : rows.rows) row.resize(names_.size() + 1);
            line += sweepCsvRows(task + 1, grid_.cells(task), rows);
        }
        return line;
    }

    // Runs task into the recorder recorderFor makes once the run's model and
    // experiment are known: its mark and line.
    std::string simulateRun(size_t task, const RecorderFor& recorderFor) {
        const std::vector<std::string> values = grid_.values(task);
        Experiment experiment = run_.experiment;
        const ModelDescription* model = &run_.model;
        // A run that sizes the arrays anew has a model of its own, all resolved against it.
        ModelDescription sized;
        if (sweepsStructure(run_.model, grid_)) {
            std::vector<StartValue> starts = options_.startValues;
            for (size_t i = 0; i < values.size(); ++i) starts.push_back({grid_.sweeps()[i].name, values[i]});
            sized = run_.model;
            asSweep([&] {
                applyStructuralParameters(sized, starts);
                return 0;
            });
            rebindExperiment(experiment, run_.model, sized);
            experiment.startValues = resolveStartValues(sized, options_.startValues);
            model = &sized;
        }
        for (size_t i = 0; i < values.size(); ++i)
            experiment.startValues.push_back(sweptStart(*model, grid_.sweeps()[i].name, values[i]));
        experiment.watch = watch_;
        ResultRecorder& recorder = recorderFor(*model, experiment);
        const RunEnd end = simulate(*fmu_, *model, experiment, recorder);
        if (fmu_->leakedBlocks() > 0)
            std::fprintf(stderr, "warning: run %zu: the FMU left %zu blocks allocated after fmi2FreeInstance\n",
                         task + 1, fmu_->leakedBlocks());
        if (options_.stopOnNonFinite && recorder.sawNonFinite()) throw Failure(end.reason);

        std::string line = "run " + std::to_string(task + 1) + " (" + grid_.label(task) + "):";
        if (recorder.rows() > 0) {
            const std::vector<double>& last = recorder.lastRow();
            line += " t = " + shortNumber(last[0]) + " s";
            for (size_t i = 0; i < names_.size(); ++i) {
                line += ", " + names_[i] + " = " + recorder.lastValueText(i);
                const std::string& unit = run_.experiment.recorded[i]->unit;
                if (!unit.empty()) line += " " + unit;
            }
        }
        if (end.early)
            line += " (ended early: " + end.reason + ")";
        else if (recorder.sawNonFinite())
            line += " (" + recorder.nonFiniteText() + ")";
        // First a mark of a run that did not end cleanly, for the progress line's count.
        const char mark = end.early || recorder.sawNonFinite() ? '!' : ' ';
        return mark + line + "\n";
    }

    const PreparedRun& run_;
    const SweepGrid& grid_;
    const Options& options_;
    const RunFiles* files_;
    std::unique_ptr<FmuInstance> fmu_;
    std::vector<std::string> names_;
};

// The swept values that are scalar numbers, which the plot's data keeps.
size_t numericSweeps(const ModelDescription& model, const SweepGrid& grid) {
    size_t count = 0;
    for (const Sweep& sweep : grid.sweeps()) count += cellKind(*model.find(sweep.name)) != CellKind::Text ? 1 : 0;
    return count;
}

// dataPath holds the run, the swept values and the recorded variables that are scalar numbers alone.
Figure sweepFigure(const PreparedRun& run, const SweepGrid& grid, const std::string& dataPath,
                   const std::string& title) {
    Figure figure;
    figure.title = title;
    figure.xLabel = timeLabel(run.model);
    figure.xMin = run.experiment.grid.start();
    figure.xMax = run.experiment.grid.stop();
    // The inputs are the same for every run: one panel above the runs.
    if (std::optional<PlotPanel> inputs = inputPanel(run)) figure.panels.push_back(*inputs);
    const size_t swept = numericSweeps(run.model, grid);
    const size_t timeColumn = swept + 2;  // after "run" and the swept values
    size_t drawn = 0;
    for (size_t i = 0; i < run.experiment.recorded.size(); ++i) {
        if (cellKind(*run.experiment.recorded[i]) == CellKind::Text) continue;
        PlotPanel panel;
        panel.yLabel = labelOf(*run.experiment.recorded[i]);
        panel.weight = 2;
        const size_t column = timeColumn + 1 + drawn++;
        if (grid.runs() <= kMaxLegendRuns) {
            for (size_t task = 0; task < grid.runs(); ++task)
                panel.curves.push_back({dataPath, timeColumn, column, task, grid.label(task), false});
        } else {
            // One swept name colours by its value, several by the run's number.
            const ScalarVariable* first = run.model.find(grid.sweeps()[0].name);
            const bool byValue = grid.sweeps().size() == 1 && swept == 1 && first != nullptr;
            panel.coloured = PlotColouredCurves{dataPath, timeColumn, column, byValue ? size_t{2} : size_t{1},
                                                byValue ? labelOf(*first) : "run"};
        }
        figure.panels.push_back(panel);
    }
    return figure;
}

}  // namespace

void runInfo(const Options& options, FILE* out) {
    if (ssp::isSystemPath(options.fmuPath)) {
        if (options.json) throw UsageError("info --format json: a system is described as text only");
        runSystemInfo(options, out);
        return;
    }
    TempDir unpacked("fmu-simulator-");
    unpacked.removeOnSignals();
    unpackArchive(options.fmuPath, unpacked.path(), {options.maxUnpackedBytes, options.maxArchiveEntries});
    const ModelDescription model = readModelDescription(unpacked.path() + "/modelDescription.xml");
    const std::string text = options.json ? formatInfoJson(model) : formatInfo(model);
    std::fputs(text.c_str(), out);
}

void runSweep(const Options& options, FILE* out) {
    // Under mpirun or srun every rank runs this; rank 0 alone writes.
    const Launch launch = launchFromEnvironment();
    const bool onRanks = launch.size > 1;
    const bool leader = launch.rank == 0;
    if (launch.launched && options.jobs && onRanks)
        throw UsageError("-j: under an MPI launcher each rank runs one run at a time: give mpirun or srun the ranks");
    if (onRanks) loadMpi(launch);  // before anything is unpacked
    if (leader && !options.plotFile.empty()) plotTerminal(options.plotFile);
    const SweepGrid checked(options.sweeps);  // how many runs, before anything is unpacked
    // Ranks on other hosts may share the file system: each rank but the first logs to a file of its own.
    const LogFile logFile(options, onRanks && !leader ? ".rank" + std::to_string(launch.rank) : "");
    PreparedRun run;
    prepareRun(options, run);
    // Every value is read as its variable's type and checked before any worker starts.
    std::vector<Sweep> sweeps = options.sweeps;
    for (Sweep& sweep : sweeps) {
        const ScalarVariable* variable = run.model.find(sweep.name);
        if (variable == nullptr) throw UsageError("--sweep: the model has no variable named '" + sweep.name + "'");
        asSweep([&] {
            resolveSweep(sweep, *variable);
            return 0;
        });
        for (const std::string& value : sweep.values) sweptStart(run.model, sweep.name, value);
    }
    const SweepGrid grid(sweeps);
    if (run.experiment.recorded.empty()) throw UsageError("a sweep needs a variable to record");

    std::optional<RunFiles> files;
    if (outputIsFolder(options)) {
        files.emplace();
        files->format = options.outputFormat.value_or(OutputFormat::Csv);
        files->extension = files->format == OutputFormat::Mat ? ".mat" : ".csv";
        files->folder = options.outputFile.back() == '/' ? options.outputFile : options.outputFile + "/";
        files->runs = grid.runs();
        files->rowsToo = !options.plotFile.empty();
    }
    // Made by the first rank before any run is handed out; its parent must exist.
    if (leader && files && ::mkdir(files->folder.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure("cannot write " + files->folder + ": " + std::strerror(errno));

    WorkerPlan plan;
    plan.tasks = grid.runs();
    plan.setup = [&]() -> std::unique_ptr<TaskRunner> {
        return std::make_unique<SweepRunner>(run, grid, options, logFile.sink(), files ? &*files : nullptr);
    };
    plan.describe = [&](size_t task) { return "run " + std::to_string(task + 1) + " (" + grid.label(task) + ")"; };
    if (!leader) {
        runOnRanks(plan, launch);
        return;
    }

    // One run at a time on each rank under a launcher (-np 1 too, unless -j asks for worker processes).
    const bool inProcess = launch.launched && !onRanks && !options.jobs;
    const size_t workers = onRanks     ? launch.size
                           : inProcess ? 1
                                       : std::min(options.jobs.value_or(availableCores()), grid.runs());
    const std::string engine = launch.launched && !options.jobs
                                   ? (workers == 1 ? "MPI rank" : "MPI ranks")
                                   : (workers == 1 ? "worker process" : "worker processes");
    // A launcher gives a rank's stdout a terminal of its own, whoever reads it:
    // a line per write would cost the sweep a write per run.
    if (launch.launched && out == stdout) std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    std::string names;
    for (const Sweep& sweep : grid.sweeps()) names += (names.empty() ? "" : ", ") + sweep.name;
    std::fprintf(out, "%s: %s from %s to %s s, output interval %s s; %zu runs of %s on %zu %s\n",
                 run.model.modelName.c_str(), kindOf(run.modelExchange, options.solver).c_str(),
                 shortNumber(run.experiment.grid.start()).c_str(), shortNumber(run.experiment.grid.stop()).c_str(),
                 shortNumber(run.experiment.grid.interval()).c_str(), grid.runs(), names.c_str(), workers,
                 engine.c_str());
    std::fflush(out);

    std::vector<std::string> recorded;
    for (const ScalarVariable* variable : run.experiment.recorded) recorded.push_back(variable->name);
    const std::string header = sweepCsvHeader(grid.names(), recorded);
    std::unique_ptr<File> csv;
    std::unique_ptr<File> index;
    const HeaderStyle style = options.plainHeader ? HeaderStyle::Plain : HeaderStyle::Quoted;
    if (files) {
        index = std::make_unique<File>(files->folder + "index.csv", true);
        index->write(sweepIndexHeader(grid.names(), style));
    } else if (!options.outputFile.empty()) {
        csv = std::make_unique<File>(options.outputFile, true);
        csv->write(options.plainHeader ? sweepCsvHeader(grid.names(), recorded, HeaderStyle::Plain) : header);
    }
    // gnuplot draws each run from its own block: rows separated by two blank lines.
    const std::string plotData = run.unpacked->path() + "/sweep.csv";
    std::unique_ptr<File> plot;
    if (!options.plotFile.empty()) {
        plot = std::make_unique<File>(plotData);
        plot->write(header);
    }

    StatusLine status(stderr, !options.quiet, launch.launched);
    SweepProgress progress(status, grid.runs());
    // Run lines on the same terminal as the progress line take it away first.
    const bool linesOnTerminal = status.active() && ::isatty(::fileno(out)) == 1;
    plan.workers = workers;
    size_t failed = 0;
    plan.deliver = [&](size_t task, std::string_view output) {
        const size_t newline = output.find('\n');
        if (linesOnTerminal) progress.clear();
        std::fwrite(output.data() + 1, 1, newline, out);
        if (linesOnTerminal) std::fflush(out);
        size_t end = newline;
        if (files) {
            // The run's status, on the line after its line.
            const size_t statusEnd = output.find('\n', newline + 1);
            const std::string status(output.substr(newline + 1, statusEnd - newline - 1));
            if (status != "ok") ++failed;
            index->write(sweepIndexRow(task + 1, grid.cells(task), files->name(task), status));
            end = statusEnd;
        }
        const char* rows = output.data() + end + 1;
        const size_t size = output.size() - end - 1;
        if (csv) csv->write(rows, size);
        if (plot) {
            plot->write(rows, size);
            plot->write("\n\n");
        }
        progress.done(output[0] == '!');
    };
    const auto began = std::chrono::steady_clock::now();
    try {
        if (onRanks)
            runOnRanks(plan, launch);
        else if (inProcess)
            runInProcess(plan);
        else
            runOnWorkers(plan);
    } catch (...) {
        // A worker that died, or was stopped with the sweep, leaves its run's partial file.
        if (files) removePartialRuns(files->folder);
        throw;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    status.clear();

    if (csv) {
        csv->close();
        std::fprintf(out, "results: %s\n", absolutePath(options.outputFile).c_str());
    }
    if (index) {
        index->close();
        std::fprintf(out, "results: one file per run in %s, their index %s\n", absolutePath(files->folder).c_str(),
                     absolutePath(files->folder + "index.csv").c_str());
    }
    if (plot) {
        plot->close();
        // Only scalar numbers are drawn, from a copy of their columns where the data holds others.
        std::vector<size_t> drawn;
        for (size_t i = 0; i < grid.sweeps().size(); ++i)
            if (cellKind(*run.model.find(grid.sweeps()[i].name)) != CellKind::Text) drawn.push_back(1 + i);
        drawn.push_back(1 + grid.sweeps().size());
        for (size_t i = 0; i < run.experiment.recorded.size(); ++i)
            if (cellKind(*run.experiment.recorded[i]) != CellKind::Text) drawn.push_back(2 + grid.sweeps().size() + i);
        std::string dataPath = plotData;
        if (drawn.size() != 1 + grid.sweeps().size() + run.experiment.recorded.size()) {
            if (drawn.size() == 1 + numericSweeps(run.model, grid))
                throw Failure("nothing to plot: the plot draws scalar numbers only, not " +
                              notPlotted(run.experiment.recorded));
            const std::string left = notPlotted(run.experiment.recorded);
            if (!left.empty()) std::fprintf(stderr, "note: the plot draws scalar numbers only, not %s\n", left.c_str());
            dataPath = run.unpacked->path() + "/plotted.csv";
            copyCsvColumns(plotData, dataPath, drawn);
        }
        drawFigure(sweepFigure(run, grid, dataPath,
                               run.model.modelName + ": " + kindOf(run.modelExchange, options.solver) + ", " +
                                   std::to_string(grid.runs()) + " runs over " + names),
                   options.plotFile, run.unpacked->path());
        std::fprintf(out, "plot: %s\n", absolutePath(options.plotFile).c_str());
    }
    std::fprintf(out, "sweep: %zu runs in %.4f s on %zu %s\n", grid.runs(), seconds, workers, engine.c_str());
    // Every run was made; those that failed say so in the index, and the sweep as a whole fails.
    if (failed > 0)
        throw Failure(std::to_string(failed) + " of " + std::to_string(grid.runs()) + " runs failed: see " +
                      absolutePath(files->folder + "index.csv"));
}
