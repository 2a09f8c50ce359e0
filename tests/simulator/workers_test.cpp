// Worker processes: each set up once, outputs in task order, and failures,
// crashes included, reported with the task and no process left behind.
#include "simulator/sweep/workers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>

#include "simulator/model/failure.h"

namespace {

using ::testing::HasSubstr;

// Counts its own setups, which happen in the worker.
int setups = 0;

// Each output carries the task, the process that ran it and that process's setup count, so the
// parent can check from the text alone what happened in a worker. The static members are set in
// the test process and take effect in the workers, so a test must assign them before it calls
// runOnWorkers.
class Echo : public TaskRunner {
public:
    explicit Echo(size_t size) : size_(size) {}
    std::string run(size_t task) override {
        if (task == failAt) throw Failure("bad value");
        // SIGKILL cannot be caught, so the worker gets no chance to report anything and the parent
        // has to find out from how the process ended.
        if (task == dieAt) ::raise(SIGKILL);
        if (task == slowAt) ::usleep(100000);
        std::string text = std::to_string(task) + " " + std::to_string(::getpid()) + " " + std::to_string(setups);
        // The padding follows the setup count directly. A '.' ends the integer when deliver parses
        // it, where a digit would change the count.
        return text + std::string(size_, '.');
    }
    // SIZE_MAX matches no task index, so each of these is off until a test sets it.
    static inline size_t failAt = SIZE_MAX;
    static inline size_t dieAt = SIZE_MAX;
    static inline size_t slowAt = SIZE_MAX;

private:
    size_t size_;
};

// Filled in the parent by the deliver callback, which keeps a raw pointer to it, so it must
// outlive the run.
struct Collected {
    std::vector<size_t> tasks;
    std::set<long> pids;
    bool everyWorkerSetUpOnce = true;
    std::vector<size_t> sizes;
};

WorkerPlan plan(size_t tasks, size_t workers, Collected* collected, size_t padding = 0) {
    WorkerPlan p;
    p.tasks = tasks;
    p.workers = workers;
    p.setup = [padding] {
        // Raises the worker's own copy of the counter; the parent's stays 0, which one test
        // checks.
        ++setups;
        return std::make_unique<Echo>(padding);
    };
    p.deliver = [collected](size_t task, std::string_view output) {
        std::istringstream in{std::string(output)};
        size_t echoed = 0;
        long pid = 0;
        int setupCount = 0;
        in >> echoed >> pid >> setupCount;
        EXPECT_EQ(echoed, task);
        collected->tasks.push_back(task);
        collected->pids.insert(pid);
        if (setupCount != 1) collected->everyWorkerSetUpOnce = false;
        collected->sizes.push_back(output.size());
    };
    p.describe = [](size_t task) { return "task " + std::to_string(task); };
    return p;
}

// waitpid returns 0 while a child still runs and a pid for one that ended unreaped. Only -1 with
// ECHILD means there are no children at all, and errno is cleared first so that an old value
// cannot pass for it.
void expectNoChildLeft() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A run that completes gives "no failure", so a comparison with the expected message fails with
// readable text.
std::string failureOf(const WorkerPlan& p) {
    try {
        runOnWorkers(p);
    } catch (const Failure& e) {
        return e.what();
    }
    return "no failure";
}

class Workers : public ::testing::Test {
protected:
    // The settings are static and would otherwise carry over into the next test. The check for
    // children runs after every test of the fixture, those that end in a failure included.
    void TearDown() override {
        Echo::failAt = SIZE_MAX;
        Echo::dieAt = SIZE_MAX;
        Echo::slowAt = SIZE_MAX;
        expectNoChildLeft();
    }
};

TEST_F(Workers, DeliverEveryTaskInOrderFromWorkersSetUpOnce) {
    Collected collected;
    runOnWorkers(plan(200, 4, &collected));
    // Guards the indexing below, which would run past the end if outputs were missing.
    ASSERT_EQ(collected.tasks.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(collected.tasks[i], i);
    EXPECT_LE(collected.pids.size(), 4u);
    EXPECT_GE(collected.pids.size(), 2u);
    EXPECT_EQ(collected.pids.count(::getpid()), 0u);
    EXPECT_TRUE(collected.everyWorkerSetUpOnce);
    EXPECT_EQ(setups, 0);  // the parent set nothing up
}

// Outputs wait in memory behind a slow first task only up to a window of
// tasks; the workers go on once it is done.
TEST_F(Workers, ASlowTaskHoldsTheOthersBackButNeverStopsThem) {
    // Task 0 must be delivered first, so outputs finished during its 100 ms delay have to wait for
    // it.
    Echo::slowAt = 0;
    Collected collected;
    runOnWorkers(plan(400, 3, &collected));
    ASSERT_EQ(collected.tasks.size(), 400u);
    for (size_t i = 0; i < 400; ++i) EXPECT_EQ(collected.tasks[i], i);
}

TEST_F(Workers, StartNoMoreWorkersThanTasks) {
    Collected collected;
    runOnWorkers(plan(2, 16, &collected));
    EXPECT_EQ(collected.tasks, (std::vector<size_t>{0, 1}));
    EXPECT_LE(collected.pids.size(), 2u);
    Collected none;
    // With no tasks the run must return without a failure and deliver nothing.
    runOnWorkers(plan(0, 4, &none));
    EXPECT_TRUE(none.tasks.empty());
}

TEST_F(Workers, CarryLargeOutputsIntact) {
    Collected collected;
    // 3 << 20 is 3145728 bytes of padding; the text in front makes each output strictly longer
    // than that.
    runOnWorkers(plan(6, 3, &collected, 3 << 20));
    ASSERT_EQ(collected.sizes.size(), 6u);
    for (size_t size : collected.sizes) EXPECT_GT(size, size_t{3} << 20);
}

TEST_F(Workers, AFailingTaskEndsTheRunWithItsMessage) {
    Echo::failAt = 37;
    Collected collected;
    EXPECT_EQ(failureOf(plan(100, 4, &collected)), "task 37: bad value");
    // Delivery is in task order, so at most tasks 0 to 36 can arrive before the failure, which is
    // 37 outputs.
    EXPECT_LE(collected.tasks.size(), 37u);
}

TEST_F(Workers, AFailingSetupEndsTheRunWithItsMessage) {
    Collected collected;
    WorkerPlan p = plan(10, 3, &collected);
    // A setup failure belongs to no task, so its message arrives without the "task N: " prefix.
    // The lambda needs its return type spelled out because a body that only throws would be
    // deduced as void.
    p.setup = []() -> std::unique_ptr<TaskRunner> { throw Failure("cannot load binaries/linux64/m.so: gone"); };
    EXPECT_EQ(failureOf(p), "cannot load binaries/linux64/m.so: gone");
    EXPECT_TRUE(collected.tasks.empty());
}

TEST_F(Workers, AWorkerThatDiesIsNamedWithItsTask) {
    Echo::dieAt = 11;
    Collected collected;
    EXPECT_THAT(failureOf(plan(40, 3, &collected)),
                HasSubstr("a worker process was killed by signal 9 (Killed) during task 11"));
}

TEST_F(Workers, AnOutputTheParentCannotTakeStopsEveryWorker) {
    Collected collected;
    WorkerPlan p = plan(100, 4, &collected);
    // This callback throws in the parent while tasks remain. The message must come through
    // unchanged, and TearDown then checks that no worker outlived the run.
    p.deliver = [](size_t task, std::string_view) {
        if (task == 5) throw Failure("cannot write results.csv: No space left on device");
    };
    EXPECT_EQ(failureOf(p), "cannot write results.csv: No space left on device");
}

TEST(AvailableCores, CountsAtLeastOne) { EXPECT_GE(availableCores(), 1u); }

}  // namespace
