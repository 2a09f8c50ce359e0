// The sweep's transport between the ranks of an MPI job: the module
// fmu-simulator-mpi.so, which the simulator loads under a launcher.
//
// Rank 0 hands out tasks ahead of need, so that no rank waits for its next,
// and takes the answers as they come; its main thread speaks MPI alone (and
// writes the outputs), while a thread of its own runs tasks like any other
// rank. Every other rank runs its tasks on its main thread and looks for a
// stop from rank 0 between tasks and, through the run's watch, a few times a
// second within one. At the end, or when a task fails, rank 0 tells every rank
// to stop and waits until each has said goodbye, so that no message is left
// half sent when MPI ends.
#include <mpi.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "simulator/model/failure.h"
#include "simulator/run/watch.h"
#include "simulator/sweep/cluster.h"
#include "simulator/sweep/task_answers.h"

namespace {

enum Tag : int { kTasks = 1, kStop = 2, kAnswer = 3, kGoodbye = 4 };
// How long rank 0 waits for the others to stop before it ends the job.
constexpr double kGoodbyeSeconds = 10;
// How often a rank looks for a stop within a run.
constexpr double kStopCheckSeconds = 0.1;

const MPI_Comm kWorld = MPI_COMM_WORLD;

// Waiting while nothing arrives: a spin at first, then ever longer naps up
// to a millisecond, so that a rank with nothing to do leaves its core to
// those that compute.
void pause(unsigned idle) {
    if (idle < 64) {
        sched_yield();
        return;
    }
    const long nanoseconds = std::min<long>(1000000, 1000L << std::min(idle - 64, 10u));
    const timespec nap{0, nanoseconds};
    ::nanosleep(&nap, nullptr);
}

// MPI from the start of the sweep to its end on this rank.
class Session {
public:
    Session() {
        int provided = 0;
        // Only the main thread speaks MPI; rank 0's runner thread never does.
        if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
            throw Failure("cannot start MPI");
    }
    ~Session() { MPI_Finalize(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "an unknown host";
    return name;
}

// A message from `source` with `tag`, waiting for it when `wait`; false when none is there.
bool receive(int source, int tag, bool wait, std::string* bytes, MPI_Status* status) {
    int flag = 1;
    if (wait)
        MPI_Probe(source, tag, kWorld, status);
    else
        MPI_Iprobe(source, tag, kWorld, &flag, status);
    if (!flag) return false;
    int count = 0;
    MPI_Get_count(status, MPI_BYTE, &count);
    bytes->resize(static_cast<size_t>(count));
    MPI_Recv(bytes->data(), count, MPI_BYTE, status->MPI_SOURCE, status->MPI_TAG, kWorld, MPI_STATUS_IGNORE);
    return true;
}

void send(int destination, int tag, const void* data, size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) throw Failure("an output of more than 2 GiB cannot be sent to rank 0");
    MPI_Send(data, static_cast<int>(size), MPI_BYTE, destination, tag, kWorld);
}

// ---- the ranks that run tasks ----

// Within a run: a stop from rank 0 ends it.
class StopFromRankZero : public RunWatch {
public:
    StopFromRankZero() : RunWatch(kStopCheckSeconds) {}

protected:
    void beat(double) override {
        int flag = 0;
        MPI_Iprobe(0, kStop, kWorld, &flag, MPI_STATUS_IGNORE);
        if (!flag) return;
        MPI_Recv(nullptr, 0, MPI_BYTE, 0, kStop, kWorld, MPI_STATUS_IGNORE);
        throw TasksStopped();
    }
};

// Answers on their way to rank 0: sent without waiting for rank 0 to take
// them, each buffer kept until its send is done.
class Outbox {
public:
    ~Outbox() { finish(); }

