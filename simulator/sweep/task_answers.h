// What local worker processes and MPI ranks send back for the tasks they are
// handed, and how many they are handed at once: the one framing and pacing of
// both transports, so that they divide the work alike.
#ifndef FMU_SIMULATOR_TASK_ANSWERS_H
#define FMU_SIMULATOR_TASK_ANSWERS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// An answer: task (8 bytes), kind (1), length (8), then the output or the
// message. One send carries one or more answers.
enum class AnswerKind : unsigned char { Output = 0, TaskFailed = 1, SetupFailed = 2 };
constexpr size_t kHeader = 17;

// Answers sent together: at most this many bytes, or this long after the first.
constexpr size_t kBatchBytes = 64 * 1024;
constexpr int64_t kBatchNanoseconds = 20000000;

// Tasks handed out beyond the first one not yet delivered, per worker or
// rank: outputs that arrive ahead of their turn wait in memory, and a slow
// task must not let them pile up without end.
constexpr size_t kWindowPerRunner = 32;

inline void appendAnswer(std::string& out, uint64_t task, AnswerKind kind, std::string_view text) {
    char header[kHeader];
    const uint64_t length = text.size();
    std::memcpy(header, &task, 8);
    header[8] = static_cast<char>(kind);
    std::memcpy(header + 9, &length, 8);
    out.append(header, kHeader).append(text);
}

// The header of the answer that starts at `bytes` (kHeader bytes at least);
// its output or message, `length` bytes, follows.
struct AnswerHeader {
    uint64_t task = 0;
    AnswerKind kind = AnswerKind::Output;
    uint64_t length = 0;
};
inline AnswerHeader readAnswerHeader(const char* bytes) {
    AnswerHeader header;
    std::memcpy(&header.task, bytes, 8);
    header.kind = static_cast<AnswerKind>(bytes[8]);
    std::memcpy(&header.length, bytes + 9, 8);
    return header;
}

// Tasks handed to a worker or rank ahead of its answers, so that it never
// waits for the next: many while many are left, so that the parent sends
// seldom, and few towards the end, so that all finish together.
inline size_t tasksAhead(size_t left, size_t runners) {
    constexpr size_t kFewestAhead = 2;
    constexpr size_t kMostAhead = 16;
    return std::clamp(left / (4 * runners), kFewestAhead, kMostAhead);
}

#endif
