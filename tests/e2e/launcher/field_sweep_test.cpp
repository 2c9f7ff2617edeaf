// What the field leaves on a user's disk and how a start copes: releases and packages no record
// names any more, shortcuts that keep failing, and a release withdrawn while it is installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "fixtures/wait_until.h"
#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::WriteFile;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
    return count;
}

std::set<std::string> Names(const fs::path& folder, bool folders) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() == folders) names.insert(entry.path().filename().string());
    return names;
}

class FieldSweepTest : public LauncherTest {
protected:
    // A release of the client and a second package `extra`.
    void PublishWith(const std::string& version, const std::vector<std::string>& extra) {
        std::vector<PackageFiles> packages = {{"core.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB}}}};
        for (const auto& name : extra) {
            const fs::path data = profile->Root() / "work" / (name + ".txt");
            WriteFile(data, name + " of " + version);
            packages.push_back({name, {{name + ".txt", data}}});
        }
        Publish(version, packages);
    }
    // A version folder no record names, with a read-only file in a read-only folder.
    void PlantReadOnlyRelease(const std::string& version) {
        const fs::path bin = Root() / version / "bin";
        WriteFile(bin / "client.dll", "left behind");
        fs::permissions(bin / "client.dll", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        for (const fs::path& folder : {bin, Root() / version})
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    std::set<std::string> VersionFolders() {
        std::set<std::string> names = Names(Root(), true);
        std::erase_if(names, [](const std::string& n) { return n.starts_with('.'); });
        return names;
    }
};

// An update that drops a package, and a later current start: each ends with the folders and
// packages of the installed release alone (a download kept for resume of one of its packages
// stays), read-only ones too, and says what it removed; nothing is an error.
TEST_F(FieldSweepTest, PackagesAndFoldersNoReleaseNamesAreGoneAfterAStart) {
    PublishWith("1.0.0", {"dropped.7z"});
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    StopClients();
    PlantReadOnlyRelease("0.9.0");  // a vendor's rollback left it
    WriteFile(Root() / ".bundles" / "gone.7z.partial", "an abandoned download");
    WriteFile(Root() / ".bundles" / "gone.7z.partial.validator", "\"etag\"");

    struct Start {
        const char* name;
        std::function<void()> before;
        std::set<std::string> versions, packages;
    } starts[] = {
        {"an update that drops a package", [&] { PublishWith("1.1.0", {"kept.7z"}); }, {"1.1.0"},
         {"core.7z", "kept.7z"}},
        {"a current start", [&] {
             PlantReadOnlyRelease("1.0.0");
             WriteFile(Root() / ".bundles" / "kept.7z.partial", "resumed later");
             WriteFile(Root() / ".bundles" / "dropped.7z", "of an older release");
         }, {"1.1.0"}, {"core.7z", "kept.7z", "kept.7z.partial"}},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        start.before();
        const std::size_t logged = LogText().size();
        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        EXPECT_FALSE(WaitForClientRecord().is_null());
        StopClients();
        EXPECT_EQ(VersionFolders(), start.versions);
        EXPECT_EQ(Names(Root() / ".bundles", false), start.packages);
        const std::string log = LogText().substr(logged);
        EXPECT_THAT(log, HasSubstr("removed the folder of a release no record names: "));
        EXPECT_THAT(log, HasSubstr("removed a package no release names: "));
        EXPECT_THAT(log, Not(HasSubstr("[ERR]")));
        EXPECT_THAT(log, Not(HasSubstr("[WRN]")));
    }
    // Nothing left to remove: the next start says nothing about it.
    const std::size_t logged = LogText().size();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_THAT(LogText().substr(logged), Not(HasSubstr("removed")));
}

// The desktop folder cannot be made (a file stands where it should be): every start starts the
// client first and then tries the shortcut again, logging why it failed; after three failed
// starts in a row it waits a day and says until when. A day later, with the folder possible,
// the integration completes.
TEST_F(FieldSweepTest, AFailingShortcutIsRetriedAfterTheClientStartedAndBacksOff) {
    PublishClient("1.0.0");
    WriteBootstrap();
    WriteFile(profile->Root() / "blocked", "a file where a folder should be");
    const std::map<std::string, std::string> blocked = {{"XDG_DESKTOP_DIR", (profile->Root() / "blocked" / "Desktop").string()}};

    const char* kFailure = "Failed to create shortcut: ";
    for (int start = 1; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::size_t logged = LogText().size();
        ASSERT_EQ(StartLauncher(std::nullopt, blocked)->Wait(), 0) << RunOutput();
        EXPECT_FALSE(WaitForClientRecord().is_null());
        StopClients();
        const std::string log = LogText().substr(logged);
        if (start == 1) continue;  // the install: the shortcut step of its run
        const auto client = log.find("No need to update, launch app...");
        ASSERT_NE(client, std::string::npos) << log;
        if (start < 4) {
            EXPECT_GT(log.find(kFailure), client) << "the client starts first\n" << log;
            EXPECT_THAT(log, HasSubstr(start == 2 ? "at 2 starts in a row; the next try is at the next start"
                                                  : "at 3 starts in a row; the next try is at "));
        } else {
            EXPECT_EQ(log.find(kFailure), std::string::npos) << log;
            EXPECT_THAT(log, HasSubstr("desktop integration failed at 3 starts in a row; the next try is at "));
        }
    }
    EXPECT_EQ(Count(LogText(), kFailure), 3u);
    EXPECT_FALSE(fs::exists(Root() / ".desktop-integration"));

    // A day later the folder can be made.
    WriteFile(Root() / ".desktop-retry", "3 0\n");
    fs::remove(profile->Root() / "blocked");
    ASSERT_EQ(StartLauncher(std::nullopt, blocked)->Wait(), 0) << RunOutput();
    EXPECT_TRUE(fs::exists(profile->Root() / "blocked" / "Desktop" / "Zelvo Chat.desktop"));
    EXPECT_EQ(ReadFile(Root() / ".desktop-integration"), "1.0.0");
    EXPECT_FALSE(fs::exists(Root() / ".desktop-retry"));
}

// A publish while an update runs replaces its release and removes its packages: the run's 404
// makes it read the manifest again, and it installs the newer release in the same start. The
// run's first pause (the real one) is where the host changes.
TEST_F(FieldSweepTest, APublishThatRemovesTheReleaseDuringAnUpdateInstallsTheNewerOne) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    StopClients();
    const fs::path manifest = host->Root() / "releases/live/manifest.json";
    PublishClient("1.2.0");
    const std::string newer = ReadFile(manifest);
    PublishClient("1.1.0");

    const std::size_t logged = LogText().size();
    auto launcher = StartLauncher(std::nullopt, {{"ZELVO_SKIP_PAUSES", ""}});
    ASSERT_TRUE(testing::WaitUntil([&] {
        return LogText().find("Required to update, launch...", logged) != std::string::npos;
    })) << RunOutput();
    WriteFile(manifest, newer);
    fs::remove_all(host->Root() / "pkgs" / "1.1.0");
    ASSERT_EQ(launcher->Wait(), 0) << RunOutput();

    const auto record = WaitForClientRecord();
    ASSERT_FALSE(record.is_null()) << LogText();
    const fs::path exe = "/proc/" + std::to_string(record["processId"].get<int>()) + "/exe";
    EXPECT_EQ(fs::read_symlink(exe), Root() / "1.2.0" / "zelvo-chat-stub");
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.2.0");
    EXPECT_EQ(VersionFolders(), std::set<std::string>{"1.2.0"});
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("a package of 1.1.0 is not on the host, reading the release manifest again..."));
    EXPECT_THAT(log, HasSubstr("the host now serves 1.2.0, installing it"));
}

}  // namespace
}  // namespace zelvo::e2e
