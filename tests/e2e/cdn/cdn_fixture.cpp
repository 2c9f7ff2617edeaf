/*
 * Publishes releases into a host tree, uploads them to the folder nginx serves, and runs the
 * launcher against the caching proxy in front. StartHosts has to come first, because Release and
 * SetUpUserMachine dereference cdn; SetUpUserMachine precedes RunOnce, which reads the record
 * whose path that environment sets. Release leaves each version's source folder in place for
 * RunOnce to compare with the installed files, and CheckRolloutStart judges the result against the
 * running tally.
 */
#include "cdn_fixture.h"

#include <nlohmann/json.hpp>

#include "fixtures/network_namespace.h"
#include "fixtures/wait_until.h"
#include "platform/process.h"
#include "publisher.h"
#include "update/zelvo_hashing.h"
#include "upload.h"

namespace zelvo::e2e {

using zelvo::testing::FilesUnder;
using zelvo::testing::ReadFile;
using zelvo::testing::ScopedEnv;
using zelvo::testing::WriteFile;

// The skip returns from this function only and leaves origin and cdn null, so a caller must not
// use them afterwards.
void CdnTest::StartHosts(int documentMaxAgeSeconds, zelvo::testing::CachingProxyOptions edge) {
    if (!zelvo::testing::EnterOwnNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own (run as root)";
    fs::create_directories(OriginDir());
    fs::permissions(profile->Root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    origin = std::make_unique<zelvo::testing::NginxServer>(
        zelvo::testing::NginxOptions{OriginDir(), zelvo::testing::OriginCacheHeaders(documentMaxAgeSeconds)});
    // Built from *origin, so the origin is created first; as the later member, cdn is also
    // destroyed first.
    cdn = std::make_unique<zelvo::testing::CachingProxy>(*origin, std::move(edge));
}

LauncherBuilds CdnTest::TwoBuilds(const fs::path& published) const {
    LauncherBuilds builds{profile->Root() / "launcher-1", profile->Root() / "launcher-2", {}, {}};
    fs::copy_file(published, builds.oldFile);
    // The appended bytes give the second build a different hash, which is how a start shows which
    // launcher is installed.
    WriteFile(builds.newFile, ReadFile(published) + "second build");
    builds.oldHash = ZelvoHashing::ComputeSha256Async(builds.oldFile);
    builds.newHash = ZelvoHashing::ComputeSha256Async(builds.newFile);
    return builds;
}

void CdnTest::Release(const std::string& version, const fs::path& launcher,
                      const std::optional<publish::SigningSettings>& signing,
                      const std::function<void(const std::string&)>& uploadSay) {
    const fs::path source = ReleaseSource(version);
    fs::create_directories(source / "bin");
    fs::copy_file(ZELVO_CHAT_STUB, source / "bin/zelvo-chat", fs::copy_options::overwrite_existing);
    // A file of each release's own, so that files of two releases side by side show.
    WriteFile(source / ("release-" + version + ".txt"), version);
    publish::ReleaseRequest request;
    request.version = version;
    request.source = source;
    request.bin = "bin/zelvo-chat";
    // RunOnce takes the version from index 2 of exactly three arguments; change this list and that
    // check together.
    request.args = {"--exit-after-record", "release", version};
    auto quiet = [](const std::string&) {};
    publish::Publisher(publish::HostTree(HostDir(), signing), quiet).PublishRelease(request, {cdn->Host(), launcher, {}});
    // Publishing writes only the host tree; the origin changes with this copy.
    publish::Upload({HostDir(), OriginDir().string()}, uploadSay);
}

fs::path CdnTest::SetUpUserMachine(const fs::path& launcher) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> vars{
        {"ZELVO_BOOTSTRAP_HOST", cdn->Host()}, {"ZELVO_CA_FILE", cdn->CaFile().string()},
        {"ZELVO_SKIP_PAUSES", "1"},           {"QT_QPA_PLATFORM", "offscreen"},
        {"DISPLAY", std::nullopt},            {"WAYLAND_DISPLAY", std::nullopt},
        {"ZELVO_STUB_RECORD", Record().string()}};
    for (const auto& [name, value] : vars) env_.push_back(std::make_unique<ScopedEnv>(name, value));
    const fs::path setup = profile->Home() / "Downloads/ZelvoChat_Setup";
    fs::create_directories(setup.parent_path());
    fs::copy_file(launcher, setup);
    fs::permissions(setup, fs::perms::owner_all);
    return setup;
}

LauncherStart CdnTest::RunOnce(const fs::path& program) {
    // A record left by the previous start would satisfy the wait below at once and report the
    // wrong version.
    fs::remove(Record());
    // A failed start would wait in its crash box for ever: timeout(1) ends it (exit 124).
    const auto result = platform::RunAndWait({"timeout", {"-k", "5", "30", program.string()}, profile->WorkDir()});
    LauncherStart start;
    start.exitCode = result.exitCode;
    start.output = result.standardOutput + result.standardError;
    // A launcher that replaced itself starts its successor, which starts the client.
    if (result.exitCode == 0 && zelvo::testing::WaitUntil([&] { return fs::exists(Record()); })) {
        const auto args = nlohmann::json::parse(ReadFile(Record())).at("arguments");
        if (args.size() == 3) start.version = args[2].get<std::string>();
    }
    const fs::path root = profile->InstallRoot();
    // A launcher replacement may still be pending, and hashing too early could read the old file.
    // A wait that runs out is not an error here: whatever is installed then gets hashed.
    zelvo::testing::WaitUntil([&] { return !fs::exists(root / "ZelvoChat.exe.new"); });
    if (fs::exists(root / "ZelvoChat.exe")) start.launcherHash = ZelvoHashing::ComputeSha256Async(root / "ZelvoChat.exe");
    if (fs::exists(root / "integrity.xef"))
        start.recordedVersion = nlohmann::json::parse(ReadFile(root / "integrity.xef")).value("version", "");
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.is_directory() && entry.path().filename().string()[0] != '.')
            start.versionFolders.insert(entry.path().filename().string());
    // Without the empty check, root / "" would compare the whole install root.
    start.releaseFilesIntact =
        !start.version.empty() && FilesUnder(root / start.version) == FilesUnder(ReleaseSource(start.version));
    return start;
}

// A failed ASSERT returns from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void CdnTest::CheckRolloutStart(const LauncherStart& start, const LauncherBuilds& launchers, RolloutTally& tally) const {
    SCOPED_TRACE("start " + std::to_string(tally.starts) + ": " + start.output);
    ++tally.starts;
    // Counted before the assertions, so a failed start still shows in the tally.
    tally.boxes += start.exitCode != 0;
    ASSERT_EQ(start.exitCode, 0);
    ASSERT_TRUE(start.version == "1.0.0" || start.version == "1.1.0") << "client version '" << start.version << "'";
    ASSERT_EQ(start.versionFolders, std::set<std::string>{start.version});
    ASSERT_EQ(start.recordedVersion, start.version);
    ASSERT_TRUE(start.releaseFilesIntact) << "the files of " << start.version << " are not that release's";
    // Either launcher is accepted with either client version, since the two need not change in the
    // same start.
    ASSERT_TRUE(start.launcherHash == launchers.oldHash || start.launcherHash == launchers.newHash);
    if (tally.newSeen) {
        ASSERT_EQ(start.version, "1.1.0") << "a start went back to the old release";
    }
    // The check above keeps this from falling back to false. Starts ending on 1.0.0, 1.0.0, 1.1.0
    // give onOld 2, onNew 1; a further 1.0.0 fails with starts at 4 and neither count raised.
    tally.newSeen = start.version == "1.1.0";
    ++(tally.newSeen ? tally.onNew : tally.onOld);
}

}  // namespace zelvo::e2e
