/*
 * Formats and stores what an FMU logs, and hands out memory whose requests and releases are
 * tracked under a lock. Both log callbacks reduce their arguments to a LogLine and pass it to
 * record() on the recorder that the environment names. allocate() and release() share one
 * process-wide State: the first enters a block in the live map, the second frees only what it
 * finds there. reset() starts a new count, and the getters read it afterwards.
 */
#include "test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

void LogRecorder::logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                         fmi2String category, fmi2String message, ...) {
    LogRecorder& recorder = environment != nullptr ? *static_cast<LogRecorder*>(environment) : fallback();
    std::string text;
    if (message != nullptr) {
        va_list args;
        va_start(args, message);
        va_list again;
        // vsnprintf uses up the argument list it is given, so the second pass needs a copy taken
        // before the first one runs.
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, message, args);
        va_end(args);
        // The measured length leaves out the terminator: "n=%d" with 12 gives 4, so the buffer
        // grows to 5 for the write and is cut back to 4. A zero or negative length leaves text
        // empty, and the line is still recorded.
        if (length > 0) {
            text.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), message, again);
            text.resize(static_cast<size_t>(length));
        }
        va_end(again);
    } else {
        text = "<NULL format>";
    }
    recorder.record(LogLine{environment, instanceName != nullptr ? instanceName : "<NULL instance>", status,
                            category != nullptr ? category : "<NULL category>", std::move(text)});
}

void LogRecorder::logMessage3(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String category,
                              fmi3String message) {
    LogRecorder& recorder = environment != nullptr ? *static_cast<LogRecorder*>(environment) : fallback();
    // The two status enums agree value for value (fmi3 has no Pending).
    recorder.record(LogLine{environment, std::string(), static_cast<fmi2Status>(status),
                            category != nullptr ? category : "<NULL category>",
                            message != nullptr ? message : "<NULL message>"});
}

void LogRecorder::record(LogLine line) {
    // One lock covers echo and append, so stderr shows the lines in the order lines_ keeps them.
    std::lock_guard lock(mutex_);
    if (echo_)
        std::fprintf(stderr, "[%s] %s: %s\n", line.category.c_str(), line.instanceName.c_str(), line.text.c_str());
    lines_.push_back(std::move(line));
}

LogRecorder& LogRecorder::fallback() {
    static LogRecorder recorder;
    return recorder;
}

std::vector<LogLine> LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogRecorder::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) out.push_back(line.text);
    return out;
}

size_t LogRecorder::size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

void LogRecorder::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

namespace TestAlloc {
namespace {

// liveBytes is the sum of the sizes held in live, so the two must change together. A negative
// failAt turns planned failures off.
struct State {
    std::mutex mutex;
    std::unordered_map<void*, size_t> live;
    std::vector<std::pair<size_t, size_t>> requests;
    size_t liveBytes = 0;
    size_t failures = 0;
    size_t badFrees = 0;
    long failAt = -1;
    bool persistent = false;
};

State& state() {
    static State* s = new State;  // outlives every static destructor that may still free
    return *s;
}

}  // namespace

void* allocate(size_t count, size_t size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const long index = static_cast<long>(s.requests.size());
    s.requests.emplace_back(count, size);
    // With failAt 2 the third request fails, and persistent fails the later ones too. The request
    // is already listed, so calls() counts it.
    if (s.failAt >= 0 && (index == s.failAt || (s.persistent && index > s.failAt))) {
        ++s.failures;
        return nullptr;
    }
    // A zero count or size becomes 1, so the caller gets a real block and not a null that looks
    // like a failure; its recorded size stays 0.
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    s.live.emplace(block, count * size);
    s.liveBytes += count * size;
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.live.find(block);
    if (it == s.live.end()) {
        ++s.badFrees;  // not ours, or already released: never hand it to free()
        return;
    }
    s.liveBytes -= it->second;
    s.live.erase(it);
    std::free(block);
}

// live and liveBytes are kept, because blocks handed out earlier can still come back through
// release(). Emptying requests restarts the numbering that failAt refers to.
void reset(long failAt, bool persistent) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.requests.clear();
    s.failures = 0;
    s.badFrees = 0;
    s.failAt = failAt;
    s.persistent = persistent;
}

size_t calls() {
    std::lock_guard lock(state().mutex);
    return state().requests.size();
}
size_t failures() {
    std::lock_guard lock(state().mutex);
    return state().failures;
}
size_t liveBlocks() {
    std::lock_guard lock(state().mutex);
    return state().live.size();
}
size_t liveBytes() {
    std::lock_guard lock(state().mutex);
    return state().liveBytes;
}
size_t badFrees() {
    std::lock_guard lock(state().mutex);
    return state().badFrees;
}
std::vector<std::pair<size_t, size_t>> requests() {
    std::lock_guard lock(state().mutex);
    return state().requests;
}

}  // namespace TestAlloc

extern "C" void* fmuTestAllocate(size_t count, size_t size) { return TestAlloc::allocate(count, size); }
extern "C" void fmuTestRelease(void* block) { TestAlloc::release(block); }

fmi2CallbackFunctions makeCallbacks(LogRecorder* recorder) {
    // The recorder is only pointed to, so it must outlive the instance; with a null one the lines
    // go to fallback().
    return fmi2CallbackFunctions{LogRecorder::logger, TestAlloc::allocate, TestAlloc::release, nullptr, recorder};
}
