// Launchers behind a caching proxy (a CDN's stand-in) while the vendor publishes a release
// with a new launcher and uploads it to the origin: the real launcher starts again and again,
// and every start ends on the old or the new release, never on a mix and never with a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "documents/json_mapping.h"
#include "fixtures/caching_proxy.h"
#include "fixtures/network_namespace.h"
#include "fixtures/nginx_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "fixtures/wait_until.h"
#include "platform/process.h"
#include "publisher.h"
#include "update/zelvo_hashing.h"
#include "upload.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace zelvo;
using zelvo::testing::ReadFile;
using zelvo::testing::ReadFileIfAny;
using zelvo::testing::ScopedEnv;
using zelvo::testing::WriteFile;

namespace {

class CdnReleaseTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        if (!zelvo::testing::EnterOwnNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own (run as root)";
        ProfileTest::SetUp();
        fs::create_directories(OriginDir());
        fs::permissions(profile->Root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        // Documents live one second at the edge here (a minute in production), so that the
        // test sees the new release soon; everything else keeps the production lifetimes.
        origin = std::make_unique<zelvo::testing::NginxServer>(
            zelvo::testing::NginxOptions{OriginDir(), zelvo::testing::OriginCacheHeaders(1)});
        cdn = std::make_unique<zelvo::testing::CachingProxy>(*origin);
    }

    fs::path HostDir() const { return profile->Root() / "host"; }
    fs::path OriginDir() const { return profile->Root() / "origin"; }
    fs::path Record() const { return profile->Root() / "client-started.json"; }

    // Publishes `version` of the stand-in client with `launcher` into the host tree and
    // uploads the tree to the origin.
    void Release(const std::string& version, const fs::path& launcher) {
        const fs::path source = profile->Root() / ("client-" + version);
        fs::create_directories(source / "bin");
        fs::copy_file(ZELVO_CHAT_STUB, source / "bin/zelvo-chat", fs::copy_options::overwrite_existing);
        publish::ReleaseRequest request;
        request.version = version;
        request.source = source;
        request.bin = "bin/zelvo-chat";
        request.args = {"--exit-after-record", "release", version};
        auto quiet = [](const std::string&) {};
        publish::Publisher(publish::HostTree(HostDir()), quiet).PublishRelease(request, {cdn->Host(), launcher});
        publish::Upload({HostDir(), OriginDir().string()}, quiet);
    }

    struct Start {
        int exitCode;
        std::string output;
        std::string version;         // of the client that was started
        std::string launcherHash;    // of the installed launcher afterwards
        std::set<std::string> versionFolders;
    };

    Start RunOnce(const fs::path& program) {
        fs::remove(Record());
        // A failed start would wait in its crash box for ever: timeout(1) ends it (exit 124).
        const auto result = platform::RunAndWait({"timeout", {"-k", "5", "30", program.string()}, profile->WorkDir()});
        Start start{result.exitCode, result.standardOutput + result.standardError, {}, {}, {}};
        // A launcher that replaced itself starts its successor, which starts the client.
        if (result.exitCode == 0 && zelvo::testing::WaitUntil([&] { return fs::exists(Record()); })) {
            const auto args = nlohmann::json::parse(ReadFile(Record())).at("arguments");
            if (args.size() == 3) start.version = args[2].get<std::string>();
        }
        const fs::path root = profile->InstallRoot();
        zelvo::testing::WaitUntil([&] { return !fs::exists(root / "ZelvoChat.exe.new"); });
        if (fs::exists(root / "ZelvoChat.exe")) start.launcherHash = ZelvoHashing::ComputeSha256Async(root / "ZelvoChat.exe");
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory() && entry.path().filename().string()[0] != '.')
                start.versionFolders.insert(entry.path().filename().string());
        return start;
    }

    std::unique_ptr<zelvo::testing::NginxServer> origin;
    std::unique_ptr<zelvo::testing::CachingProxy> cdn;
};

