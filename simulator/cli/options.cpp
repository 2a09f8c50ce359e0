/*
 * Turns the command line into an Options value and supplies the help text. parseArguments draws
 * the arguments one at a time from an ArgumentReader, which separates "--name=value", and writes
 * each option into Options as it meets it. Faults within a single option are reported inside that
 * loop; rules that link several options wait until the loop has ended, because options may come in
 * any order. outputFormatOf and outputIsFolder derive their answers from the finished Options, so
 * they belong after the loop as well. A broken rule is thrown as UsageError.
 */
#include "simulator/cli/options.h"

#include <sys/stat.h>

#include <cmath>

#include "simulator/files/compare.h"
#include "simulator/files/mat_file.h"
#include "simulator/model/failure.h"
#include "simulator/model/numbers.h"
#include "simulator/sweep/sweep.h"

// An explicit --output-format outranks the file name, so "--output-file r.mat --output-format csv"
// gives Csv. The answer is settled only once both options have been read.
OutputFormat outputFormatOf(const Options& options) {
    if (options.outputFormat) return *options.outputFormat;
    return isMatPath(options.outputFile) ? OutputFormat::Mat : OutputFormat::Csv;
}

// The answer can depend on the disk at the moment of the call: for a name without a trailing slash
// it changes when such a folder is created or removed.
bool outputIsFolder(const Options& options) {
    const std::string& path = options.outputFile;
    // back() on an empty string is undefined, so this test has to stay ahead of the next one.
    if (path.empty()) return false;
    // A trailing slash is decided before the disk is asked, so "runs/" counts as a folder even
    // while it does not exist yet.
    if (path.back() == '/') return true;
    struct stat info;
    // info is filled only when stat succeeds, so the order of the two tests matters. A missing or
    // unreachable path gives false rather than an error, and a symbolic link to a folder counts as
    // a folder because stat follows links.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// Hands out the arguments one by one; "--name=value" counts as "--name" "value".
class ArgumentReader {
public:
    // Keeps a reference to args, not a copy, so the vector must outlive the reader and stay
    // unchanged while it is in use.
    explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}

    // Fetches the next argument and returns false at the end, leaving *arg untouched. For
    // "--name=value" it hands out only the name and holds the rest for value().
    bool next(std::string* arg) {
        if (pending_) {
            // A value still pending means the previous option did not call value(). "--quiet=1" is
            // therefore reported one call late, with current_ still naming --quiet; it is caught
            // as the last argument too, since the loop calls next() once more before it ends.
            throw UsageError(current_ + " takes no value");
        }
        if (index_ >= args_.size()) return false;
        *arg = args_[index_++];
        // The first '=' splits, so "--interface-type=Engine=cs" becomes "--interface-type" and
        // "Engine=cs". Arguments without a leading "--" stay whole, which keeps an '=' in an FMU
        // path such as a=b.fmu.
        const size_t equals = arg->find('=');
        if (arg->rfind("--", 0) == 0 && equals != std::string::npos) {
            pendingValue_ = arg->substr(equals + 1);
            // A separate flag is needed because the value itself may be empty: "--output-file="
            // has one, of no characters, and must not fall through to the next argument.
            pending_ = true;
            arg->resize(equals);
        }
        // Copied after the cut, so that error messages name the option without its value.
        current_ = *arg;
        return true;
    }

    // The text after '=' comes first, otherwise the next argument is taken whatever it looks like,
    // so "--start-time -1" reads -1 and not an option.
    std::string value() {
        if (pending_) {
            // Clearing the flag marks the value as used; otherwise the following next() would
            // throw.
            pending_ = false;
            return pendingValue_;
        }
        if (index_ >= args_.size()) throw UsageError(current_ + " needs a value");
        // Advancing index_ here keeps next() from handing out the value again as an option or an
        // FMU path.
        return args_[index_++];
    }

    // A second value, as for "--start-value NAME VALUE"; never taken from "=".
    std::string secondValue() {
        if (index_ >= args_.size()) throw UsageError(current_ + " needs two values");
        return args_[index_++];
    }

private:
    // Refers to the vector given to parseArguments, which lives as long as the reader does.
    const std::vector<std::string>& args_;
    // Position of the first argument not yet handed out; next(), value() and secondValue() all
    // move it.
    size_t index_ = 0;
    // The argument last returned by next(), kept only for error messages.
    std::string current_;
    std::string pendingValue_;
    // True from the moment next() splits off a value until value() collects it.
    bool pending_ = false;
};

