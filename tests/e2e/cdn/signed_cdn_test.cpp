// A signed release behind a CDN of two edges at one address while the vendor uploads the next
// signed release with a new launcher: the real launcher, built to trust the vendor's key,
// starts again and again, now through the edge that follows the origin's lifetimes, now
// through one that still holds the previous documents. An edge's older document after a newer
// one was accepted starts the installed client with a warning; no start fails, installs a mix
// or goes back to the old release.
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>

#include "cdn_fixture.h"
#include "documents/document_signature.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvo::testing::ReadFile;

const fs::path kVendorKey = fs::path(ZELVO_SIGNING_FIXTURES) / "vendor.key";
constexpr const char* kStaleWarning = "accepted before: a stale cache or a replay; nothing is installed from it";
// nginx counts a cached answer's lifetime in whole seconds: a one-second document is kept up
// to two seconds after it was fetched.
constexpr auto kDocumentsSettle = 2500ms;

// Holds the upload before each stage until the launchers have seen the tree as the stage before
// left it: a start through the first edge that began once its documents could no longer be
// older, then one through the lagging edge. So every state the upload passes through is met
// by both edges, whatever the machine's speed.
class StagePacer {
public:
    // The upload's progress callback.
    void Say(const std::string& line) {
        if (line.rfind("uploading ", 0) != 0) return;
        std::unique_lock lock(mutex_);
        settledAt_ = Clock::now() + kDocumentsSettle;
        firstEdgeSaw_ = laggingEdgeSaw_ = false;
        changed_.wait(lock, [&] { return laggingEdgeSaw_ || stopped_; });
    }
    // After each start.
    void Started(bool lagging, Clock::time_point began) {
        std::lock_guard lock(mutex_);
        if (began < settledAt_) return;
        if (!lagging) firstEdgeSaw_ = true;
        else if (firstEdgeSaw_) laggingEdgeSaw_ = true;
        changed_.notify_all();
    }
    // Lets the upload run to its end without waiting (the test is over).
    void Stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point settledAt_{};
    bool firstEdgeSaw_ = false, laggingEdgeSaw_ = false, stopped_ = false;
};

class SignedCdnTest : public CdnTest {
protected:
    void SetUp() override {
        CdnTest::SetUp();
        StartHosts(1, {.laggingEdgeTtl = "10m"});
    }
};

TEST_F(SignedCdnTest, StartsThroughALaggingEdgeStartTheInstalledReleaseAndNeverGoBack) {
    const publish::SigningSettings signing(SecretKey::Parse(ReadFile(kVendorKey)));
    const LauncherBuilds launchers = TwoBuilds(ZELVO_PUBLISHED_TESTKEY_LAUNCHER);
    Release("1.0.0", launchers.oldFile, signing);
    const LauncherStart first = RunOnce(SetUpUserMachine(launchers.oldFile));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(first.version, "1.0.0") << first.output;

    // The lagging edge takes 1.0.0's documents and keeps them while the next release goes out.
    const fs::path installed = profile->InstallRoot() / "ZelvoChat.exe";
    cdn->UseLaggingEdge(true);
    const LauncherStart warmed = RunOnce(installed);
    ASSERT_EQ(warmed.exitCode, 0) << warmed.output;
    ASSERT_EQ(warmed.version, "1.0.0") << warmed.output;

    RolloutTally tally;
    int staleManifest = 0, staleBootstrap = 0;
    struct Figures {  // printed also when an assertion ends the test early
        const RolloutTally& tally;
        const int &manifest, &bootstrap;
        ~Figures() {
            std::cout << "signed-cdn figures: starts=" << tally.starts << " old=" << tally.onOld << " new=" << tally.onNew
                      << " stale_serial_warnings=" << manifest + bootstrap << " (release manifest " << manifest
                      << ", bootstrap " << bootstrap << ") boxes=" << tally.boxes << std::endl;
        }
    } figures{tally, staleManifest, staleBootstrap};

    StagePacer pacer;
    std::future<void> release = std::async(std::launch::async, [&] {
        Release("1.1.0", launchers.newFile, signing, [&](const std::string& line) { pacer.Say(line); });
    });
    struct Unblock {
        StagePacer& pacer;
        ~Unblock() { pacer.Stop(); }
    } unblock{pacer};

    const auto deadline = Clock::now() + 120s;
    bool released = false, lagging = false, everywhere = false;
    while (Clock::now() < deadline) {
        if (!released && release.wait_for(0s) == std::future_status::ready) {
            release.get();
            released = true;
        }
        // Every other start reaches the lagging edge.
        lagging = !lagging;
        cdn->UseLaggingEdge(lagging);
        const auto began = Clock::now();
        const LauncherStart start = RunOnce(installed);
        ASSERT_NO_FATAL_FAILURE(CheckRolloutStart(start, launchers, tally));
        pacer.Started(lagging, began);
        const bool stale = start.output.find(kStaleWarning) != std::string::npos;
        staleManifest += stale && start.output.find("the release manifest of channel live has serial") != std::string::npos;
        staleBootstrap += stale && start.output.find("the bootstrap document of " + cdn->Host() + " has serial") != std::string::npos;
        // Once the first edge served 1.1.0, the lagging edge's documents are older than those
        // accepted: the installed 1.1.0 starts.
        if (lagging && tally.newSeen) {
            ASSERT_TRUE(stale) << "the lagging edge's 1.0.0 documents were taken without a warning\n" << start.output;
            if (everywhere) break;
        }
        if (!lagging && released && tally.newSeen && start.launcherHash == launchers.newHash) everywhere = true;
    }
    ASSERT_TRUE(everywhere) << "1.1.0 and its launcher did not reach the launcher within two minutes ("
                            << tally.starts << " starts)";
    // The bootstrap document names its manifest by hash: a launcher never takes a channel
    // manifest ahead of the bootstrap document that names it, so what the lagging edge kept is
    // always told by the bootstrap document first.
    EXPECT_EQ(staleManifest, 0);
    EXPECT_GT(staleBootstrap, 0);
}

}  // namespace
}  // namespace zelvo::e2e
