// The host side of every test and of the simulator: a logger that records
// each line, and an allocator that counts, checks and can fail requests.
#ifndef FMU_HOST_TEST_HOST_H
#define FMU_HOST_TEST_HOST_H

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fmi2/fmi2.h"
#include "fmi3/fmi3.h"

struct LogLine {
    void* environment;
    std::string instanceName;
    fmi2Status status;
    std::string category;
    std::string text;
};

// Receives the lines of every instance whose componentEnvironment points at it.
class LogRecorder {
public:
    // The fmi2CallbackLogger: formats with vsnprintf and records the line in
    // the recorder named by the environment (or in fallback() when it is NULL).
    static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                       fmi2String category, fmi2String message, ...) __attribute__((format(printf, 5, 6)));
    // The fmi3LogMessageCallback: records the finished text as it is, with an
    // empty instance name (3.0 passes none) and the status as its fmi2 equal.
    static void logMessage3(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                            fmi3String message);
    static LogRecorder& fallback();

    std::vector<LogLine> lines() const;
    std::vector<std::string> texts() const;
    size_t size() const;
    void clear();
    // Also echo each line to stderr as it arrives.
    void setEcho(bool echo) { echo_ = echo; }

private:
    void record(LogLine line);

    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    bool echo_ = false;
};

// The allocator over calloc. FMI 2 callbacks carry no user pointer, so its
// state is process-wide; reset() it at the start of a test.
namespace TestAlloc {
void* allocate(size_t count, size_t size);
void release(void* block);

// Clears all counters. failAt >= 0 makes request number failAt (counting from
// 0) return NULL; persistent makes every later request fail too.
void reset(long failAt = -1, bool persistent = false);
size_t calls();     // allocate requests, failed ones included
size_t failures();  // requests answered with NULL on purpose
size_t liveBlocks();
size_t liveBytes();
size_t badFrees();                                  // double frees and frees of foreign pointers
std::vector<std::pair<size_t, size_t>> requests();  // (count, size) of every request
}  // namespace TestAlloc

// What the test build of the FMI 3.0 library allocates through instead of the
// C library (the simpleThermal_fmi3_testalloc variant leaves these undefined):
// a test executable that exports its symbols (ENABLE_EXPORTS) and links the
// test host lends them TestAlloc.
extern "C" void* fmuTestAllocate(size_t count, size_t size);
extern "C" void fmuTestRelease(void* block);

// A callback record wired to the recorder and the test allocator.
fmi2CallbackFunctions makeCallbacks(LogRecorder* recorder);

#endif
