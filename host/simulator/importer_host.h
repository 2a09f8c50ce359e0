// The simulator's side of the FMI callbacks for production runs: the C
// library's calloc and free (with a count of live blocks, nothing more), and a
// logger that writes each line as it comes and keeps only the last messages
// for error reports, so that memory stays flat over any length of run.
#ifndef FMU_HOST_SIMULATOR_IMPORTER_HOST_H
#define FMU_HOST_SIMULATOR_IMPORTER_HOST_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "fmi2/fmi2.h"

// The FMU's log for one instance, named by the componentEnvironment.
class ImporterLog {
public:
    // Lines are written to sink (stderr or the log file) when echo is on.
    ImporterLog(FILE* sink, bool echo) : sink_(sink), echo_(echo) {}

    static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                       fmi2String category, fmi2String message, ...) __attribute__((format(printf, 5, 6)));

    // Forgets the messages kept so far, at the start of each FMI call.
    void clear();
    // The text of the most severe message since clear() (the latest of equal
    // severity), or "" when the FMU wrote none.
    std::string worstMessage() const;
    fmi2Status worstStatus() const { return worstStatus_; }
    bool empty() const { return worstLength_ < 0; }

private:
    static constexpr size_t kKept = 1024;  // longer messages are cut in error reports only
    FILE* sink_;
    bool echo_;
    fmi2Status worstStatus_ = fmi2OK;
    int worstLength_ = -1;
    char worst_[kKept] = {};
};

// Live blocks handed out by importerCallbacks' allocator and not freed yet.
size_t importerLiveBlocks();

// A callback record with calloc, free and the log's logger.
fmi2CallbackFunctions importerCallbacks(ImporterLog* log);

const char* statusName(fmi2Status status);

#endif
