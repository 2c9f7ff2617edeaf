// Whole update flows against nginx over TLS, with 7z packages made by 7zz.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <map>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "engine_test_support.h"
#include "update/download_manager.h"
#include "update/self_location.h"
#include "update/update_flow.h"
#include "update/zelvo_archive.h"
#include "update/zelvo_hashing.h"
#include "update/installed_record.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

using Files = std::map<std::string, std::string>;

// Resumes the search one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each test builds a release out of files it puts on the host itself and passes the manifest
// straight to the flow. No bootstrap document or channel manifest is requested here, so the access
// log holds package and launcher downloads alone.
class FlowTest : public HostedTest {
protected:
    fs::path Served(const std::string& version, const std::string& name) const {
        return server->Root() / "live" / version / name;
    }
    fs::path Installed(const std::string& version) const { return profile->InstallRoot() / version; }

    // The hash is taken from the archive just written under the server root, so the manifest entry
    // agrees with what nginx serves. The entry has neither a target path nor a command, which is
    // the form that gets unpacked into the version folder.
    UpdatePackage Archive(const std::string& version, const std::string& name, const Files& files) {
        MakeArchive(Served(version, name), files);
        return {name, std::nullopt, ZelvoHashing::ComputeSha256Async(Served(version, name)), std::nullopt};
    }
    // The "cp" command makes this a single file that is copied instead of unpacked. A leading "@"
    // in the target path stands for the version folder: "@/bin/tool.dll" of release 1.0.0 ends up
    // as 1.0.0/bin/tool.dll.
    UpdatePackage Copied(const std::string& version, const std::string& name, const std::string& content,
                         const std::string& relativePath) {
        WriteFile(Served(version, name), content);
        return {name, relativePath, ZelvoHashing::ComputeSha256Async(Served(version, name)), std::string("cp")};
    }
    // The start target sits in the second slot of ExecOs, the one for Linux, and its path begins
    // with the version folder. The flows here do not start the client, but a run through the
    // controller refuses a release that has no target.
    static UpdateManifest Release(const std::string& version, RecordList<UpdatePackage> packages) {
        UpdateManifest m;
        m.Version = version;
        m.Packages = std::move(packages);
        m.ExecOs = ExecOs{{}, ExecTarget{version + "/bin/app.bin", RecordList<std::string>{}}, {}};
        return m;
    }
    // The flow works with the start's inputs: they live in the fixture for the test.
    UpdateFlow Flow(const UpdateManifest& m) {
        // The record is read again on each call, so a second flow in the same test sees what the
        // first one installed. The call also overwrites the inputs an earlier flow works with, so
        // that flow must have finished by then.
        inputs = FullUpdateInputs(*ctx, TestConfig(server->Host()), m, InstalledRecord::Read(ctx->folders));
        return UpdateFlow(*ctx, inputs);
    }
    RunInputs inputs;

    LogCapture log;
    StatusRecorder status;
};

