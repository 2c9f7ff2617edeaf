// The installation steps on real files: the not-running check, filling the version folder,
// removing the previous release, and the launch decision's release question. (What a release
// is refused by before them is the release plan's: release_plan_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "engine_test_support.h"
#include "fixtures/temp_profile.h"
#include "update/download_manager.h"
#include "update/client_start.h"
#include "update/installed_record.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Without the last field a package is unpacked as an archive; "cp" in Copied has it copied as a
// single file to `relativePath`.
UpdatePackage Archive(const std::string& name) { return {name, std::nullopt, std::nullopt, std::nullopt}; }
UpdatePackage Copied(const std::string& name, const std::string& relativePath) {
    return {name, relativePath, std::nullopt, std::string("cp")};
}
UpdateManifest Release(const std::string& version, RecordList<UpdatePackage> packages = {}) {
    UpdateManifest m;
    m.Version = version;
    m.Packages = std::move(packages);
    // Only the middle slot names a start target. The launch decision looks for it directly under
    // the install root, as the release question test below shows.
    m.ExecOs = ExecOs{{}, ExecTarget{"client", RecordList<std::string>{}}, {}};
    return m;
}

class InstallationTest : public ProfileTest {
protected:
    // Returns the whole PlannedRun, because `steps` works on the `inputs` beside it; calling
    // Manager(...)->steps.X() keeps both alive until the call ends. The installed record is read
    // while the run is built, so a test must write the record before calling this.
    std::unique_ptr<PlannedRun> Manager(const UpdateManifest& m) const { return Planned(*ctx, TestConfig("dist.test"), m); }
    fs::path Root() const { return profile->InstallRoot(); }
    LogCapture log;
    StatusRecorder status;
};

TEST_F(InstallationTest, ChatClientIsRecognisedByItsPipeNameInExactCase) {
    // Abstract socket names belong to a network namespace. In a shared one, a chat client that is
    // really running or another test could hold the name and change the result.
    if (!EnterOwnNetworkNamespace()) GTEST_SKIP() << "needs a network namespace of its own";
    struct Case {
        const char* pipe;  // nullptr: none
        bool running;
    };
    // The name may be part of a longer one, so "user-zelvo-pipe-2" counts as running, but case
    // matters and "ZELVO-PIPE" does not.
    for (const Case c : {Case{nullptr, false}, Case{"ZELVO-PIPE", false}, Case{"zelvo-pipe", true},
                         Case{"user-zelvo-pipe-2", true}}) {
        SCOPED_TRACE(c.pipe ? c.pipe : "(none)");
        // Lives for one round of the loop, so the name is free again before the next case binds
        // its own.
        std::unique_ptr<ChatPipe> pipe = c.pipe ? std::make_unique<ChatPipe>(c.pipe) : nullptr;
        LogCapture lines;
        if (c.running) {
            try {
                Manager(Release("1.0.0"))->steps.ValidateZelvoIsNotRunningAsync();
                // ADD_FAILURE and not FAIL, so that the remaining cases still run.
                ADD_FAILURE() << "not refused";
            } catch (const NotSupportedError& e) {
                EXPECT_STREQ(e.what(), "Please close zelvo before update");
            }
            EXPECT_THAT(lines.At(spdlog::level::err),
                        ElementsAre("failed to start update, zelvo already active, pipe 'zelvo-pipe' not closed"));
        } else {
            Manager(Release("1.0.0"))->steps.ValidateZelvoIsNotRunningAsync();
            EXPECT_THAT(lines.At(spdlog::level::info), ElementsAre("zelvo pipe is not opened, its ok, next..."));
        }
    }
}

