#include "workers.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "failure.h"

namespace {

// A worker's answer: task (8 bytes), kind (1), length (8), then the bytes.
enum class Kind : unsigned char { Output = 0, TaskFailed = 1, SetupFailed = 2 };
constexpr size_t kHeader = 17;
// Tasks handed to a worker ahead of its answers, so that it never waits for
// the next: many while many are left, so that the parent sends seldom, and
// few towards the end, so that the workers finish together.
constexpr size_t kMostAhead = 16;
constexpr size_t kFewestAhead = 2;
// Tasks handed out beyond the first one not yet delivered, per worker: outputs
// that arrive ahead of their turn wait in memory, and a slow task must not
// let them pile up without end.
constexpr size_t kWindowPerWorker = 32;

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

bool sendAnswer(int fd, uint64_t task, Kind kind, const std::string& text) {
    unsigned char header[kHeader];
    const uint64_t length = text.size();
    std::memcpy(header, &task, 8);
    header[8] = static_cast<unsigned char>(kind);
    std::memcpy(header + 9, &length, 8);
    return sendAll(fd, header, kHeader) && sendAll(fd, text.data(), text.size());
}

// The life of a worker process: never returns.
[[noreturn]] void workerMain(int fd, const WorkerPlan& plan) {
    std::unique_ptr<TaskRunner> runner;
    try {
        runner = plan.setup();
    } catch (const std::exception& e) {
        sendAnswer(fd, 0, Kind::SetupFailed, e.what());
        ::_exit(1);
    }
    uint64_t task = 0;
    while (receiveAll(fd, &task, sizeof task)) {
        std::string output;
        try {
            output = runner->run(task);
        } catch (const std::exception& e) {
            sendAnswer(fd, task, Kind::TaskFailed, e.what());
            ::_exit(1);
        }
        if (!sendAnswer(fd, task, Kind::Output, output)) ::_exit(1);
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
    std::string received;         // bytes of answers not yet complete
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
    explicit Pool(const WorkerPlan& plan) : plan_(plan) {}

    // Whatever happens, no worker outlives the pool.
    ~Pool() {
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

        while (delivered_ < plan_.tasks) {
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
            workerMain(pair[1], plan_);
        }
        ::close(pair[1]);
        Worker worker;
        worker.pid = pid;
        worker.fd = pair[0];
        workers_.push_back(std::move(worker));
    }

    void handOut(Worker& worker) {
        const size_t window = kWindowPerWorker * workers_.size();
        const size_t ahead = std::clamp((plan_.tasks - next_) / (4 * workers_.size()), kFewestAhead, kMostAhead);
        // Topped up once half of what it holds is done: one send for several tasks.
        if (worker.assigned.size() <= ahead / 2) {
            std::vector<uint64_t> tasks;
            while (worker.assigned.size() + tasks.size() < ahead && next_ < plan_.tasks && next_ < delivered_ + window)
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
        char buffer[65536];
        const ssize_t got = ::recv(worker.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) return;
        // A worker that dies with tasks unread resets its channel instead of closing it.
        if (got < 0 && errno != ECONNRESET)
            throw Failure(std::string("cannot read from a worker process: ") + std::strerror(errno));
        if (got <= 0) {
            ended(worker);
            return;
        }
        worker.received.append(buffer, static_cast<size_t>(got));
        // Answers are taken from the front; what is left moves down once per read.
        size_t at = 0;
        while (worker.received.size() - at >= kHeader) {
            uint64_t task = 0;
            uint64_t length = 0;
            std::memcpy(&task, worker.received.data() + at, 8);
            const auto kind = static_cast<Kind>(worker.received[at + 8]);
            std::memcpy(&length, worker.received.data() + at + 9, 8);
            if (worker.received.size() - at - kHeader < length) break;
            std::string text = worker.received.substr(at + kHeader, length);
            at += kHeader + length;
            answer(worker, task, kind, text);
        }
        worker.received.erase(0, at);
    }

    void answer(Worker& worker, uint64_t task, Kind kind, std::string& text) {
        if (kind == Kind::SetupFailed) throw Failure(text);
        if (worker.assigned.empty() || worker.assigned.front() != task)
            throw Failure("a worker process answered for a task it was not given");
        worker.assigned.pop_front();
        if (kind == Kind::TaskFailed) throw Failure(plan_.describe(task) + ": " + text);
        outputs_.emplace(task, std::move(text));
        const size_t before = delivered_;
        for (auto it = outputs_.find(delivered_); it != outputs_.end(); it = outputs_.find(delivered_)) {
            plan_.deliver(delivered_, it->second);
            outputs_.erase(it);
            ++delivered_;
        }
        handOut(worker);
        // The window moved: workers held back by it get tasks again.
        if (delivered_ != before)
            for (Worker& other : workers_)
                if (other.fd >= 0 && !other.closedForTasks) handOut(other);
    }

    // The worker closed its channel: fine once it has nothing left to do.
    void ended(Worker& worker) {
        ::close(worker.fd);
        worker.fd = -1;
        const int status = reap(worker);
        if (!worker.assigned.empty())
            throw Failure("a worker process " + describeStatus(status) + " during " +
                          plan_.describe(worker.assigned.front()));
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
    std::vector<Worker> workers_;
    std::map<size_t, std::string> outputs_;  // arrived ahead of their turn
    size_t next_ = 0;
    size_t delivered_ = 0;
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
