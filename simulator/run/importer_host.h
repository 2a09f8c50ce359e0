// The simulator's side of the FMI callbacks for production runs: the C
// library's calloc and free (with a count of live blocks, nothing more), and a
// logger that writes each line as it comes and keeps only the last messages
// for error reports, so that memory stays flat over any length of run.
#ifndef FMU_SIMULATOR_IMPORTER_HOST_H
#define FMU_SIMULATOR_IMPORTER_HOST_H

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
    // A message that is finished text (FMI 3.0's): shown as the FMI 2.0 ones
    // are, "[category] statusText instance: text". status is the version's
    // status code, 0 (OK) to 4 (Fatal) in both versions.
    void add(int status, const char* statusText, const char* category, const char* instance, const char* text);

    // Forgets the messages kept so far, at the start of each FMI call.
    void clear() {
        worstLength_ = -1;
        worstStatus_ = 0;
    }
    // The text of the most severe message since clear() (the latest of equal
    // severity), or "" when the FMU wrote none.
    std::string worstMessage() const;
    int worstStatus() const { return worstStatus_; }
    bool empty() const { return worstLength_ < 0; }

private:
    static constexpr size_t kKept = 1024;  // longer messages are cut in error reports only
    FILE* sink_;
    bool echo_;
    int worstStatus_ = 0;
    int worstLength_ = -1;
    char worst_[kKept] = {};
};

// Live blocks handed out by importerCallbacks' allocator and not freed yet.
size_t importerLiveBlocks();

// A callback record with calloc, free and the log's logger.
fmi2CallbackFunctions importerCallbacks(ImporterLog* log);

const char* statusName(fmi2Status status);

#endif
