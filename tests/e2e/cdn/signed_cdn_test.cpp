// A signed release behind a CDN of two edges at one address while the vendor publishes the next
// signed release with a new launcher: the real launcher, built to trust the vendor's key,
// starts again and again, now through the edge that follows the origin's lifetimes, now
// through one that still holds the previous documents. An edge's older document after a newer
// one was accepted starts the installed client with a warning; no start fails, installs a mix
// or goes back to the old release.
#include <chrono>
#include <future>
#include <iostream>

#include "cdn_fixture.h"
#include "documents/document_signature.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using zelvo::testing::ReadFile;

const fs::path kVendorKey = fs::path(ZELVO_SIGNING_FIXTURES) / "vendor.key";
constexpr const char* kStaleWarning = "accepted before: a stale cache or a replay; nothing is installed from it";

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
    int staleStarts = 0;
    struct Figures {  // printed also when an assertion ends the test early
        const RolloutTally& tally;
        const int& stale;
        ~Figures() {
            std::cout << "signed-cdn figures: starts=" << tally.starts << " old=" << tally.onOld << " new=" << tally.onNew
                      << " stale_serial_warnings=" << stale << " boxes=" << tally.boxes << std::endl;
        }
    } figures{tally, staleStarts};

    std::future<void> release = std::async(std::launch::async, [&] { Release("1.1.0", launchers.newFile, signing); });
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool released = false, lagging = false, everywhere = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!released && release.wait_for(0s) == std::future_status::ready) {
            release.get();
            released = true;
        }
        // Every other start reaches the lagging edge.
        lagging = !lagging;
        cdn->UseLaggingEdge(lagging);
        const LauncherStart start = RunOnce(installed);
        ASSERT_NO_FATAL_FAILURE(CheckRolloutStart(start, launchers, tally));
        const bool stale = start.output.find(kStaleWarning) != std::string::npos;
        staleStarts += stale;
        // The lagging edge's documents are older than what the other edge gave once it served
        // 1.1.0: the installed 1.1.0 starts.
        if (lagging && tally.newSeen) {
            ASSERT_TRUE(stale) << "the lagging edge's 1.0.0 documents were taken without a warning\n" << start.output;
            if (everywhere) break;
        }
        if (!lagging && released && tally.newSeen && start.launcherHash == launchers.newHash) everywhere = true;
    }
    ASSERT_TRUE(everywhere) << "1.1.0 and its launcher did not reach the launcher within two minutes ("
                            << tally.starts << " starts)";
    EXPECT_GT(staleStarts, 0);
}

}  // namespace
}  // namespace zelvo::e2e
