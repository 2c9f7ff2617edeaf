// The installation lock as a named mutex: a holder on another thread blocks the next one until
// it lets go, and two spellings of one root are one lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/errors.h"
#include "platform/install_lock.h"

namespace zelvo::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(InstallLockWinTest, TheNextHolderWaitsForTheFirstAndLetterCaseNamesTheSameLock) {
    std::optional<InstallLock> first = InstallLock::Acquire("C:\\Zelvo Lock Test\\.zelvo-chat", 0ms, [] {});

    // Named mutexes belong to threads: the contenders run on threads of their own.
    std::thread other([] {
        try {
            InstallLock::Acquire("c:\\ZELVO LOCK TEST\\.Zelvo-Chat\\", 20ms, [] {});
            ADD_FAILURE() << "another spelling of the root took the held lock";
        } catch (const IoError& e) {
            EXPECT_THAT(e.what(), HasSubstr("another launcher has held the lock of c:\\ZELVO LOCK TEST"));
        }
    });
    other.join();

    std::promise<void> waiting;
    std::atomic<bool> acquired = false;
    std::thread second([&] {
        InstallLock lock = InstallLock::Acquire("C:\\Zelvo Lock Test\\.zelvo-chat", 10min, [&] { waiting.set_value(); });
        acquired = true;
    });
    waiting.get_future().wait();
    EXPECT_FALSE(acquired);
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);
}

}  // namespace
}  // namespace zelvo::platform
