// Launchers behind a caching proxy (a CDN's stand-in) while the vendor publishes a release
// with a new launcher and uploads it to the origin: the real launcher starts again and again,
// and every start ends on the old or the new release, never on a mix and never with a failure.
#include <chrono>
#include <future>

#include "cdn_fixture.h"
#include "documents/json_mapping.h"
#include "platform/process.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using zelvo::testing::ReadFile;

class CdnReleaseTest : public CdnTest {
protected:
    void SetUp() override {
        CdnTest::SetUp();
        StartHosts(1);
    }
};

TEST_F(CdnReleaseTest, EveryStartDuringAReleaseEndsOnTheOldOrTheNewRelease) {
    const LauncherBuilds launchers = TwoBuilds(ZELVO_PUBLISHED_LAUNCHER);
    const std::string& newHash = launchers.newHash;
    Release("1.0.0", launchers.oldFile);
    const LauncherStart first = RunOnce(SetUpUserMachine(launchers.oldFile));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(first.version, "1.0.0") << first.output;
    ASSERT_EQ(first.launcherHash, launchers.oldHash);

    // Launchers of older installations have fetched the launcher the document names, and
    // users the download link: the edge holds both when the new launcher goes out.
    const auto cfg = json::ReadGlobalConfig(ReadFile(OriginDir() / "manifest.json"), json::MemberMatch::Exact);
    for (const std::string& path : {cfg->Self->Url->substr(std::string("{domain}").size()), std::string("/launcher/ZelvoChat_Setup")}) {
        const auto fetched = platform::RunAndWait(
            {"curl", {"-sSf", "--cacert", cdn->CaFile().string(), "-o", "/dev/null", cdn->Url(path)}, {}});
        ASSERT_EQ(fetched.exitCode, 0) << path << ": " << fetched.standardError;
    }

    // The installed launcher starts again and again while the next release goes out.
    std::future<void> release = std::async(std::launch::async, [&] { Release("1.1.0", launchers.newFile); });
    const fs::path installed = profile->InstallRoot() / "ZelvoChat.exe";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool released = false;
    RolloutTally tally;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!released && release.wait_for(0s) == std::future_status::ready) {
            release.get();
            released = true;
        }
        const LauncherStart start = RunOnce(installed);
        ASSERT_NO_FATAL_FAILURE(CheckRolloutStart(start, launchers, tally));
        if (released && tally.newSeen && start.launcherHash == newHash) break;
    }
    ASSERT_TRUE(released && tally.newSeen) << "the new release did not reach the launcher within two minutes ("
                                           << tally.starts << " starts)";
    // The edge served the documents from its cache, and the new launcher by its own address.
    const std::string cacheLog = cdn->CacheLog();
    EXPECT_NE(cacheLog.find("HIT /manifest.json"), std::string::npos) << cacheLog;
    EXPECT_NE(cacheLog.find("/launcher/" + newHash + "/ZelvoChat_Setup 200"), std::string::npos) << cacheLog;
}

}  // namespace
}  // namespace zelvo::e2e