    void add(uint64_t task, AnswerKind kind, const std::string& text) {
        if (pending_.empty()) since_ = coarseNanoseconds();
        appendAnswer(pending_, task, kind, text);
    }
    // Sends what waits when it is much, old, or when told to.
    void flush(bool now) {
        collect();
        if (pending_.empty() ||
            (!now && pending_.size() < kBatchBytes && coarseNanoseconds() - since_ < kBatchNanoseconds))
            return;
        if (pending_.size() > static_cast<size_t>(INT_MAX))
            throw Failure("an output of more than 2 GiB cannot be sent to rank 0");
        sending_.emplace_back();
        sending_.back().bytes = std::move(pending_);
        pending_.clear();
        MPI_Isend(sending_.back().bytes.data(), static_cast<int>(sending_.back().bytes.size()), MPI_BYTE, 0, kAnswer,
                  kWorld, &sending_.back().request);
    }
    void finish() {
        flush(true);
        for (Sending& sending : sending_) MPI_Wait(&sending.request, MPI_STATUS_IGNORE);
        sending_.clear();
    }

private:
    struct Sending {
        std::string bytes;
        MPI_Request request = MPI_REQUEST_NULL;
    };
    // Frees the buffers whose sends are done, oldest first.
    void collect() {
        while (!sending_.empty()) {
            int done = 0;
            MPI_Test(&sending_.front().request, &done, MPI_STATUS_IGNORE);
            if (!done) return;
            sending_.pop_front();
        }
    }

    std::string pending_;
    int64_t since_ = 0;
    std::deque<Sending> sending_;
};

void runTasks(const WorkerPlan& plan) {
    std::deque<uint64_t> tasks;
    bool stopped = false;
    bool failed = false;
    Outbox outbox;
    // Takes what rank 0 has sent, without waiting.
    auto take = [&] {
        std::string bytes;
        MPI_Status status;
        bool any = false;
        while (!stopped && receive(0, MPI_ANY_TAG, false, &bytes, &status)) {
            any = true;
            if (status.MPI_TAG == kStop) {
                stopped = true;
            } else if (status.MPI_TAG == kTasks) {
                for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
                    uint64_t task = 0;
                    std::memcpy(&task, bytes.data() + at, 8);
                    tasks.push_back(task);
                }
            }
        }
        return any;
    };

    std::unique_ptr<TaskRunner> runner;
    try {
        runner = plan.setup();
    } catch (const std::exception& e) {
        outbox.add(0, AnswerKind::SetupFailed, e.what());
        failed = true;
    }
    StopFromRankZero watch;
    if (runner) runner->watchWith(&watch);
    unsigned idle = 0;
    while (!stopped) {
        const bool any = take();
        if (stopped) break;
        if (failed || tasks.empty()) {
            // Nothing to run: what waits goes out, and rank 0 is listened to.
            outbox.flush(true);
            idle = any ? 0 : idle + 1;
            pause(idle);
            continue;
        }
        idle = 0;
        const uint64_t task = tasks.front();
        tasks.pop_front();
        try {
            outbox.add(task, AnswerKind::Output, runner->run(task));
        } catch (const TasksStopped&) {
            break;
        } catch (const std::exception& e) {
            outbox.add(task, AnswerKind::TaskFailed, e.what());
            failed = true;
        }
        outbox.flush(failed);
    }
    runner.reset();
    outbox.finish();
    send(0, kGoodbye, nullptr, 0);
}

// ---- rank 0 ----

struct Answer {
    uint64_t task;
    AnswerKind kind;
    std::string text;       // from rank 0's own runner
    std::string_view view;  // from another rank's message, while it is being read
    std::string_view bytes() const { return view.data() != nullptr ? view : std::string_view(text); }
};

// Rank 0's own runner on a thread: tasks in, answers out, both under one lock.
class LocalRunner {
public:
    explicit LocalRunner(const WorkerPlan& plan) : plan_(plan), thread_([this] { main(); }) {}
    ~LocalRunner() { stop(); }
    LocalRunner(const LocalRunner&) = delete;
    LocalRunner& operator=(const LocalRunner&) = delete;

