// The task runner's promise to posted work: a batch whose jobs occupy every thread it may take
// still leaves a worker for what is posted meanwhile (progress deliveries during downloads).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "common/task_runner.h"

namespace zelvo {
namespace {

TEST(TaskRunnerTest, PostedWorkRunsWhileABatchKeepsItsThreadsBusy) {
    for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        TaskRunner runner(threads);
        std::promise<void> delivered;
        const std::shared_future<void> seen = delivered.get_future().share();
        // Every job waits for the posted delivery, as a download waits for its data.
        std::vector<std::function<void()>> jobs(8, [&] { seen.wait_for(std::chrono::seconds(20)); });
        jobs[0] = [&] {
            runner.Post([&] { delivered.set_value(); });
            if (seen.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("starved");
        };
        for (const auto& failure : runner.RunAll(jobs)) EXPECT_FALSE(failure);
    }
}

}  // namespace
}  // namespace zelvo