TEST_F(CdnReleaseTest, EveryStartDuringAReleaseEndsOnTheOldOrTheNewRelease) {
    // Two builds of the launcher: the published one, and the same with bytes appended.
    const fs::path oldLauncher = profile->Root() / "launcher-1", newLauncher = profile->Root() / "launcher-2";
    fs::copy_file(ZELVO_PUBLISHED_LAUNCHER, oldLauncher);
    fs::copy_file(ZELVO_PUBLISHED_LAUNCHER, newLauncher);
    WriteFile(newLauncher, ReadFile(newLauncher) + "second build");
    const std::string oldHash = ZelvoHashing::ComputeSha256Async(oldLauncher);
    const std::string newHash = ZelvoHashing::ComputeSha256Async(newLauncher);

    Release("1.0.0", oldLauncher);
    const fs::path setup = profile->Home() / "Downloads/ZelvoChat_Setup";
    fs::create_directories(setup.parent_path());
    fs::copy_file(oldLauncher, setup);
    fs::permissions(setup, fs::perms::owner_all);

    ScopedEnv host("ZELVO_BOOTSTRAP_HOST", cdn->Host()), ca("ZELVO_CA_FILE", cdn->CaFile().string());
    ScopedEnv pauses("ZELVO_SKIP_PAUSES", "1"), qpa("QT_QPA_PLATFORM", "offscreen"), display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt), record("ZELVO_STUB_RECORD", Record().string());

    const Start first = RunOnce(setup);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(first.version, "1.0.0") << first.output;
    ASSERT_EQ(first.launcherHash, oldHash);

    // Launchers of older installations have fetched the launcher the document names, and
    // users the download link: the edge holds both when the new launcher goes out.
    const auto cfg = json::ReadGlobalConfig(ReadFile(OriginDir() / "manifest.json"), json::MemberMatch::Exact);
    for (const std::string& path : {cfg->Self->Url->substr(std::string("{domain}").size()), std::string("/launcher/ZelvoChat_Setup")}) {
        const auto fetched = platform::RunAndWait(
            {"curl", {"-sSf", "--cacert", cdn->CaFile().string(), "-o", "/dev/null", cdn->Url(path)}, {}});
        ASSERT_EQ(fetched.exitCode, 0) << path << ": " << fetched.standardError;
    }

    // The installed launcher starts again and again while the next release goes out.
    std::future<void> release = std::async(std::launch::async, [&] { Release("1.1.0", newLauncher); });
    const fs::path installed = profile->InstallRoot() / "ZelvoChat.exe";
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool released = false, newSeen = false;
    int starts = 0;
    for (; std::chrono::steady_clock::now() < deadline; ++starts) {
        if (!released && release.wait_for(0s) == std::future_status::ready) {
            release.get();
            released = true;
        }
        const Start start = RunOnce(installed);
        SCOPED_TRACE("start " + std::to_string(starts) + ": " + start.output);
        ASSERT_EQ(start.exitCode, 0);
        ASSERT_TRUE(start.version == "1.0.0" || start.version == "1.1.0") << "client version '" << start.version << "'";
        ASSERT_EQ(start.versionFolders, std::set<std::string>{start.version});
        ASSERT_TRUE(start.launcherHash == oldHash || start.launcherHash == newHash);
        if (newSeen) ASSERT_EQ(start.version, "1.1.0") << "a start went back to the old release";
        newSeen = start.version == "1.1.0";
        if (released && newSeen && start.launcherHash == newHash) break;
    }
    ASSERT_TRUE(released && newSeen) << "the new release did not reach the launcher within two minutes ("
                                     << starts << " starts)";
    // The edge served the documents from its cache, and the new launcher by its own address.
    const std::string cacheLog = cdn->CacheLog();
    EXPECT_NE(cacheLog.find("HIT /manifest.json"), std::string::npos) << cacheLog;
    EXPECT_NE(cacheLog.find("/launcher/" + newHash + "/ZelvoChat_Setup 200"), std::string::npos) << cacheLog;
}

}  // namespace
