/*
 * Turns the status of each FMI call into a pass, a warning or a Failure, writes the trace lines,
 * and picks the opener for the model's FMI version. The inline methods of CallLog come here only
 * when a call is traced, is not OK, or follows a fatal status.
 */
#include "simulator/run/fmu_instance.h"

#include <algorithm>
#include <cstdarg>

#include "simulator/model/failure.h"
#include "simulator/run/calls.h"

void CallLog::refuseAfterFatal() const {
    throw Failure(std::string("the FMU reported ") + fatalName_ + "; it cannot be called again");
}

std::string CallLog::fmuMessage() const { return log.empty() ? "the FMU wrote no message" : log.worstMessage(); }

void CallLog::trace(const char* call, const std::string& arguments, const char* result) const {
    if (traceCalls_) std::fprintf(sink_, "%s%s(%s) -> %s\n", prefix_.c_str(), call, arguments.c_str(), result);
}

void CallLog::traceLine(const std::string& line) const {
    if (traceCalls_) std::fprintf(sink_, "%s%s\n", prefix_.c_str(), line.c_str());
}

void CallLog::notOk(const char* call, int status, const char* statusText) {
    // Set before the throw below, so that the next begin() refuses the call. Statuses 2 and 3
    // throw as well but leave the flag alone.
    if (status == 4) fatal = true;
    if (status == 1) {
        std::fprintf(stderr, "warning: %s%s returned %s: %s\n", prefix_.c_str(), call, statusText,
                     fmuMessage().c_str());
        return;
    }
    throw Failure(std::string(call) + " returned " + statusText + ": " + fmuMessage());
}

std::string formatText(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[256];
    const int length = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had: 300 is cut to the 255 characters
    // the buffer holds, and a negative result, an encoding error, gives "".
    return length < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(length), 255));
}

std::string traceNumber(double value) { return formatText("%.16g", value); }

std::string traceReals(const double* values, size_t n) {
    return traceList(values, n, traceNumber) + ", " + std::to_string(n);
}

std::unique_ptr<FmuInstance> openFmu(const std::string& libraryPath, const std::string& libraryName,
                                     const ModelDescription& model, bool loggingOn, bool traceCalls, FILE* logSink,
                                     const std::string& componentName) {
    if (model.majorVersion >= 3)
        return openFmi3(libraryPath, libraryName, model, loggingOn, traceCalls, logSink, componentName);
    return openFmi2(libraryPath, libraryName, model, loggingOn, traceCalls, logSink, componentName);
}