// Returns its argument so that it can wrap reader.value(). In Options an empty string stands for
// an option not given, so an empty file name let through here would look like no option at all.
std::string nonEmpty(const std::string& text, const std::string& what) {
    if (text.empty()) throw UsageError(what + " needs a non-empty value");
    return text;
}

double positive(const std::string& text, const std::string& what) {
    const double value = parseNumber(text, what);
    // Written as a negated comparison so that NaN is refused too: each ordered comparison with NaN
    // is false.
    if (!(value > 0)) throw UsageError(what + " must be positive, not " + text);
    return value;
}

// A whole number from 1 up, spelled in digits (an exponent is allowed: 1e8).
uint64_t count(const std::string& text, const std::string& what) {
    // Going through a double is what admits "1e8", which becomes 100000000.
    const double value = parseNumber(text, what);
    // The negated test catches NaN, the floor test refuses 2.5, and the upper bound is 2^53,
    // beyond which a double can no longer hold every whole number.
    if (!(value >= 1) || value != std::floor(value) || value > 9007199254740992.0)
        throw UsageError(what + " must be a whole number of at least 1, not " + text);
    // Exact, since the value is whole and lies between 1 and 2^53.
    return static_cast<uint64_t>(value);
}

}  // namespace

// Options take effect as they are read: a repeated single-valued option keeps its last value,
// while sweeps, start values, output variables and co-simulated components add up. After the loop
// the checks narrow by command: help and version leave first, then info, then check, so the
// remaining rules concern a run only.
Options parseArguments(const std::vector<std::string>& args) {
    Options options;
    ArgumentReader reader(args);
    std::string arg;
    // Set by "--", after which an argument starting with '-' is taken as the FMU path.
    bool optionsEnded = false;
    // Needed beside options.json, which is false both for "--format text" and when --format is
    // absent.
    bool formatGiven = false;
    std::string runOption;    // the first option that only a run takes
    std::string checkOption;  // the first option that check does not take
    // The tolerances in Options start with usable defaults, so their values cannot tell whether
    // the option was given.
    bool toleranceGiven = false;
    // Likewise, plainHeader is false both for "--csv-header quoted" and without the option.
    bool headerGiven = false;
    // info and check are commands only as the very first argument; in "--quiet info" the word info
    // is taken as the FMU path.
    bool first = true;
    while (reader.next(&arg)) {
        const bool leading = first;
        first = false;
        // A lone "-" and an empty argument do not count as options and go to the FMU path branch.
        // An empty one leaves fmuPath empty, which ends in "no FMU given" unless a path follows.
        const bool option = !optionsEnded && !arg.empty() && arg[0] == '-' && arg != "-";
        // Noted for every command but used only by info, after the loop. Only the first such
        // option is kept, for the message. Options exempted here pass with info; --version is
        // noted as well, without effect, because it returns before the check.
        if (option && arg != "--" && arg != "--help" && arg != "-h" && arg != "--format" && arg != "--quiet" &&
            arg.rfind("--max-", 0) != 0 && runOption.empty())
            runOption = arg;
        // The list for check is narrower on limits, with just the two about unpacking exempted,
        // and wider on tolerance and logging. --format is noted here, so check refuses it.
        if (option && checkOption.empty() &&
            !(arg == "--" || arg == "--help" || arg == "-h" || arg == "--tolerance" || arg == "--quiet" ||
              arg == "--logging-on" || arg == "--log-fmi-calls" || arg == "--log-file" ||
              arg == "--max-unpacked-size" || arg == "--max-archive-entries"))
            checkOption = arg;
        if (leading && (arg == "info" || arg == "check")) {
            // A file named info is still an FMU as ./info.
            options.command = arg == "info" ? Command::Info : Command::Check;
        } else if (!option) {
            // A non-empty fmuPath means one was already taken, whether it stood before, between or
            // after the options.
            if (!options.fmuPath.empty()) throw UsageError("more than one FMU given: " + arg);
            options.fmuPath = arg;
        } else if (arg == "--format") {
            const std::string value = reader.value();
            if (value != "text" && value != "json")
                throw UsageError("--format must be text or json, not '" + value + "'");
            options.json = value == "json";
            formatGiven = true;
        } else if (arg == "--sweep") {
            Sweep sweep;
            // The name must be read before the values, since the reader hands arguments out in
            // order; with "--sweep=NAME VALUES" the name comes from after the '='.
            sweep.name = nonEmpty(reader.value(), arg);
            const std::string values = reader.secondValue();
            sweep.values = sweepValueTexts(values, "--sweep " + sweep.name);
            // A ':' marks the START:STOP:COUNT form, whose text as typed is kept beside the values
            // made from it. A list such as 1,2,5 leaves range untouched.
            if (values.find(':') != std::string::npos) sweep.range = values;
            options.sweeps.push_back(std::move(sweep));
        } else if (arg == "-j" || arg == "--jobs" || (arg.rfind("-j", 0) == 0 && arg.size() > 2 && arg[2] != '-')) {
            // The number may be joined on: "-j8" gives "8" by substr, while "-j 8" and "--jobs=8"
            // go through the reader. Testing arg[1] keeps "--jobs", which is also longer than two
            // characters, out of the joined form. "-j-8" does not reach this branch and ends as an
            // unknown option.
            const std::string value = arg.size() > 2 && arg[1] == 'j' ? arg.substr(2) : reader.value();
            const uint64_t jobs = count(value, "-j");
            if (jobs > 4096)
                throw UsageError("-j " + value + " is more worker processes than make sense (at most 4096)");
            // The limit of 4096 above guarantees that the value fits a size_t of any width.
            options.jobs = static_cast<size_t>(jobs);
        } else if (arg == "--compare") {
            options.compareFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--tolerance") {
            // Both parts are replaced together; neither keeps its default from Options once
            // --tolerance is given.
            const Tolerance tolerance = parseTolerance(reader.value());
            options.compareRelative = tolerance.relative;
            options.compareAbsolute = tolerance.absolute;
            toleranceGiven = true;
        } else if (arg == "--initial-state-file") {
            options.initialStateFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--final-state-file") {
            options.finalStateFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--interface-type") {
            const std::string value = reader.value();
            // The last '=' divides here, so a component name may contain one: "a=b=cs" names the
            // component "a=b". "=cs" has no name, fails the equals > 0 test and is refused below
            // as neither cs nor me.
            const size_t equals = value.rfind('=');
            if (equals != std::string::npos && equals > 0) {
                // NAME=cs: a component of a system that steps as co-simulation beside the integrated ones.
                if (value.substr(equals + 1) != "cs")
                    throw UsageError("--interface-type " + value + ": a component can be asked to run as cs only");
                // Only the name is collected. interfaceType stays as it is, so Model Exchange for
                // the rest of the system has to be asked for by a separate "--interface-type me".
                options.coSimulated.push_back(value.substr(0, equals));
            } else if (value == "cs")
                options.interfaceType = InterfaceType::CoSimulation;
            else if (value == "me")
                options.interfaceType = InterfaceType::ModelExchange;
            else
                throw UsageError("--interface-type must be cs or me, not '" + value + "'");
        } else if (arg == "--start-time") {
            // Any sign is accepted here. The order of start and stop is checked after the loop,
            // because either may be given first.
            options.startTime = parseNumber(reader.value(), arg);
        } else if (arg == "--stop-time") {
            options.stopTime = parseNumber(reader.value(), arg);
        } else if (arg == "--output-interval") {
            options.outputInterval = positive(reader.value(), arg);
        } else if (arg == "--relative-tolerance") {
            options.relativeTolerance = positive(reader.value(), arg);
        } else if (arg == "--solver") {
            const std::string value = reader.value();
            if (value == "cvode")
                options.solver = Solver::Cvode;
            else if (value == "euler")
                options.solver = Solver::Euler;
            else
                throw UsageError("--solver must be cvode or euler, not '" + value + "'");
        } else if (arg == "--master") {
            const std::string value = reader.value();
            if (value == "gauss-seidel")
                options.jacobi = false;
            else if (value == "jacobi")
                options.jacobi = true;
            else
                throw UsageError("--master must be gauss-seidel or jacobi, not '" + value + "'");
        } else if (arg == "--input-interpolation") {
            const std::string value = reader.value();
            if (value == "linear")
                options.interpolation = Interpolation::Linear;
            else if (value == "step")
                options.interpolation = Interpolation::Step;
            else
                throw UsageError("--input-interpolation must be linear or step, not '" + value + "'");
        } else if (arg == "--start-value") {
            StartValue start;
            start.name = nonEmpty(reader.value(), arg);
            // Only the name must be non-empty; an empty VALUE is passed on as it is.
            start.value = reader.secondValue();
            options.startValues.push_back(std::move(start));
        } else if (arg == "--input-file") {
            options.inputFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--output-file") {
            options.outputFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--output-format") {
            const std::string value = reader.value();
            if (value == "csv")
                options.outputFormat = OutputFormat::Csv;
            else if (value == "mat")
                options.outputFormat = OutputFormat::Mat;
            else
                throw UsageError("--output-format must be csv or mat, not '" + value + "'");
        } else if (arg == "--csv-header") {
            const std::string value = reader.value();
            if (value != "quoted" && value != "plain")
                throw UsageError("--csv-header must be quoted or plain, not '" + value + "'");
            options.plainHeader = value == "plain";
            headerGiven = true;
        } else if (arg == "--output-variable") {
            options.outputVariables.push_back(nonEmpty(reader.value(), arg));
        } else if (arg == "--plot") {
            options.plotFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--cross-check") {
            options.crossCheckDir = nonEmpty(reader.value(), arg);
        } else if (arg == "--logging-on") {
            options.loggingOn = true;
        } else if (arg == "--log-fmi-calls") {
            options.logFmiCalls = true;
        } else if (arg == "--log-file") {
            options.logFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--stop-on-non-finite") {
            options.stopOnNonFinite = true;
        } else if (arg == "--max-output-points") {
            options.maxOutputPoints = count(reader.value(), arg);
        } else if (arg == "--max-events") {
            options.maxEvents = count(reader.value(), arg);
        } else if (arg == "--max-unpacked-size") {
            options.maxUnpackedBytes = count(reader.value(), arg);
        } else if (arg == "--max-archive-entries") {
            options.maxArchiveEntries = count(reader.value(), arg);
        } else {
            // Misspelled --max- options end here too: the prefix test above only exempts them from
            // runOption.
            throw UsageError("unknown option " + arg);
        }
    }
    // Help and version need no FMU and skip the rules below. Errors found inside the loop still
    // win: "--help --bogus" is refused.
    if (options.help || options.version) return options;
    if (options.fmuPath.empty()) throw UsageError("no FMU given");
    if (options.command == Command::Info) {
        // Returning here leaves the run rules out, as an option that only a run takes has just
        // been refused.
        if (!runOption.empty()) throw UsageError("info takes only --format, not " + runOption);
        return options;
    }
    if (options.command == Command::Check) {
        // This block must stay ahead of the rule that --tolerance needs --compare: check accepts
        // --tolerance without it.
        if (!checkOption.empty())
            throw UsageError(
                "check takes only --tolerance, --quiet, --logging-on, --log-fmi-calls, --log-file, "
                "--max-unpacked-size and --max-archive-entries, not " +
                checkOption);
        return options;
    }
    // From here on the command is Run.
    if (formatGiven) throw UsageError("--format belongs to info");
    if (toleranceGiven && options.compareFile.empty()) throw UsageError("--tolerance needs --compare");
    if (headerGiven && options.outputFile.empty()) throw UsageError("--csv-header needs --output-file");
    // The cross-check files are copies of the output file, in their own layout.
    if (options.plainHeader && !options.crossCheckDir.empty())
        throw UsageError("--csv-header plain cannot be combined with --cross-check, whose files keep quoted names");
    // Tests whether -j was given, not its number, which count() has already held to at least 1.
    if (options.jobs && options.sweeps.empty()) throw UsageError("-j needs --sweep: only a sweep runs workers");
    if (!options.outputFile.empty() && options.outputFile.back() == '/' && options.sweeps.empty())
        throw UsageError("--output-file " + options.outputFile + ": a folder takes the runs of a sweep, one file each");
    if (options.outputFormat && options.outputFile.empty()) throw UsageError("--output-format needs --output-file");
    // Asks for the effective format, so a .mat name with "--output-format csv" may still have a
    // CSV header option.
    if (headerGiven && outputFormatOf(options) == OutputFormat::Mat)
        throw UsageError("--csv-header belongs to a CSV output file, not a .mat file");
    // A folder passes because its runs get a file each: "--output-file runs/ --output-format mat"
    // is accepted, while "--output-file runs.mat" is refused unless a folder of that name exists.
    if (!options.sweeps.empty() && outputFormatOf(options) == OutputFormat::Mat && !outputIsFolder(options))
        throw UsageError("--output-file " + options.outputFile +
                         ": a sweep writes the results of all its runs into one CSV file, not a .mat file; "
                         "a folder (DIR/) takes one .mat file per run");
    if (!options.sweeps.empty()) {
        // std::pair's deduction turns each literal into const char*, giving all four entries one
        // type; as arrays of different lengths they could not share a braced list. The first
        // option found in this order is the one reported.
        for (const auto& [given, name] : {std::pair{!options.compareFile.empty(), "--compare"},
                                          std::pair{!options.initialStateFile.empty(), "--initial-state-file"},
                                          std::pair{!options.finalStateFile.empty(), "--final-state-file"},
                                          std::pair{!options.crossCheckDir.empty(), "--cross-check"}})
            if (given) throw UsageError(std::string("--sweep cannot be combined with ") + name);
        // Both would set the same variable, with no rule for which wins. Names are compared
        // exactly as typed.
        for (const StartValue& start : options.startValues)
            for (const Sweep& sweep : options.sweeps)
                if (start.name == sweep.name) throw UsageError("--sweep and --start-value both set " + start.name);
    }
    // Checked only when both are given, since a missing one is filled in later from the FMU. Equal
    // times are refused, so a run from 1 to 1 is an error.
    if (options.startTime && options.stopTime && !(*options.stopTime > *options.startTime))
        throw UsageError("--stop-time must be after --start-time");
    return options;
}

