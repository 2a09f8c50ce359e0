// What the two versions' calls files share: the checking of each call's
// status against the FMU's log, the trace of calls, and the texts of values in it.
#ifndef FMU_SIMULATOR_CALLS_H
#define FMU_SIMULATOR_CALLS_H

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "simulator/run/fmu_instance.h"
#include "simulator/run/importer_host.h"

// One instance's log and trace. A call begins (forgetting the messages of the
// call before) and finishes with its status: OK passes, a warning is shown
// with the FMU's message, anything worse throws Failure with it; a fatal
// status marks the instance as not to be called again.
class CallLog {
public:
    // fatalName: the version's fatal status ("fmi2Fatal"), for the message of a call after it.
    // prefix: "component: " before each line of a system's component, else "".
    CallLog(FILE* sink, bool loggingOn, bool traceCalls, const char* fatalName, std::string prefix = "")
        : log(sink, loggingOn),
          sink_(sink),
          traceCalls_(traceCalls),
          fatalName_(fatalName),
          prefix_(std::move(prefix)) {}

    // Throws when the instance reported a fatal status before.
    void begin() {
        if (fatal) refuseAfterFatal();
        log.clear();
    }
    // status: 0 (OK) to 4 (Fatal), statusText its name in the version. The
    // OK call untraced, as nearly every call of a run is, costs a test or two.
    void finish(const char* call, int status, const char* statusText, const std::string& arguments) {
        if (traceCalls_) trace(call, arguments, statusText);
        if (status != 0) notOk(call, status, statusText);
    }
    // The same with the trace's arguments made by arguments() only when tracing.
    template <typename Arguments>
    void finishWith(const char* call, int status, const char* statusText, const Arguments& arguments) {
        if (traceCalls_) trace(call, arguments(), statusText);
        if (status != 0) notOk(call, status, statusText);
    }
    void trace(const char* call, const std::string& arguments, const char* result) const;
    // A line of the trace as it is, for calls without a result.
    void traceLine(const std::string& line) const;
    bool tracing() const { return traceCalls_; }
    // The FMU's most severe message since begin(), or a text saying there was none.
    std::string fmuMessage() const;
    bool fatal = false;
    ImporterLog log;

private:
    [[noreturn]] void refuseAfterFatal() const;
    // A warning shown, anything worse thrown.
    void notOk(const char* call, int status, const char* statusText);
    FILE* sink_;
    bool traceCalls_;
    const char* fatalName_;
    std::string prefix_;
};

// printf into a string of at most 255 characters.
std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "%.16g", the trace's form of a double.
std::string traceNumber(double value);
// An array of doubles and its length, "{1, 2}, 2", as the trace shows them.
std::string traceReals(const double* values, size_t n);

template <typename T, typename Show>
std::string traceList(const T* values, size_t n, Show show) {
    std::string out = "{";
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += show(values[i]);
    }
    return out + "}";
}

std::unique_ptr<FmuInstance> openFmi2(const std::string& libraryPath, const std::string& libraryName,
                                      const ModelDescription& model, bool loggingOn, bool traceCalls, FILE* logSink,
                                      const std::string& componentName);
std::unique_ptr<FmuInstance> openFmi3(const std::string& libraryPath, const std::string& libraryName,
                                      const ModelDescription& model, bool loggingOn, bool traceCalls, FILE* logSink,
                                      const std::string& componentName);

#endif
