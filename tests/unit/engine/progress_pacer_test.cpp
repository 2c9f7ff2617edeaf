// Which byte counts of a transfer are reported: the first, then one per interval or per so
// many bytes, whichever comes first; the last one is owed until it was reported.
#include <gtest/gtest.h>

#include <vector>

#include "update/progress_pacer.h"

namespace zelvo {
namespace {
using namespace std::chrono_literals;

TEST(ProgressPacerTest, ReportsTheFirstThenByBytesOrByTime) {
    struct Read {
        std::int64_t received;
        std::chrono::milliseconds at;
        bool due;
    };
    const Read reads[] = {
        {4096, 0ms, true},       // the first
        {8192, 1ms, false},      // neither 256 KiB nor 10 ms later
        {262144, 2ms, false},    // 258048 bytes since the last report: not yet
        {266240, 3ms, true},     // 256 KiB since the last report
        {270336, 12ms, false},   // 9 ms
        {274432, 13ms, true},    // 10 ms
        {274432, 100ms, true},   // time alone, no new byte
    };
    auto now = std::chrono::steady_clock::time_point{};
    ProgressPacer pacer(ProgressPace{}, [&] { return now; });
    for (const Read& r : reads) {
        now = std::chrono::steady_clock::time_point{} + r.at;
        EXPECT_EQ(pacer.Due(r.received), r.due) << r.received << " at " << r.at.count() << " ms";
    }
}

TEST(ProgressPacerTest, TheLastCountIsOwedUntilReported) {
    auto now = std::chrono::steady_clock::time_point{};
    ProgressPacer pacer(ProgressPace{1000, 1h}, [&] { return now; });
    EXPECT_TRUE(pacer.Pending(0));  // nothing reported yet
    ASSERT_TRUE(pacer.Due(100));
    EXPECT_FALSE(pacer.Pending(100));
    ASSERT_FALSE(pacer.Due(600));
    EXPECT_TRUE(pacer.Pending(600));
}

}  // namespace
}  // namespace zelvo