// Nothing ties this text to parseArguments or to Options, so a new option or a changed default
// must be entered here by hand; the 1073741824 shown for --max-unpacked-size, for example, is the
// 1 << 30 set in Options.
std::string usageText(const std::string& program) {
    return "usage: " + program +
           " [options] FMU\n"
           "       " +
           program +
           " info [--format text|json] FMU\n"
           "       " +
           program +
           " check [--tolerance REL[,ABS]] FMU\n"
           "Simulates an FMI 2.0 or 3.0 FMU for co-simulation or Model Exchange, or describes it; check runs\n"
           "it as its reference results in extra/org.fmi-standard.fmi-ls-ref/ were made (the default\n"
           "experiment, no input, co-simulation where offered, output at the reference's times) and\n"
           "compares every column with them as --compare does.\n"
           "FMU may also be a system of FMUs, an .ssp package or an .ssd with its files beside it:\n"
           "it runs as co-simulation of its FMUs, or in Model Exchange with --interface-type me, and\n"
           "info describes it.\n"
           "\n"
           "  --interface-type cs|me      interface to use (default: cs when the FMU offers it); a\n"
           "                              system with me integrates every component that offers Model\n"
           "                              Exchange under one integrator\n"
           "  --interface-type NAME=cs    in a system run with me: the component NAME steps as\n"
           "                              co-simulation beside the integrated ones; may be repeated\n"
           "  --start-time T              start time (default: the FMU's default experiment, else 0)\n"
           "  --stop-time T               stop time (default: the FMU's default experiment, else 1)\n"
           "  --output-interval H         output interval, also the communication step and the\n"
           "                              Euler step\n"
           "                              (default: the FMU's step size, else (stop - start) / 500)\n"
           "  --solver cvode|euler        Model Exchange integrator (default: cvode)\n"
           "  --relative-tolerance TOL    CVODE's relative tolerance (default: the FMU's, else 1e-6)\n"
           "  --start-value NAME VALUE    start value of a variable; may be repeated (in a system:\n"
           "                              component.variable, or a parameter or input of the system)\n"
           "  --master gauss-seidel|jacobi\n"
           "                              how a system's components step (default: gauss-seidel): in\n"
           "                              feedthrough order, each from the values its sources reached\n"
           "                              in the same step, cycles repeated until they converge; or\n"
           "                              all from the previous point, one step of lag per connection\n"
           "  --input-file FILE           CSV of inputs: first column time, then one column per input\n"
           "  --input-interpolation linear|step\n"
           "                              how continuous real inputs vary between rows (default:\n"
           "                              linear); a repeated time is a step in either case; every\n"
           "                              other input (discrete, integer, boolean) holds its row's value\n"
           "  --output-file FILE          CSV of the results: \"time\",\"name\",..., each value in the\n"
           "                              shortest text that reads back as the same double; Model\n"
           "                              Exchange writes a row on each side of every event, both at\n"
           "                              the event's time; FILE.mat: the same values as MATLAB v4\n"
           "                              matrices, as Modelica tools write them\n"
           "  --output-format csv|mat     the output file's format (default: mat for a name ending in\n"
           "                              .mat, else csv)\n"
           "  --csv-header quoted|plain   how the output file's header writes the names: in double\n"
           "                              quotes (default), or plain (time,y), quoted only where a\n"
           "                              name holds a comma, a quote, a blank or a line break\n"
           "  --output-variable NAME      variable to record; may be repeated (default: the outputs)\n"
           "  --plot FILE                 picture of the results (.png, .svg or .pdf), drawn by gnuplot\n"
           "  --cross-check DIR           also write MODEL_ref.csv, MODEL_ref.opt and MODEL_in.csv there\n"
           "  --logging-on                instantiate with logging on and show the FMU's log\n"
           "  --log-fmi-calls             show every FMI call the simulator makes\n"
           "  --log-file FILE             write the FMU's log and the calls there, not to stderr\n"
           "  --stop-on-non-finite        stop at the first NaN or infinite result and exit with 1\n"
           "                              (default: warn once and go on)\n"
           "  --sweep NAME VALUES         one run per value, VALUES being V1,V2,... or START:STOP:COUNT;\n"
           "                              repeated for several names, which gives every combination;\n"
           "                              --output-file DIR/ writes each run into DIR/run-00001.csv (or\n"
           "                              .mat with --output-format mat) and on, and DIR/index.csv\n"
           "  -j, --jobs N                worker processes for a sweep (default: one per core; under\n"
           "                              mpirun or srun, the sweep runs one run at a time on each rank)\n"
           "  --compare REF.csv           compare the results with REF.csv (\"time\" first, then variables\n"
           "                              by name), or with REF.mat as Modelica tools write it; exit 1\n"
           "                              when a value lies outside the tolerance\n"
           "  --tolerance REL[,ABS]       the comparison's tolerance (default: 1e-6,1e-9); an event of\n"
           "                              the reference (a time given twice) meets ours where their\n"
           "                              times differ by at most REL times the run's length\n"
           "  --initial-state-file FILE   continue from a state that --final-state-file wrote, from the\n"
           "                              time it holds unless --start-time is given\n"
           "  --final-state-file FILE     write the FMU's serialized state at the end of the run\n"
           "  --format text|json          how info shows the FMU (default: text)\n"
           "  --max-output-points N       refuse a run of more output points (default: 1e8)\n"
           "  --max-events N              end a Model Exchange run with an error after N events\n"
           "                              (default: 1000000)\n"
           "  --max-unpacked-size BYTES   refuse an FMU that unpacks to more (default: 1073741824)\n"
           "  --max-archive-entries N     refuse an FMU of more entries (default: 10000)\n"
           "  --quiet                     no progress line on the terminal (it shows only when stderr\n"
           "                              is one: for a sweep, and for a run longer than a second)\n"
           "  --version                   the simulator's version, the FMI version it imports and the\n"
           "                              versions of the libraries it was built with\n"
           "  -h, --help                  this text\n";
}