    void give(const std::vector<uint64_t>& tasks) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            inbox_.insert(inbox_.end(), tasks.begin(), tasks.end());
        }
        wake_.notify_one();
    }
    std::vector<Answer> take() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(outbox_, {});
    }
    void stop() {
        {
            // Under the lock, so that the runner cannot miss it between looking and waiting.
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    class Watch : public RunWatch {
    public:
        explicit Watch(const std::atomic<bool>& stop) : RunWatch(kStopCheckSeconds), stop_(stop) {}

    protected:
        void beat(double) override {
            if (stop_) throw TasksStopped();
        }

    private:
        const std::atomic<bool>& stop_;
    };

    void post(Answer answer) {
        const std::lock_guard<std::mutex> lock(mutex_);
        outbox_.push_back(std::move(answer));
    }

    void main() {
        std::unique_ptr<TaskRunner> runner;
        try {
            runner = plan_.setup();
        } catch (const std::exception& e) {
            post({0, AnswerKind::SetupFailed, e.what(), {}});
            return;
        }
        Watch watch(stop_);
        runner->watchWith(&watch);
        while (true) {
            uint64_t task = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !inbox_.empty(); });
                if (stop_) return;
                task = inbox_.front();
                inbox_.pop_front();
            }
            try {
                post({task, AnswerKind::Output, runner->run(task), {}});
            } catch (const TasksStopped&) {
                return;
            } catch (const std::exception& e) {
                post({task, AnswerKind::TaskFailed, e.what(), {}});
                return;
            }
        }
    }

    const WorkerPlan& plan_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<uint64_t> inbox_;
    std::vector<Answer> outbox_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: starts once the rest is there
};

class Dispatcher {
public:
    Dispatcher(const WorkerPlan& plan, size_t ranks) : plan_(plan), peers_(ranks) {}

    void run() {
        try {
            local_ = std::make_unique<LocalRunner>(plan_);
            for (size_t rank = 0; rank < peers_.size(); ++rank) handOut(rank);
            unsigned idle = 0;
            while (order_.delivered() < plan_.tasks) {
                bool any = false;
                std::string bytes;
                MPI_Status status;
                if (receive(MPI_ANY_SOURCE, kAnswer, false, &bytes, &status)) {
                    any = true;
                    takeAll(static_cast<size_t>(status.MPI_SOURCE), bytes);
                }
                for (Answer& answer : local_->take()) {
                    any = true;
                    take(0, answer);
                }
                idle = any ? 0 : idle + 1;
                if (idle > 0) pause(idle);
            }
        } catch (...) {
            stopEveryRank();
            throw;
        }
        stopEveryRank();
    }

private:
    struct Peer {
        std::deque<size_t> assigned;
        bool closed = false;  // has said goodbye
    };

    void handOut(size_t rank) {
        Peer& peer = peers_[rank];
        const size_t window = kWindowPerRunner * peers_.size();
        const size_t ahead = tasksAhead(plan_.tasks - next_, peers_.size());
        // Topped up once half of what it holds is done: one message for several tasks.
        if (peer.assigned.size() > ahead / 2) return;
        std::vector<uint64_t> tasks;
        while (peer.assigned.size() + tasks.size() < ahead && next_ < plan_.tasks &&
               next_ < order_.delivered() + window)
            tasks.push_back(next_++);
        if (tasks.empty()) return;
        for (uint64_t task : tasks) peer.assigned.push_back(task);
        if (rank == 0)
            local_->give(tasks);
        else
            send(static_cast<int>(rank), kTasks, tasks.data(), tasks.size() * sizeof(uint64_t));
    }

    std::string rankName(size_t rank) const { return "rank " + std::to_string(rank); }

