// The UI-thread coroutines of the launch decision: work runs off the UI thread, the flow goes
// on on the UI thread, and failures travel to the awaiting coroutine.
#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>

#include "qt_test_support.h"
#include "startup/ui_task.h"

namespace zelvo::startup {
namespace {

using testing::PumpUntil;
using testing::QtTestApp;

struct Trace {
    bool workOffUi = false;
    bool resumedOnUi = false;
    int value = 0;
    std::string failure;
    bool done = false;
};

UiTask Inner(Trace& t, bool fail) {
    t.value = co_await OffUiThread([&] {
        t.workOffUi = QThread::currentThread() != qApp->thread();
        if (fail) throw std::runtime_error("fetch failed");
        return 42;
    });
    t.resumedOnUi = QThread::currentThread() == qApp->thread();
    co_await OffUiThread([] {});  // void work
}

FireAndForget Outer(Trace& t, bool fail) {
    try {
        co_await Inner(t, fail);
    } catch (const std::exception& e) {
        t.failure = e.what();
    }
    t.done = true;
}

TEST(UiTaskTest, WorkRunsOffTheUiThreadAndTheFlowContinuesOnIt) {
    QtTestApp();
    Trace t;
    Outer(t, false);
    EXPECT_FALSE(t.done);  // started, not waited for
    ASSERT_TRUE(PumpUntil([&] { return t.done; }));
    EXPECT_TRUE(t.workOffUi);
    EXPECT_TRUE(t.resumedOnUi);
    EXPECT_EQ(t.value, 42);
    EXPECT_EQ(t.failure, "");
}

TEST(UiTaskTest, FailureOfTheWorkReachesTheAwaitingCoroutine) {
    QtTestApp();
    Trace t;
    Outer(t, true);
    ASSERT_TRUE(PumpUntil([&] { return t.done; }));
    EXPECT_EQ(t.failure, "fetch failed");
    EXPECT_FALSE(t.resumedOnUi);
    EXPECT_EQ(t.value, 0);
}

}  // namespace
}  // namespace zelvo::startup
