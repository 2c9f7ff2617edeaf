#pragma once
// The one bounded task runner of a run of the program. Every piece of background work goes
// through it: progress deliveries are posted one by one, and batches of side-by-side work
// (hash checks, downloads, unpacks, copies) are spread over its threads.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo {

class TaskRunner {
public:
    // `threads` workers; 0 picks one per core, at least four (downloads mostly wait), plus the
    // one a batch always leaves idle. They start with the first work: a start of the program
    // with everything current uses none.
    explicit TaskRunner(unsigned threads = 0);
    ~TaskRunner();  // runs what is queued, then joins
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    unsigned Threads() const { return count_; }

    // Queues `work`; its failure is swallowed (posted work has no caller to report to).
    void Post(std::function<void()> work);
    // Blocks until every item posted before the call has run.
    void Drain();

    // Runs every job, at most `limit` at a time (0: as many as the runner has threads), and
    // returns when all have ended: one entry per job in the given order, null on success,
    // the failure otherwise. The calling thread takes jobs too, so a job may itself run a
    // batch without ever waiting for a thread that is waiting for it. A batch never enlists
    // the last idle worker: posted work (progress deliveries) is not held up by long jobs.
    std::vector<std::exception_ptr> RunAll(const std::vector<std::function<void()>>& jobs, unsigned limit = 0);
    // RunAll, then rethrows the failure of the earliest job (in the given order) that failed.
    void RunAllOrThrowFirst(const std::vector<std::function<void()>>& jobs, unsigned limit = 0);

private:
    void Worker();
    void Start();
    const unsigned count_;
    std::once_flag started_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned busy_ = 0;
    bool stopping_ = false;
};

}  // namespace zelvo