TEST_F(FlowTest, FullUpdateFromNothingInstallsAndRecordsTheRelease) {
    const auto app = Archive("1.0.0", "app.7z", {{"bin/app.bin", "app"}, {"readme.txt", "read me"}});
    const auto data = Archive("1.0.0", "data.7z", {{"data/x.txt", "x"}});
    const auto tool = Copied("1.0.0", "tool.dll", "tool bytes", "@/bin/tool.dll");
    const auto release = Release("1.0.0", {app, data, tool});

    auto flow = Flow(release);
    flow.BeginUpdateAsync(status.Handler());

    // The whole map is compared, so a leftover archive or temporary file in the version folder
    // would fail the test just as a missing file would.
    EXPECT_EQ(FilesUnder(Installed("1.0.0")), (Files{{"bin/app.bin", "app"},
                                               {"bin/tool.dll", "tool bytes"},
                                               {"data/x.txt", "x"},
                                               {"readme.txt", "read me"}}));
    EXPECT_EQ(ReadManifestAsync(ctx->folders), release);
    // The test never writes a launcher itself; the flow has to put the running setup program in
    // this place.
    EXPECT_EQ(ReadFile(ctx->folders.LauncherEndFile()), "setup program");
    // The two packages unpack side by side: their rows begin in manifest order and may end in
    // either order.
    auto events = status.Events();
    // Five steps, a begin and an end for two archives, and a begin and an end for the shortcut
    // make 11; the copied tool.dll reports no unpacking. Stopping here on another count keeps the
    // iterator ranges below within the vector.
    ASSERT_EQ(events.size(), 11u);
    EXPECT_THAT(std::vector<std::string>(events.begin() + 3, events.begin() + 7),
                ::testing::UnorderedElementsAre("unpack app.7z begin", "unpack app.7z end", "unpack data.7z begin",
                                                "unpack data.7z end"));
    EXPECT_EQ(events[3], "unpack app.7z begin");
    // With the four unpack events taken out, the seven that remain have a fixed order and can be
    // compared exactly.
    events.erase(events.begin() + 3, events.begin() + 7);
    EXPECT_THAT(events, ElementsAre("step Download", "step Verify", "step Install", "step PostInstall",
                                    "generic create-shortcut begin", "generic create-shortcut end", "step Complete"));
    // How many progress reports a download makes is not fixed, so the test looks for one in which
    // both byte counts equal the size of the served file.
    for (const auto& pkg : {app, data, tool}) {
        const auto size = static_cast<std::int64_t>(fs::file_size(Served("1.0.0", *pkg.PackageName)));
        EXPECT_THAT(status.Downloads(ctx->Runner()), Contains(DownloadProgressWithNameArgs{pkg.PackageName, size, size, false}));
    }
    EXPECT_EQ(Count(server->AccessLog(3), " 200 "), 3u);
    EXPECT_TRUE(log.Has("download is success, next..."));
    EXPECT_FALSE(flow.IsRequiredReloadLauncherAfterUpdate);
}

TEST_F(FlowTest, CachedPackagesAreNotDownloadedButStillUnpacked) {
    const auto app = Archive("1.0.0", "app.7z", {{"bin/app.bin", "app"}});
    const auto data = Archive("1.0.0", "data.7z", {{"data/x.txt", "x"}});
    // copy_file does not create missing folders, so the package folder has to exist before the
    // cache is filled.
    fs::create_directories(ctx->folders.PackagesFolder());
    for (const auto& pkg : {app, data}) fs::copy_file(Served("1.0.0", *pkg.PackageName), ctx->folders.Package(pkg));

    Flow(Release("1.0.0", {app, data})).BeginUpdateAsync(status.Handler());

    EXPECT_EQ(server->AccessLog(), "");
    EXPECT_THAT(status.Downloads(ctx->Runner()), IsEmpty());
    EXPECT_THAT(status.Steps(), ElementsAre(UpdateStepKind::Download, UpdateStepKind::Verify, UpdateStepKind::Install,
                                            UpdateStepKind::PostInstall, UpdateStepKind::Complete));
    // Two archives with a begin and an end each: a cached package skips the download but not the
    // unpacking.
    EXPECT_EQ(status.Unpacks().size(), 4u);
    EXPECT_EQ(FilesUnder(Installed("1.0.0")), (Files{{"bin/app.bin", "app"}, {"data/x.txt", "x"}}));
    EXPECT_TRUE(log.Has("download is success, next..."));
}

