#include "simulator/sweep/workers.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "simulator/model/failure.h"
#include "simulator/run/watch.h"
#include "simulator/sweep/task_answers.h"

namespace {

// What the parent reads from a worker at once.
constexpr size_t kReadBytes = 256 * 1024;

bool sendAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// False at the end of the stream or on an error.
bool receiveAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool sendAnswer(int fd, uint64_t task, AnswerKind kind, const std::string& text) {
    std::string bytes;
    appendAnswer(bytes, task, kind, text);
    return sendAll(fd, bytes.data(), bytes.size());
}

// Whether the parent has already sent the next task.
bool taskWaiting(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The life of a worker process: never returns.
// running: where the worker notes the task it runs (plus one), shared with
// the parent, which names that task when the worker dies with answers unsent.
[[noreturn]] void workerMain(int fd, const WorkerPlan& plan, std::atomic<uint64_t>* running) {
    std::unique_ptr<TaskRunner> runner;
    try {
        runner = plan.setup();
    } catch (const std::exception& e) {
        sendAnswer(fd, 0, AnswerKind::SetupFailed, e.what());
        ::_exit(1);
    }
    // Answers of short runs wait while the next task is already there, so
    // that the parent wakes once for several; never longer than a moment,
    // and never while the worker waits for a task.
    std::string pending;
    int64_t pendingSince = 0;
    uint64_t task = 0;
    while (receiveAll(fd, &task, sizeof task)) {
        running->store(task + 1, std::memory_order_relaxed);
        std::string output;
        try {
            output = runner->run(task);
        } catch (const std::exception& e) {
            sendAll(fd, pending.data(), pending.size());
            sendAnswer(fd, task, AnswerKind::TaskFailed, e.what());
            ::_exit(1);
        }
        if (pending.empty()) pendingSince = coarseNanoseconds();
        appendAnswer(pending, task, AnswerKind::Output, output);
        if (pending.size() >= kBatchBytes || coarseNanoseconds() - pendingSince >= kBatchNanoseconds ||
            !taskWaiting(fd)) {
            if (!sendAll(fd, pending.data(), pending.size())) ::_exit(1);
            pending.clear();
        }
    }
    // The parent has no more tasks: leave without the destructors and exit
    // handlers of what the parent owns, such as its temporary directory.
    runner.reset();
    ::_exit(0);
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::deque<size_t> assigned;  // handed out, not yet answered
    std::vector<char> received;   // bytes read; the first `used` hold answers not yet complete
    size_t used = 0;
    size_t slot = 0;  // its note of the task it runs
    bool closedForTasks = false;
    bool running = true;  // not yet reaped
    int status = 0;       // once reaped
};

std::string describeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return "was killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

class Pool {
public:
    explicit Pool(const WorkerPlan& plan) : plan_(plan) {
        const size_t count = std::max<size_t>(1, std::min(plan_.workers, plan_.tasks));
        void* shared = ::mmap(nullptr, count * sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            throw Failure(std::string("cannot start the worker processes: ") + std::strerror(errno));
        running_ = static_cast<std::atomic<uint64_t>*>(shared);
        runningCount_ = count;
    }

    // Whatever happens, no worker outlives the pool.
    ~Pool() {
        if (running_ != nullptr) ::munmap(running_, runningCount_ * sizeof(std::atomic<uint64_t>));
        for (Worker& worker : workers_) {
            if (worker.fd >= 0) ::close(worker.fd);
            if (worker.running) {
                ::kill(worker.pid, SIGKILL);
                reap(worker);
            }
        }
    }

    void run() {
        const size_t count = std::max<size_t>(1, std::min(plan_.workers, plan_.tasks));
        std::fflush(nullptr);  // no buffered output may be written twice
        const pid_t parent = ::getpid();
        for (size_t w = 0; w < count; ++w) start(parent);
        for (Worker& worker : workers_) handOut(worker);

        while (order_.delivered() < plan_.tasks) {
            std::vector<pollfd> polls;
            std::vector<Worker*> polled;
            for (Worker& worker : workers_) {
                if (worker.fd < 0) continue;
                polls.push_back({worker.fd, POLLIN, 0});
                polled.push_back(&worker);
            }
            if (polls.empty()) throw Failure("the worker processes ended before every run was done");
            if (::poll(polls.data(), polls.size(), -1) < 0) {
                if (errno == EINTR) continue;
                throw Failure(std::string("cannot wait for the worker processes: ") + std::strerror(errno));
            }
            for (size_t i = 0; i < polls.size(); ++i)
                if (polls[i].revents != 0) receive(*polled[i]);
        }
        for (Worker& worker : workers_) closeForTasks(worker);
        for (Worker& worker : workers_) {
            if (worker.fd >= 0) {
                ::close(worker.fd);
                worker.fd = -1;
            }
            const int status = reap(worker);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw Failure("a worker process " + describeStatus(status) + " after its last run");
        }
    }

private:
    void start(pid_t parent) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            throw Failure(std::string("cannot start a worker process: ") + std::strerror(errno));
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            ::close(pair[0]);
            ::close(pair[1]);
            throw Failure(std::string("cannot start a worker process: ") + std::strerror(error));
        }
        if (pid == 0) {
            // A worker ends with the parent, and keeps no end of another
            // worker's channel, so that each sees its channel close.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            // The parent's handlers remove its temporary folder on these
            // signals; a worker leaves that to the parent.
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
            ::close(pair[0]);
            for (const Worker& other : workers_)
                if (other.fd >= 0) ::close(other.fd);
            workerMain(pair[1], plan_, &running_[workers_.size()]);
        }
        ::close(pair[1]);
        Worker worker;
        worker.slot = workers_.size();
        worker.pid = pid;
        worker.fd = pair[0];
        workers_.push_back(std::move(worker));
    }

    void handOut(Worker& worker) {
        const size_t window = kWindowPerRunner * workers_.size();
        const size_t ahead = tasksAhead(plan_.tasks - next_, workers_.size());
        // Topped up once half of what it holds is done: one send for several tasks.
        if (worker.assigned.size() <= ahead / 2) {
            std::vector<uint64_t> tasks;
            while (worker.assigned.size() + tasks.size() < ahead && next_ < plan_.tasks &&
                   next_ < order_.delivered() + window)
                tasks.push_back(next_++);
            if (!tasks.empty()) {
                for (uint64_t task : tasks) worker.assigned.push_back(task);
                // A worker that died tells why by its end of file.
                sendAll(worker.fd, tasks.data(), tasks.size() * sizeof(uint64_t));
            }
        }
        if (next_ >= plan_.tasks && worker.assigned.empty()) closeForTasks(worker);
    }

    void closeForTasks(Worker& worker) {
        if (worker.closedForTasks || worker.fd < 0) return;
        ::shutdown(worker.fd, SHUT_WR);
        worker.closedForTasks = true;
    }

    void receive(Worker& worker) {
        // Read straight behind what is there: no copy on the way in.
        std::vector<char>& bytes = worker.received;
        if (bytes.size() < worker.used + kReadBytes) bytes.resize(worker.used + kReadBytes);
        const ssize_t got = ::recv(worker.fd, bytes.data() + worker.used, kReadBytes, 0);
        if (got < 0 && errno == EINTR) return;
        // A worker that dies with tasks unread resets its channel instead of closing it.
        if (got < 0 && errno != ECONNRESET)
            throw Failure(std::string("cannot read from a worker process: ") + std::strerror(errno));
        if (got <= 0) {
            ended(worker);
            return;
        }
        worker.used += static_cast<size_t>(got);
        // Answers are taken from the front; what is left moves down once per read.
        size_t at = 0;
        while (worker.used - at >= kHeader) {
            const AnswerHeader header = readAnswerHeader(bytes.data() + at);
            if (worker.used - at - kHeader < header.length) break;
            const std::string_view text(bytes.data() + at + kHeader, header.length);
            at += kHeader + header.length;
            answer(worker, header.task, header.kind, text);
        }
        std::memmove(bytes.data(), bytes.data() + at, worker.used - at);
        worker.used -= at;
    }

    void answer(Worker& worker, uint64_t task, AnswerKind kind, std::string_view text) {
        if (kind == AnswerKind::SetupFailed) throw Failure(std::string(text));
        if (worker.assigned.empty() || worker.assigned.front() != task)
            throw Failure("a worker process answered for a task it was not given");
        worker.assigned.pop_front();
        if (kind == AnswerKind::TaskFailed) throw Failure(plan_.describe(task) + ": " + std::string(text));
        const bool moved = order_.accept(task, text);
        handOut(worker);
        // The window moved: workers held back by it get tasks again.
        if (moved)
            for (Worker& other : workers_)
                if (other.fd >= 0 && !other.closedForTasks) handOut(other);
    }

    // The worker closed its channel: fine once it has nothing left to do.
    void ended(Worker& worker) {
        ::close(worker.fd);
        worker.fd = -1;
        const int status = reap(worker);
        if (!worker.assigned.empty()) {
            // Its note names the task it ran; answers it had not sent yet come before it.
            const uint64_t noted = running_[worker.slot].load(std::memory_order_relaxed);
            const size_t task = noted > 0 ? static_cast<size_t>(noted - 1) : worker.assigned.front();
            throw Failure("a worker process " + describeStatus(status) + " during " + plan_.describe(task));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failure("a worker process " + describeStatus(status));
    }

    int reap(Worker& worker) {
        if (!worker.running) return worker.status;
        while (::waitpid(worker.pid, &worker.status, 0) < 0) {
            if (errno != EINTR) break;
        }
        worker.running = false;
        return worker.status;
    }

    const WorkerPlan& plan_;
    std::atomic<uint64_t>* running_ = nullptr;  // one note per worker, shared with them
    size_t runningCount_ = 0;
    std::vector<Worker> workers_;
    InOrderDelivery order_{plan_};
    size_t next_ = 0;
};

}  // namespace

void runOnWorkers(const WorkerPlan& plan) {
    if (plan.tasks == 0) return;
    WorkerPlan named = plan;
    if (!named.describe) named.describe = [](size_t task) { return "task " + std::to_string(task); };
    Pool pool(named);
    pool.run();
}

void runInProcess(const WorkerPlan& plan) {
    if (plan.tasks == 0) return;
    const std::unique_ptr<TaskRunner> runner = plan.setup();
    for (size_t task = 0; task < plan.tasks; ++task) {
        std::string output;
        try {
            output = runner->run(task);
        } catch (const std::exception& e) {
            throw Failure((plan.describe ? plan.describe(task) : "task " + std::to_string(task)) + ": " + e.what());
        }
        plan.deliver(task, output);
    }
}

size_t availableCores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<size_t>(online) : 1;
}
