// Worker processes for many runs of one FMU. Several instances of one loaded
// library share its process-wide exported values, so runs on threads would
// contend on them; separate processes share nothing. Each worker is forked
// once, sets itself up once (loads the FMU) and then runs the tasks it is
// handed one at a time; the parent hands out tasks in order as workers finish
// them and passes the outputs on in task order.
#ifndef FMU_SIMULATOR_WORKERS_H
#define FMU_SIMULATOR_WORKERS_H

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class RunWatch;

// What a worker runs; it lives in the worker process only.
class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    // The output of task `task`. An exception ends the whole run with its message.
    virtual std::string run(size_t task) = 0;
    // Watches the runs from now on: a worker that is told to stop throws
    // TasksStopped from it in the middle of a run.
    void watchWith(RunWatch* watch) { watch_ = watch; }

protected:
    RunWatch* watch_ = nullptr;
};

// A task ended because the work as a whole stops, not because it failed.
struct TasksStopped : std::runtime_error {
    TasksStopped() : std::runtime_error("stopped") {}
};

struct WorkerPlan {
    size_t tasks = 0;
    size_t workers = 1;  // at most `tasks` are started
    // In each worker, once, before its first task; an exception ends the run with its message.
    std::function<std::unique_ptr<TaskRunner>()> setup;
    // In the parent, for each task in task order, as soon as the outputs before it are in.
    std::function<void(size_t task, std::string_view output)> deliver;
    // A task's name in messages, such as "run 3 (heatCapacity=2)".
    std::function<std::string(size_t task)> describe;
};

// Outputs that arrive in any order, passed on to the plan's deliver in task
// order: one in its turn goes on from where it was read, one ahead of its
// turn waits for those before it. Header-only: the MPI module uses it too.
class InOrderDelivery {
public:
    explicit InOrderDelivery(const WorkerPlan& plan) : plan_(plan) {}

    // Takes the output of `task`; true when the delivered tasks moved on.
    bool accept(size_t task, std::string_view output) {
        const size_t before = delivered_;
        if (task == delivered_)
            plan_.deliver(delivered_++, output);
        else
            waiting_.emplace(task, std::string(output));
        for (auto it = waiting_.find(delivered_); it != waiting_.end(); it = waiting_.find(delivered_)) {
            plan_.deliver(delivered_, it->second);
            waiting_.erase(it);
            ++delivered_;
        }
        return delivered_ != before;
    }
    // How many tasks, from the first, are delivered.
    size_t delivered() const { return delivered_; }

private:
    const WorkerPlan& plan_;
    std::map<size_t, std::string> waiting_;  // arrived ahead of their turn
    size_t delivered_ = 0;
};

// Runs every task; throws Failure with the first failing task's message, or
// naming a worker that died and the task it was running. Every worker is
// gone when this returns or throws.
void runOnWorkers(const WorkerPlan& plan);

// Runs every task in this process, one after another, with the same
// messages as runOnWorkers.
void runInProcess(const WorkerPlan& plan);

// The processors this process may run on.
size_t availableCores();

#endif