TEST_F(FlowTest, OneDownloadThatFailsForGoodFailsTheFlowAfterTheOthersEnd) {
    const auto a = Archive("1.0.0", "a.7z", {{"a.txt", "a"}});
    const auto b = Archive("1.0.0", "b.7z", {{"b.txt", "b"}});
    const auto c = Archive("1.0.0", "c.7z", {{"c.txt", "c"}});
    // Removed after its hash went into the manifest entry, so the release itself is well formed
    // and the failure comes from the host's 404 alone.
    fs::remove(Served("1.0.0", "b.7z"));
    const auto previous = Release("0.9.0", {});
    // A record of an earlier release is planted so that the check at the end can tell "left as it
    // was" from "never written".
    WriteManifestAsync(ctx->folders, previous);

    try {
        Flow(Release("1.0.0", {a, b, c})).BeginUpdateAsync(status.Handler());
        FAIL() << "the flow did not fail";
    } catch (const HttpError& e) {
        EXPECT_THAT(e.what(), HasSubstr("/live/1.0.0/b.7z"));
    }

    // The downloads beside the failed one are completed, not abandoned: both files lie in the
    // package cache with the right hash, where a later run can use them.
    EXPECT_TRUE(ZelvoArchive{ctx->folders.Package(a)}.IsEqualAsync(*a.Hash));
    EXPECT_TRUE(ZelvoArchive{ctx->folders.Package(c)}.IsEqualAsync(*c.Hash));
    EXPECT_EQ(Count(server->AccessLog(5), "GET /live/1.0.0/b.7z 404"), 1u);  // a missing package is not retried
    EXPECT_THAT(status.Steps(), ElementsAre(UpdateStepKind::Download));
    EXPECT_EQ(ReadManifestAsync(ctx->folders), previous);
    EXPECT_FALSE(fs::exists(Installed("1.0.0")));
}

TEST_F(FlowTest, RunningChatClientStopsTheFlowBeforeAnythingHappens) {
    if (!ownNamespace) GTEST_SKIP() << "binding zelvo-pipe needs a network namespace of its own";
    const auto app = Archive("1.0.0", "app.7z", {{"bin/app.bin", "app"}});
    // The pipe counts as a running chat client for as long as this object lives, so it must stay
    // in scope until the flow has been tried.
    ChatPipe chatClient;

    try {
        Flow(Release("1.0.0", {app})).BeginUpdateAsync(status.Handler());
        FAIL() << "the flow did not fail";
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "Please close zelvo before update");
    }

    EXPECT_THAT(status.Events(), IsEmpty());
    EXPECT_THAT(status.Downloads(ctx->Runner()), IsEmpty());
    EXPECT_EQ(server->AccessLog(), "");
    EXPECT_EQ(FilesUnder(profile->InstallRoot()), Files{});
    // The folders are checked separately because a map of files need not show an empty one.
    EXPECT_FALSE(fs::exists(profile->InstallRoot() / ".bundles"));
    EXPECT_FALSE(fs::exists(Installed("1.0.0")));
}

TEST_F(FlowTest, UpdateToTheNextReleaseRemovesThePreviousOne) {
    Flow(Release("1.0.0", {Archive("1.0.0", "app.7z", {{"bin/app.bin", "one"}, {"old-only.txt", "old"}})}))
        .BeginUpdateAsync(status.Handler());
    // Without this, the later check that the old folder is gone would also pass if the first
    // release had never been installed.
    ASSERT_TRUE(fs::exists(Installed("1.0.0") / "old-only.txt"));

    StatusRecorder second;
    const auto next = Release("1.1.0", {Archive("1.1.0", "app.7z", {{"bin/app.bin", "two"}})});
    Flow(next).BeginUpdateAsync(second.Handler());
    ctx->Runner().Drain();  // no report may outlive `second`

    EXPECT_FALSE(fs::exists(Installed("1.0.0")));
    EXPECT_EQ(FilesUnder(Installed("1.1.0")), (Files{{"bin/app.bin", "two"}}));
    EXPECT_EQ(ReadManifestAsync(ctx->folders), next);
    EXPECT_TRUE(log.Has("removed old zelvo installation, version: 1.0.0"));
    // Compared with a first installation, the delete-old pair is added, after PostInstall begins
    // and before the shortcut. With a single archive the unpack events cannot interleave, so the
    // full order can be compared.
    EXPECT_THAT(second.Events(),
                ElementsAre("step Download", "step Verify", "step Install", "unpack app.7z begin", "unpack app.7z end",
                            "step PostInstall", "generic delete-old begin", "generic delete-old end",
                            "generic create-shortcut begin", "generic create-shortcut end", "step Complete"));
}

