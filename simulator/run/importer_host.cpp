/*
 * Gives the FMU its memory and logging callbacks and keeps the worst message of the current call
 * for error reports. FMI 2.0 messages arrive at logger as a format with arguments, finished texts
 * at add; both echo the line if asked and then apply the same rule for replacing the kept one. The
 * block count is one for the whole process, shared by all instances.
 */
#include "simulator/run/importer_host.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>

namespace {

std::atomic<size_t> liveBlocks{0};

void* allocate(size_t count, size_t size) {
    void* block = std::calloc(count, size);
    // A failed allocation is not counted, just as release skips null, so the count matches the
    // blocks really held.
    if (block != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

const char* statusName(fmi2Status status) {
    switch (status) {
        case fmi2OK:
            return "fmi2OK";
        case fmi2Warning:
            return "fmi2Warning";
        case fmi2Discard:
            return "fmi2Discard";
        case fmi2Error:
            return "fmi2Error";
        case fmi2Fatal:
            return "fmi2Fatal";
        case fmi2Pending:
            return "fmi2Pending";
    }
    return "an unknown status";
}

void ImporterLog::logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                         fmi2String category, fmi2String message, ...) {
    if (environment == nullptr) return;  // not one of ours: nowhere to put it
    ImporterLog& log = *static_cast<ImporterLog*>(environment);
    if (message == nullptr) message = "<NULL format>";
    va_list args;
    va_start(args, message);
    if (log.echo_) {
        // Printing uses up an argument list, and the kept message below needs args once more, so
        // the echo works on a copy.
        va_list again;
        va_copy(again, args);
        std::fprintf(log.sink_, "[%s] %s %s: ", category != nullptr ? category : "", statusName(status),
                     instanceName != nullptr ? instanceName : "");
        std::vfprintf(log.sink_, message, again);
        std::fputc('\n', log.sink_);
        va_end(again);
    }
    // A negative length means nothing is kept yet. After a warning, an error and another warning
    // the error stays; a second error would replace it.
    if (log.worstLength_ < 0 || status >= log.worstStatus_) {
        const int length = std::vsnprintf(log.worst_, sizeof log.worst_, message, args);
        log.worstLength_ = length < 0 ? 0 : length;
        log.worstStatus_ = status;
    }
    va_end(args);
}

void ImporterLog::add(int status, const char* statusText, const char* category, const char* instance,
                      const char* text) {
    if (text == nullptr) text = "<NULL message>";
    if (echo_)
        std::fprintf(sink_, "[%s] %s %s: %s\n", category != nullptr ? category : "", statusText,
                     instance != nullptr ? instance : "", text);
    if (worstLength_ < 0 || status >= worstStatus_) {
        const int length = std::snprintf(worst_, sizeof worst_, "%s", text);
        worstLength_ = length < 0 ? 0 : length;
        worstStatus_ = status;
    }
}

std::string ImporterLog::worstMessage() const {
    if (worstLength_ < 0) return "";
    // worstLength_ is the uncut length, so a message of 3000 characters gives the 1023 that fit
    // before the terminating zero.
    return std::string(worst_, std::min(static_cast<size_t>(worstLength_), kKept - 1));
}

size_t importerLiveBlocks() { return liveBlocks.load(std::memory_order_relaxed); }

fmi2CallbackFunctions importerCallbacks(ImporterLog* log) {
    // The log's address comes back to logger as the environment, so the log must outlive the FMU's
    // use of this record.
    return fmi2CallbackFunctions{ImporterLog::logger, allocate, release, nullptr, log};
}