    // The answers of one message from another rank.
    void takeAll(size_t rank, const std::string& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            if (bytes.size() - at < kHeader) throw Failure(rankName(rank) + " sent an answer too short to read");
            const AnswerHeader header = readAnswerHeader(bytes.data() + at);
            if (bytes.size() - at - kHeader < header.length)
                throw Failure(rankName(rank) + " sent an answer cut short");
            Answer answer;
            answer.task = header.task;
            answer.kind = header.kind;
            answer.view = std::string_view(bytes.data() + at + kHeader, header.length);
            at += kHeader + header.length;
            take(rank, answer);
        }
    }

    void take(size_t rank, Answer& answer) {
        if (rank >= peers_.size()) throw Failure("an answer came from an unknown rank");
        Peer& peer = peers_[rank];
        const std::string_view text = answer.bytes();
        if (answer.kind == AnswerKind::SetupFailed) throw Failure(rankName(rank) + ": " + std::string(text));
        if (peer.assigned.empty() || peer.assigned.front() != answer.task)
            throw Failure(rankName(rank) + " answered for a task it was not given");
        peer.assigned.pop_front();
        if (answer.kind == AnswerKind::TaskFailed)
            throw Failure(plan_.describe(answer.task) + ": " + std::string(text));
        const bool moved = order_.accept(answer.task, text);
        handOut(rank);
        // The window moved: ranks held back by it get tasks again.
        if (moved)
            for (size_t other = 0; other < peers_.size(); ++other)
                if (other != rank) handOut(other);
    }

    // Every other rank told to stop; what they still send is read and
    // dropped until each has said goodbye, or the job ends after a while.
    void stopEveryRank() {
        if (local_) local_->stop();
        for (size_t rank = 1; rank < peers_.size(); ++rank) send(static_cast<int>(rank), kStop, nullptr, 0);
        const int64_t deadline = coarseNanoseconds() + static_cast<int64_t>(kGoodbyeSeconds * 1e9);
        size_t open = peers_.size() - 1;
        unsigned idle = 0;
        while (open > 0) {
            std::string bytes;
            MPI_Status status;
            if (receive(MPI_ANY_SOURCE, MPI_ANY_TAG, false, &bytes, &status)) {
                idle = 0;
                const auto rank = static_cast<size_t>(status.MPI_SOURCE);
                if (status.MPI_TAG == kGoodbye && rank < peers_.size() && !peers_[rank].closed) {
                    peers_[rank].closed = true;
                    --open;
                }
                continue;
            }
            if (coarseNanoseconds() > deadline) {
                std::fprintf(stderr, "fmu-simulator: %zu rank%s did not stop within %g s: ending the job\n", open,
                             open == 1 ? "" : "s", kGoodbyeSeconds);
                MPI_Abort(kWorld, 1);
            }
            pause(++idle);
        }
    }

    const WorkerPlan& plan_;
    std::vector<Peer> peers_;
    std::unique_ptr<LocalRunner> local_;
    InOrderDelivery order_{plan_};
    size_t next_ = 0;
};

}  // namespace

namespace {

void runOnRanksOrThrow(const WorkerPlan& plan, const Launch& launch) {
    WorkerPlan named = plan;
    if (!named.describe) named.describe = [](size_t task) { return "task " + std::to_string(task); };
    const Session session;
    int rank = 0;
    int size = 1;
    MPI_Comm_rank(kWorld, &rank);
    MPI_Comm_size(kWorld, &size);
    if (static_cast<size_t>(rank) != launch.rank || static_cast<size_t>(size) != launch.size)
        throw Failure("MPI places this process as rank " + std::to_string(rank) + " of " + std::to_string(size) +
                      ", the launcher's environment as rank " + std::to_string(launch.rank) + " of " +
                      std::to_string(launch.size));
    if (rank != 0) {
        try {
            runTasks(named);
        } catch (const std::exception& e) {
            throw Failure("rank " + std::to_string(rank) + " on " + hostName() + ": " + e.what());
        }
        return;
    }
    Dispatcher dispatcher(named, static_cast<size_t>(size));
    dispatcher.run();
}

}  // namespace

// Nothing is thrown out of the module: what went wrong comes back as text.
extern "C" __attribute__((visibility("default"))) void fmuSimulatorRunOnRanks(const WorkerPlan& plan,
                                                                              const Launch& launch,
                                                                              std::string* error) {
    static_assert(std::is_same_v<decltype(fmuSimulatorRunOnRanks), RunOnRanksFunction>);
    try {
        runOnRanksOrThrow(plan, launch);
    } catch (const std::exception& e) {
        *error = e.what();
        if (error->empty()) *error = "the sweep on MPI ranks failed";
    }
}