TEST_F(InstallationTest, PackagesGoInInManifestOrderIntoAnEmptiedVersionFolder) {
    // Three packages write the same file: the last one in the manifest wins, every time.
    PutArchive("first.7z", ctx->folders.PackagesFolder() / "first.7z");
    // Stands between the two archives in the manifest and is copied to bin/same.txt, which both
    // archives contain. A copy that ran after the unpacking would leave "copied over" there
    // instead of "last".
    WriteFile(ctx->folders.PackagesFolder() / "over.dll", "copied over");
    WriteFile(ctx->folders.PackagesFolder() / "tool.dll", "copied");
    PutArchive("last.7z", ctx->folders.PackagesFolder() / "last.7z");
    WriteFile(Root() / "1.0.0" / "stale-from-a-failed-run.txt", "stale");

    Manager(Release("1.0.0", {Archive("first.7z"), Copied("over.dll", "@/bin/same.txt"), Archive("last.7z"),
                              Copied("tool.dll", "@/bin/@/tool.dll")}))
        ->steps.InstallReleaseAsync(status.Handler());

    const fs::path v = Root() / "1.0.0";
    EXPECT_EQ(ReadFile(v / "bin/same.txt"), "last");
    // "@/bin/@/tool.dll" arrives as bin/tool.dll: the leading @ is the version folder, and the
    // second adds no folder of its own.
    EXPECT_EQ(ReadFile(v / "bin/tool.dll"), "copied");
    EXPECT_EQ(ReadFile(v / "first.txt"), "1");
    EXPECT_EQ(ReadFile(v / "docs/last.txt"), "3");
    EXPECT_FALSE(fs::exists(v / "stale-from-a-failed-run.txt"));
    // Side by side: rows begin in manifest order, each ends after it began.
    const auto events = status.Events();
    // The step plus a begin and an end for each of the two archives. Copied packages get no row.
    ASSERT_EQ(events.size(), 5u);
    // Gives the position of the first match, or the list's size when there is none, so a missing
    // begin fails the comparisons below.
    const auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    EXPECT_EQ(events[0], "step Install");
    // Nothing is asked about the end of first.7z against the beginning of last.7z, since the
    // archives may be unpacked at the same time.
    EXPECT_LT(at("unpack first.7z begin"), at("unpack last.7z begin"));
    EXPECT_LT(at("unpack first.7z begin"), at("unpack first.7z end"));
    EXPECT_LT(at("unpack last.7z begin"), at("unpack last.7z end"));
}

TEST_F(InstallationTest, FailedUnpackFailsTheStepAndLeavesItsRowOpen) {
    WriteFile(ctx->folders.PackagesFolder() / "broken.7z", "not an archive");
    PutArchive("good.7z", ctx->folders.PackagesFolder() / "good.7z");
    EXPECT_THROW(Manager(Release("1.0.0", {Archive("broken.7z"), Archive("good.7z")}))->steps.InstallReleaseAsync(status.Handler()),
                 ZelvoError);
    // The broken archive's row begins but never ends, and good.7z, though valid, gets no row after
    // it.
    EXPECT_THAT(status.Events(), ElementsAre("step Install", "unpack broken.7z begin"));
}

TEST_F(InstallationTest, OldInstallationIsRemovedUnlessItIsTheSameRelease) {
    // First installation: no row, no pause, no line.
    Manager(Release("2.0.0"))->steps.TryRemoveOldInstallation(status.Handler());
    EXPECT_THAT(status.Events(), IsEmpty());
    EXPECT_THAT(sleeper->Pauses(), IsEmpty());
    EXPECT_THAT(log.Lines(), IsEmpty());

    struct Case {
        const char* installed;
        bool folderPresent;
        bool removed;
        const char* logged;  // beginning of the only log line, nullptr: none
    };
    const Case cases[] = {
        {"1.0.0", true, true, "removed old zelvo installation, version: 1.0.0"},
        {"1.0.0", false, true, "removed old zelvo installation, version: 1.0.0"},  // already gone
        {"2.0.0-RC", true, false, nullptr},                                        // same release
        {"..", true, false, "failed remove zelvo old installation"},               // contained
    };
    // Lies outside the installation and is read again after every case; the ".." case is the one
    // that could reach it.
    WriteFile(profile->DataHome() / "other-app.txt", "keep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed);
        // Must come before Manager below, which reads the installed version from this record.
        WriteManifestAsync(ctx->folders, Release(c.installed));
        const fs::path oldFile = Root() / c.installed / "bin/app.bin";
        // The second case relies on the first having removed 1.0.0, so its folder is really absent
        // and the removal still counts as done.
        if (c.folderPresent) WriteFile(oldFile, "old");
        StatusRecorder rows;
        LogCapture lines;
        auto sleeps = std::make_shared<RecordingSleeper>();
        ContextOptions options = Options();
        options.sleeper = sleeps;
        UseContext(options);

        Manager(Release("2.0.0-rc"))->steps.TryRemoveOldInstallation(rows.Handler());

        const GenericWithNameArgs begin{std::string("delete-old"), std::string("Removing old installation..."), false};
        GenericWithNameArgs end = begin;
        end.isCompleted = true;
        // Both rows appear in every case, even when the folder is kept or its removal fails, so
        // the row never stays open.
        EXPECT_THAT(rows.Generics(), ElementsAre(begin, end));
        // The pause does not depend on the outcome either: it is made for the same release and for
        // the refused ".." too.
        EXPECT_THAT(sleeps->Pauses(), ElementsAre(2000ms));
        const auto logged = lines.Lines();
        if (c.logged) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_THAT(logged[0].text, StartsWith(c.logged));
        } else {
            EXPECT_THAT(logged, IsEmpty());
        }
        // For ".." this is the folder above the install root, which must survive. The failure is
        // only logged; the step does not throw.
        EXPECT_EQ(fs::exists(Root() / c.installed), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(ReadFile(oldFile), "old");
        }
        EXPECT_EQ(ReadFile(profile->DataHome() / "other-app.txt"), "keep");
    }
}