TEST_F(FlowTest, PackageFileNamedTwiceIsRefusedBeforeAnyDownload) {
    const auto app = Archive("1.0.0", "app.7z", {{"bin/app.bin", "app"}});
    // Both entries lead to the same file in the package folder, so two downloads would write to
    // one path.
    EXPECT_THROW(Flow(Release("1.0.0", {app, app})).BeginUpdateAsync(status.Handler()), InvalidDataError);
    EXPECT_EQ(server->AccessLog(), "");
    EXPECT_FALSE(fs::exists(ctx->folders.Package(app)));
    EXPECT_THAT(status.Steps(), IsEmpty());  // refused with the plan, before the first step
}

TEST_F(FlowTest, LauncherOnlyUpdateTouchesNothingButTheLauncherFiles) {
    // An installed, current release and the launcher running from the installation.
    const auto app = Archive("1.0.0", "app.7z", {{"bin/app.bin", "app"}});
    const auto release = Release("1.0.0", {app});
    Flow(release).BeginUpdateAsync(status.Handler());
    WriteFile(ctx->folders.LauncherEndFile(), "old launcher");
    // A recorder of its own leaves out the pauses of the installation above, so the single pause
    // expected below belongs to the launcher update.
    auto sleeps = std::make_shared<RecordingSleeper>();
    RunningFrom(ctx->folders.LauncherEndFile(), sleeps);
    // Taken after the old launcher is in place and before the update runs; the expected result is
    // this snapshot plus two files.
    const Files before = FilesUnder(profile->Home());
    const std::size_t requestsBefore = Count(server->AccessLog(1), "\n");

    WriteFile(server->Root() / "launcher.bin", "new launcher");
    GlobalConfig cfg = TestConfig(server->Host());
    cfg.Self->LatestHash = "sha256:" + ZelvoHashing::ComputeSha256Async(server->Root() / "launcher.bin");
    const RunInputs launcherInputs = FullUpdateInputs(*ctx, cfg, release, InstalledRecord::Read(ctx->folders));
    UpdateFlow flow(*ctx, launcherInputs);
    StatusRecorder launcher;

    flow.BeginUpdateOnlyLauncherAsync(launcher.Handler());
    ctx->Runner().Drain();  // no report may outlive `launcher`

    EXPECT_TRUE(flow.IsRequiredReloadLauncherAfterUpdate);
    EXPECT_TRUE(log.Has("started flow for update launcher..."));
    EXPECT_THAT(launcher.Events(),
                ElementsAre("generic self-update begin", "generic self-update end", "step Complete"));
    EXPECT_THAT(sleeps->Pauses(), ElementsAre(4000ms));
    Files expected = before;
    const auto rel = [&](const fs::path& p) { return fs::relative(p, profile->Home()).generic_string(); };
    // The new launcher is staged beside the running one, and the downloaded copy stays in the
    // package cache. The installed launcher must still read "old launcher", since its entry in the
    // snapshot is not changed.
    expected[rel(ctx->folders.LauncherEndFileNew())] = "new launcher";
    expected[rel(ctx->folders.LauncherPackage())] = "new launcher";
    EXPECT_EQ(FilesUnder(profile->Home()), expected);
    const std::string access = server->AccessLog(requestsBefore + 1);
    // The installation above fetched one package, so the log grows from one line to two, and the
    // added line has to be the launcher.
    EXPECT_EQ(Count(access, "\n"), requestsBefore + 1);
    EXPECT_EQ(Count(access, "GET /launcher.bin 200"), 1u);
}

}  // namespace
}  // namespace zelvo::testing
