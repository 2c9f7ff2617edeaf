// One launcher per installation: a second one blocks until the first lets go, a wait that runs
// out is an error naming the lock, and processes the holder starts never hold it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "platform/install_lock.h"
#include "platform/process.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

using InstallLockTest = zelvo::testing::ProfileTest;

TEST_F(InstallLockTest, ASecondHolderWaitsUntilTheFirstLetsGo) {
    const fs::path root = profile->InstallRoot();  // not there yet
    std::optional<InstallLock> first = InstallLock::Acquire(root, 0ms, [] { FAIL() << "nobody held it"; });

    std::promise<void> waiting;
    std::atomic<bool> acquired = false;
    std::thread second([&] {
        InstallLock lock = InstallLock::Acquire(root, 10min, [&] { waiting.set_value(); });
        acquired = true;
    });
    waiting.get_future().wait();  // the second one found the lock held and is blocked in its wait
    EXPECT_FALSE(acquired);
    first.reset();
    second.join();
    EXPECT_TRUE(acquired);

    // Another installation's lock is independent.
    InstallLock other = InstallLock::Acquire(profile->Root() / "other", 0ms, [] { FAIL() << "independent"; });
}

TEST_F(InstallLockTest, AWaitThatRunsOutNamesTheLock) {
    const fs::path root = profile->InstallRoot();
    InstallLock held = InstallLock::Acquire(root, 0ms, [] {});
    int waits = 0;
    try {
        InstallLock::Acquire(root, 20ms, [&] { ++waits; });
        ADD_FAILURE() << "acquired a held lock";
    } catch (const IoError& e) {
        EXPECT_THAT(e.what(), HasSubstr("another launcher has held " + (root / ".lock").string() + " for longer than"));
    }
    EXPECT_EQ(waits, 1);
}

// The client is started while the launcher holds the lock and outlives it: were the lock
// inherited, every later launcher would wait for the client to end.
TEST_F(InstallLockTest, AStartedProcessDoesNotKeepTheLock) {
    const fs::path root = profile->InstallRoot();
    std::optional<InstallLock> held = InstallLock::Acquire(root, 0ms, [] {});
    DirectStartInfo sleeper{"/bin/sleep", {"30"}, {}, false};
    const ProcessId child = StartDetached(sleeper);
    held.reset();
    EXPECT_NO_THROW(InstallLock::Acquire(root, 0ms, [] { ADD_FAILURE() << "the started process holds the lock"; }));
    KillProcess(child);
}

}  // namespace
}  // namespace zelvo::platform
