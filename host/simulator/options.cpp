/*
 * Turns the command line into an Options record and supplies the usage text. parseArguments goes
 * through the arguments once with an ArgumentReader, which keeps the position and a value split
 * off from an argument such as "--solver=euler"; the branch for an option then pulls the values it
 * takes. Numbers go through parseNumber, directly or by way of positive and count, and bad input
 * ends in a UsageError. Checks that span the whole command line wait until the loop has ended,
 * because options may come in any order.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "failure.h"

double parseNumber(const std::string& text, const std::string& what) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would look like a failure here.
    errno = 0;
    const double value = std::strtod(begin, &end);
    // The end test refuses trailing text: for "12x" strtod stops after two of three characters.
    // Empty text needs its own test, since there end equals begin and the length is 0, which would
    // pass as the number 0. "1e999" fails with ERANGE, while "inf" and "nan" parse and are caught
    // by isfinite.
    if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a finite number");
    return value;
}

namespace {

// Hands out the arguments one by one; "--name=value" counts as "--name" "value".
class ArgumentReader {
public:
    // Keeps a reference, not a copy, so the argument vector must outlive the reader.
    explicit ArgumentReader(const std::vector<std::string>& args) : args_(args) {}

    bool next(std::string* arg) {
        // A value still pending here was never fetched by the option before it, as with
        // "--help=1". The test comes before the end-of-arguments test so that this is also
        // reported when it was the last argument.
        if (pending_) {
            throw UsageError(current_ + " takes no value");
        }
        if (index_ >= args_.size()) return false;
        *arg = args_[index_++];
        // Splits at the first "=", so "--log-file=a=b" gives the value "a=b". An argument that
        // does not start with "--", such as an FMU path containing "=", stays whole.
        const size_t equals = arg->find('=');
        if (arg->rfind("--", 0) == 0 && equals != std::string::npos) {
            pendingValue_ = arg->substr(equals + 1);
            pending_ = true;
            arg->resize(equals);
        }
        current_ = *arg;
        return true;
    }

    // Prefers the text after "=", which may be empty, and otherwise consumes the next argument
    // whatever it looks like; that is how "--start-time -5" gets its negative number.
    std::string value() {
        if (pending_) {
            pending_ = false;
            return pendingValue_;
        }
        if (index_ >= args_.size()) throw UsageError(current_ + " needs a value");
        return args_[index_++];
    }

    // A second value, as for "--start-value NAME VALUE"; never taken from "=".
    std::string secondValue() {
        if (index_ >= args_.size()) throw UsageError(current_ + " needs two values");
        return args_[index_++];
    }

private:
    const std::vector<std::string>& args_;
    size_t index_ = 0;
    std::string current_;
    std::string pendingValue_;
    bool pending_ = false;
};

std::string nonEmpty(const std::string& text, const std::string& what) {
    if (text.empty()) throw UsageError(what + " needs a non-empty value");
    return text;
}

// Written as a negated comparison, which refuses zero as well as negative numbers; parseNumber has
// already refused NaN and infinity.
double positive(const std::string& text, const std::string& what) {
    const double value = parseNumber(text, what);
    if (!(value > 0)) throw UsageError(what + " must be positive, not " + text);
    return value;
}

// A whole number from 1 up, spelled in digits (an exponent is allowed: 1e8).
uint64_t count(const std::string& text, const std::string& what) {
    const double value = parseNumber(text, what);
    // The upper bound is 2^53, up to which a double holds every whole number exactly, so the cast
    // below neither rounds nor overflows. "1e8" gives 100000000, whereas "2.5" differs from its
    // floor and "0" is below 1.
    if (!(value >= 1) || value != std::floor(value) || value > 9007199254740992.0)
        throw UsageError(what + " must be a whole number of at least 1, not " + text);
    return static_cast<uint64_t>(value);
}

}  // namespace

// An option with a single value that is given twice keeps the last one; --start-value and
// --output-variable append instead. --help does not end the loop, so a mistake in a later argument
// is still reported.
Options parseArguments(const std::vector<std::string>& args) {
    Options options;
    ArgumentReader reader(args);
    std::string arg;
    bool optionsEnded = false;
    while (reader.next(&arg)) {
        // The empty test must precede arg[0] != '-'. A lone "-" counts as the FMU's path, and so
        // does any argument after "--", even one that starts with a dash.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!options.fmuPath.empty()) throw UsageError("more than one FMU given: " + arg);
            options.fmuPath = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--interface-type") {
            const std::string value = reader.value();
            if (value == "cs")
                options.interfaceType = InterfaceType::CoSimulation;
            else if (value == "me")
                options.interfaceType = InterfaceType::ModelExchange;
            else
                throw UsageError("--interface-type must be cs or me, not '" + value + "'");
        } else if (arg == "--start-time") {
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
            // Name and value are fetched in separate statements because each call moves the reader
            // on. Both "--start-value k 3" and "--start-value=k 3" give the name k and the value
            // 3. Only the name must be non-empty; an empty value is passed on as it is.
            start.name = nonEmpty(reader.value(), arg);
            start.value = reader.secondValue();
            options.startValues.push_back(std::move(start));
        } else if (arg == "--input-file") {
            options.inputFile = nonEmpty(reader.value(), arg);
        } else if (arg == "--output-file") {
            options.outputFile = nonEmpty(reader.value(), arg);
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
        } else if (arg == "--stop-on-non-finite") {
            options.stopOnNonFinite = true;
        } else if (arg == "--max-output-points") {
            options.maxOutputPoints = count(reader.value(), arg);
        } else if (arg == "--max-unpacked-size") {
            options.maxUnpackedBytes = count(reader.value(), arg);
        } else if (arg == "--max-archive-entries") {
            options.maxArchiveEntries = count(reader.value(), arg);
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    // Returns ahead of the checks below, so that --help works without an FMU.
    if (options.help) return options;
    if (options.fmuPath.empty()) throw UsageError("no FMU given");
    // Can only be judged when both times were given; a missing one stays unset in the result.
    // Equal times are refused too.
    if (options.startTime && options.stopTime && !(*options.stopTime > *options.startTime))
        throw UsageError("--stop-time must be after --start-time");
    return options;
}

// Returns the text and leaves printing to the caller. The option names and defaults are written
// out by hand, so a change to an option in parseArguments or to a default has to be repeated here.
std::string usageText(const std::string& program) {
    return "usage: " + program +
           " [options] FMU\n"
           "Simulates an FMI 2.0 FMU for co-simulation or Model Exchange.\n"
           "\n"
           "  --interface-type cs|me      interface to use (default: cs when the FMU offers it)\n"
           "  --start-time T              start time (default: the FMU's default experiment, else 0)\n"
           "  --stop-time T               stop time (default: the FMU's default experiment, else 1)\n"
           "  --output-interval H         output interval, also the communication step and the\n"
           "                              Euler step\n"
           "                              (default: the FMU's step size, else (stop - start) / 500)\n"
           "  --solver cvode|euler        Model Exchange integrator (default: cvode)\n"
           "  --relative-tolerance TOL    CVODE's relative tolerance (default: the FMU's, else 1e-6)\n"
           "  --start-value NAME VALUE    start value of a variable; may be repeated\n"
           "  --input-file FILE           CSV of inputs: first column time, then one column per input\n"
           "  --input-interpolation linear|step\n"
           "                              how real inputs vary between rows (default: linear); a\n"
           "                              repeated time is a step in either case\n"
           "  --output-file FILE          CSV of the results: \"time\",\"name\",... with %.16g values\n"
           "  --output-variable NAME      variable to record; may be repeated (default: the outputs)\n"
           "  --plot FILE                 picture of the results (.png, .svg or .pdf), drawn by gnuplot\n"
           "  --cross-check DIR           also write MODEL_ref.csv, MODEL_ref.opt and MODEL_in.csv there\n"
           "  --logging-on                instantiate with logging on and show the FMU's log\n"
           "  --log-fmi-calls             show every FMI call the simulator makes\n"
           "  --log-file FILE             write the FMU's log and the calls there, not to stderr\n"
           "  --stop-on-non-finite        stop at the first NaN or infinite result and exit with 1\n"
           "                              (default: warn once and go on)\n"
           "  --max-output-points N       refuse a run of more output points (default: 1e8)\n"
           "  --max-unpacked-size BYTES   refuse an FMU that unpacks to more (default: 1073741824)\n"
           "  --max-archive-entries N     refuse an FMU of more entries (default: 10000)\n"
           "  -h, --help                  this text\n";
}
