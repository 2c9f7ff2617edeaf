// The relay between a transfer and its listener: nothing lost or reordered while the listener
// keeps up, the newest values kept (and memory bounded) when it does not.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/task_runner.h"
#include "update/progress_relay.h"

namespace zelvo {
namespace {

TEST(ProgressRelayTest, DeliversEveryReportInOrderOffTheCallersThread) {
    std::mutex mutex;
    std::vector<std::int64_t> seen;
    std::vector<std::thread::id> threads;
    TaskRunner runner(4);  // after what the listener uses: its threads end first
    auto relay = ProgressRelay::Create(runner, [&](const DownloadProgressArgs& args) {
        std::lock_guard lock(mutex);
        seen.push_back(args.BytesReceived);
        threads.push_back(std::this_thread::get_id());
    });
    const int reports = 10000;
    for (int i = 1; i <= reports; ++i) relay->Push({std::int64_t(i) * 4096, -1});
    relay->Flush();
    runner.Drain();

    ASSERT_EQ(seen.size(), size_t(reports));
    for (int i = 0; i < reports; ++i) ASSERT_EQ(seen[i], std::int64_t(i + 1) * 4096) << i;
    for (auto id : threads) ASSERT_NE(id, std::this_thread::get_id());
}

TEST(ProgressRelayTest, AListenerFarBehindGetsTheNewestValuesAndMemoryStaysBounded) {
    std::mutex mutex;
    std::condition_variable released;
    bool entered = false, release = false;
    std::vector<std::int64_t> seen;
    TaskRunner runner(4);
    auto relay = ProgressRelay::Create(runner, [&](const DownloadProgressArgs& args) {
        std::unique_lock lock(mutex);
        entered = true;
        released.notify_all();
        released.wait(lock, [&] { return release; });  // the listener hangs until released
        seen.push_back(args.BytesReceived);
    });
    relay->Push({1, 100});
    relay->Flush();
    {
        std::unique_lock lock(mutex);  // the delivery task now sits in the hanging listener
        released.wait(lock, [&] { return entered; });
    }
    const size_t pushed = ProgressRelay::kMaxWaiting * 3;
    for (size_t i = 2; i <= pushed; ++i) relay->Push({std::int64_t(i), 100});
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    relay->Flush();
    runner.Drain();

    // One report in flight, at most kMaxWaiting waiting; the last one carries the newest values.
    ASSERT_LE(seen.size(), ProgressRelay::kMaxWaiting + 1);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), std::int64_t(pushed));
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
}

}  // namespace
}  // namespace zelvo