// The old release's files go side by side; a link in it is removed, never followed.
TEST_F(InstallationTest, OldInstallationGoesWholeAndLinksAreNotFollowed) {
    WriteManifestAsync(ctx->folders, Release("1.0.0"));
    const fs::path old = Root() / "1.0.0";
    // Spreads 40 files over dir0 to dir3, ten in each: f0, f4, ... f36 go to dir0. That also
    // creates dir0, which the folder link below needs.
    for (int i = 0; i < 40; ++i) WriteFile(old / ("dir" + std::to_string(i % 4)) / ("f" + std::to_string(i)), "old");
    const fs::path outside = profile->DataHome() / "outside";
    WriteFile(outside / "keep.txt", "keep");
    fs::create_directory_symlink(outside, old / "dir0" / "linked-folder");
    fs::create_symlink(outside / "keep.txt", old / "linked-file");

    Manager(Release("2.0.0"))->steps.TryRemoveOldInstallation(status.Handler());

    // symlink_status looks at the path itself and does not follow it, so even a dangling link left
    // in its place would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
}

TEST_F(InstallationTest, UnreadableInstalledManifestFailsTheRemovalStep) {
    // A record that is there but cannot be parsed is an error and not a first installation, for
    // which the step would quietly do nothing. It fails before any row is shown.
    WriteFile(ctx->folders.LatestVersionHeader(), "{ not json");
    EXPECT_THROW(Manager(Release("2.0.0"))->steps.TryRemoveOldInstallation(status.Handler()), ZelvoError);
    EXPECT_THAT(status.Events(), IsEmpty());
}

TEST_F(InstallationTest, ReleaseIsNeededUnlessTheInstalledVersionMatchesIgnoringCaseAndCanStart) {
    const UpdateManifest release = Release("1.2.0-rc");
    // Reads the record from disk on every call, so each check sees what the test wrote last. An
    // empty result from CurrentClientStart means that nothing installed can be started as this
    // release.
    const auto needed = [&] { return !CurrentClientStart(ReadManifestAsync(ctx->folders), release, Root()); };
    EXPECT_TRUE(needed());
    EXPECT_TRUE(log.Has("Manifest is not found, update is required"));
    // The start target has to exist from here on, so that only the version decides in the cases
    // below.
    WriteFile(Root() / "client", "MZ");

    struct Case {
        std::optional<std::string> installed;
        bool needed;
    };
    // Any difference but case calls for the release, not just an older version: 1.3.0 is newer
    // than 1.2.0-rc and is still replaced, and 1.2.0 without the suffix is another version.
    for (const auto& c : {Case{"1.2.0-RC", false}, Case{"1.2.0-rc", false}, Case{"1.3.0", true},
                          Case{"1.2.0", true}, Case{std::nullopt, true}}) {
        UpdateManifest installed;
        installed.Version = c.installed;
        WriteManifestAsync(ctx->folders, installed);
        EXPECT_EQ(needed(), c.needed) << c.installed.value_or("(no version)");
    }

    // The record names the channel's release, but its start target is gone (a run cut short
    // after the old folder was removed) or is a folder: the release is installed again.
    WriteManifestAsync(ctx->folders, Release("1.2.0-RC"));
    fs::remove(Root() / "client");
    EXPECT_TRUE(needed());
    // The message quotes the version as the installed record spells it, "1.2.0-RC", and not as the
    // channel's release does.
    EXPECT_TRUE(log.Has("The start target " + (Root() / "client").string() +
                        " of the installed release 1.2.0-RC is missing, update is required"));
    fs::create_directories(Root() / "client");
    EXPECT_TRUE(needed());
}

TEST_F(InstallationTest, WrittenManifestIsTheInstalledRelease) {
    const auto release = Release("3.1.4", {Archive("a.7z"), Copied("b.dll", "@/b.dll")});
    Manager(release)->steps.WriteCurrentManifest();
    // Compares the whole manifest after a round trip through the file, so a field lost in writing
    // or reading, such as a package's relative path, would fail here.
    EXPECT_EQ(ReadManifestAsync(ctx->folders), release);
}

}  // namespace
}  // namespace zelvo::testing
