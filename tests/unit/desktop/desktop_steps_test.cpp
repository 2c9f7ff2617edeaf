// The desktop-integration and self-update steps against a temporary profile: the file-backed
// key store, the .desktop files, the recorded pauses, the status rows and the log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <variant>

#include "common/errors.h"
#include "common/log.h"
#include "config/zelvo_folders.h"
#include "fixtures/temp_profile.h"
#include "platform/key_store.h"
#include "platform/desktop_scripts.h"
#include "platform/desktop_shell.h"
#include "update/steps/desktop_integration.h"
#include "update/steps/launcher_self_update.h"
#include "update/steps/desktop_integration.h"
#include "update/global_version.h"
#include "update/self_location.h"
#include "update/launcher_replacement.h"
#include "update/steps/desktop_repair.h"
#include "update/update_controller.h"
#include "update/update_flow.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using platform::KeyValue;
using platform::RegistryKey;
using testing::ReadFile;
using testing::WriteFile;

// The hive is not part of this path; the Windows uninstall script removes the key of the same name
// under HKCU.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat";
// SHA-256 of "abc".
constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Passing nullopt gives a launcher entry without a hash, which is not the same as a config without
// the entry. The endpoint is on the local machine, so a stray request reaches no real server.
GlobalConfig ConfigWithLatestHash(std::optional<std::string> hash) {
    GlobalConfig cfg;
    cfg.Endpoints = RecordList<std::string>{"127.0.0.1:9"};
    cfg.Self = UpdaterManifestInfo{std::move(hash), "{domain}/launcher/ZelvoChat.exe"};
    return cfg;
}

// Profile, recorded status rows and a captured log ("%v" lines).
class DesktopStepsTest : public testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // The logger is shared by the whole process, so the one in use is kept and put back in
        // TearDown.
        previousLog_ = LogPtr();
        // The sink writes into log_ by reference; the logger must be out of use before the
        // fixture's members are destroyed, which TearDown takes care of.
        auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_));
        // Drops time and level, so a logged line can be compared as plain text.
        logger->set_pattern("%v");
        SetLog(logger);
    }
    void TearDown() override {
        // Comes before the base class's TearDown, so whatever that logs no longer ends up in this
        // test's text.
        SetLog(previousLog_);
        ProfileTest::TearDown();
    }
    // The context with `self` as the running launcher.
    void RunningFrom(const fs::path& self) {
        // Starts from the profile's usual options, so the running launcher is the one thing that
        // changes.
        ContextOptions options = Options();
        options.ownFile = self;
        UseContext(options);
    }

    // Records progress and status rows and drops the unpacking and step events. The callbacks hold
    // a pointer to the fixture, so the handler must not outlive the test.
    UpdateStatusHandler Handler() {
        return UpdateStatusHandler([this](const DownloadProgressWithNameArgs& a) { downloads.push_back(a); },
                                   [](const UnpackWithNameArgs&) {},
                                   [this](const GenericWithNameArgs& a) { generic.push_back(a); },
                                   [](UpdateStepKind) {});
    }
    // Gives everything logged since SetUp. It is never cleared, so in a test with several rounds
    // the lines of earlier rounds are still in it.
    std::string LogText() const { return log_.str(); }

    std::vector<DownloadProgressWithNameArgs> downloads;
    std::vector<GenericWithNameArgs> generic;

private:
    std::ostringstream log_;
    std::shared_ptr<spdlog::logger> previousLog_;
};

// --- RegisterApplicationInWindows ---

using RegisterTest = DesktopStepsTest;

TEST_F(RegisterTest, WritesEveryValueInOrderWithItsType) {
    const fs::path root = ctx->folders.RootFolder();
    // Also creates the root, which has to exist for fs::canonical further down.
    WriteFile(root / "1.0.0" / "client.bin", std::string(10'000, 'x'));
    RegisterApplicationInWindows(*ctx);

    auto key = RegistryKey::OpenKey(kUninstallKey);
    ASSERT_TRUE(key);
    const auto values = key->Values();
    std::vector<std::string> names;
    for (const auto& [name, value] : values) names.push_back(name);
    // The order matters beyond looks: EstimatedSize comes last, so a failure in working it out
    // leaves the other values written.
    EXPECT_THAT(names, ::testing::ElementsAre("DisplayName", "DisplayVersion", "NoModify", "NoRepair", "Publisher",
                                              "DisplayIcon", "QuietUninstallString", "UninstallString",
                                              "InstallLocation", "EstimatedSize"));
    auto value = [&](const char* name) { return *key->GetValue(name); };
    EXPECT_EQ(value("DisplayName"), KeyValue(std::string("Zelvo Chat")));
    EXPECT_EQ(value("DisplayVersion"), KeyValue(std::string(GlobalVersion::InformationalVersion())));
    EXPECT_EQ(value("NoModify"), KeyValue(std::uint32_t{1}));
    EXPECT_EQ(value("NoRepair"), KeyValue(std::uint32_t{1}));
    EXPECT_EQ(value("Publisher"), KeyValue(std::string("Zelvo Inc LLC")));
    // The suffix ",0" is the Windows way to name the first icon in a file.
    EXPECT_EQ(value("DisplayIcon"), KeyValue((root / "app.exe").string() + ",0"));
    EXPECT_EQ(value("InstallLocation"), KeyValue(root.string()));
    // The size is in units of 1024 bytes, rounded down: 10,000 / 1024 is 9.77 and gives 9.
    EXPECT_EQ(value("EstimatedSize"), KeyValue(std::uint32_t{9}));  // 10,000 bytes

    const auto uninstall = std::get<std::string>(value("UninstallString"));
    EXPECT_EQ(value("QuietUninstallString"), KeyValue(uninstall));
    // The root is passed as spelled and again with links resolved, so the expectation holds even
    // if the temporary folder lies behind a link. Both sides use the same builder, so this checks
    // what is handed to it and not the script's wording.
    EXPECT_EQ(uninstall, scripts::BuildShCommandLine(scripts::BuildShUninstallScript(
                             GetShortcutPath(platform::SpecialFolder::StartMenu).string(),
                             GetShortcutPath(platform::SpecialFolder::Desktop).string(),
                             root.string(), fs::canonical(root).string(),
                             RegistryKey::BackingFile(kUninstallKey).string())));
}

TEST_F(RegisterTest, RunningTwiceLeavesOneFreshKey) {
    const fs::path root = ctx->folders.RootFolder();
    WriteFile(root / "a.bin", std::string(1023, 'x'));
        RegisterApplicationInWindows(*ctx);
    // 1023 bytes are less than one unit and round down to 0; the value is still written.
    EXPECT_EQ(RegistryKey::OpenKey(kUninstallKey)->GetValue("EstimatedSize"), KeyValue(std::uint32_t{0}));

    // A value from elsewhere must not survive: the key ends with exactly its own values.
    RegistryKey::CreateKey(kUninstallKey).SetString("Stale", "left over");
    WriteFile(root / "b.bin", std::string(4096, 'x'));
    RegisterApplicationInWindows(*ctx);

    auto key = RegistryKey::OpenKey(kUninstallKey);
    EXPECT_FALSE(key->GetValue("Stale"));
    EXPECT_EQ(key->Values().size(), 10u);
    // Both files count now: 1023 + 4096 = 5119 bytes, one short of 5 units.
    EXPECT_EQ(key->GetValue("EstimatedSize"), KeyValue(std::uint32_t{4}));  // 5119 bytes
    // One entry in the store's folder means that no temporary file stays beside the key file.
    EXPECT_EQ(std::distance(fs::directory_iterator(RegistryKey::BackingFile(kUninstallKey).parent_path()),
                            fs::directory_iterator()),
              1);
}

// Rewriting the entry never leaves it missing, not even for a moment: the key file is only
// ever replaced by a rename over it, never deleted (kernel events of the store's folder show it).
TEST_F(RegisterTest, RewritingNeverLeavesTheEntryMissing) {
        // The first run makes the entry and the folder to be watched; what happens during the
        // second run is what counts.
        RegisterApplicationInWindows(*ctx);
    const fs::path file = RegistryKey::BackingFile(kUninstallKey);

    // Non-blocking, so the read loop below ends once the waiting events are used up; a blocking
    // read would hang there.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The folder is watched and not the file, because a rename puts a new file under the name and
    // a watch on the old one would miss it.
    ASSERT_GE(inotify_add_watch(watch, file.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
    RegisterApplicationInWindows(*ctx);

    std::vector<std::string> gone, replaced;
    // The kernel writes whole event records into the buffer, so it has to be aligned for their
    // type.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        // One read can bring several events of different length; each is a fixed header followed
        // by len bytes of name, and that sum leads to the next.
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len ? event->name : "";
            // Events are filtered by name because a temporary file renamed over the key reports
            // IN_MOVED_FROM under its own name, which is expected.
            if (name == file.filename() && (event->mask & (IN_DELETE | IN_MOVED_FROM))) gone.push_back(name);
            if (name == file.filename() && (event->mask & IN_MOVED_TO)) replaced.push_back(name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_THAT(gone, ::testing::IsEmpty());
    // Guards against a false pass: with no events seen at all, the check for deletions would hold
    // too.
    EXPECT_THAT(replaced, ::testing::Not(::testing::IsEmpty()));
    EXPECT_EQ(RegistryKey::OpenKey(kUninstallKey)->Values().size(), 10u);
}

TEST_F(RegisterTest, ASizeBeyondThe32BitValueFailsAndKeepsWhatWasWritten) {
    // A sparse file: 5 TiB long, no blocks on disk; 5 TiB / 1024 is over 2^32.
    const fs::path huge = ctx->folders.RootFolder() / "huge";
    WriteFile(huge, "");
    // The 5 is widened before the shift, as shifting a plain int by 40 bits is undefined.
    fs::resize_file(huge, std::uintmax_t{5} << 40);

    EXPECT_THROW(RegisterApplicationInWindows(*ctx),
                 InvalidDataError);

    auto key = RegistryKey::OpenKey(kUninstallKey);
    ASSERT_TRUE(key);
    // InstallLocation is written just before the size, so finding it shows that the failure came
    // at the last step and took nothing back.
    EXPECT_EQ(key->GetValue("InstallLocation"), KeyValue(ctx->folders.RootFolder().string()));
    EXPECT_FALSE(key->GetValue("EstimatedSize"));
}

TEST_F(RegisterTest, DirectorySizeCountsFilesRecursivelyWithoutFollowingLinks) {
    const fs::path dir = profile->Root() / "size";
    EXPECT_EQ(GetDirectorySize(dir), 0);  // missing
    WriteFile(dir / "a", std::string(1000, 'a'));
    WriteFile(dir / "sub" / "deeper" / "b.txt", std::string(24, 'b'));
    WriteFile(dir / "noext", "");
    WriteFile(profile->Root() / "outside" / "big", std::string(50'000, 'c'));
    fs::create_symlink(profile->Root() / "outside" / "big", dir / "link-to-file");
    fs::create_directory_symlink(profile->Root() / "outside", dir / "link-to-folder");
    // 1000 + 24 + 0 bytes. Following either link would add the 50,000 bytes that lie outside.
    EXPECT_EQ(GetDirectorySize(dir), 1024);
    EXPECT_EQ(GetDirectorySize(dir / "a"), 0);  // a file is not a folder
}

// --- EnsureShortLinkToApp ---

using ShortcutTest = DesktopStepsTest;

TEST_F(ShortcutTest, MakesBothEntriesAfterOnePauseAndReplacesAnOldOne) {
    const fs::path desktopFile = profile->Home() / "Desktop" / "Zelvo Chat.desktop";
    const fs::path startMenuFile = profile->DataHome() / "applications" / "Zelvo Chat.desktop";
    // An older shortcut is in place on the desktop alone, so one run covers both replacing a file
    // and making the first one.
    WriteFile(desktopFile, "old shortcut");
    EXPECT_EQ(GetShortcutPath(platform::SpecialFolder::Desktop), desktopFile);
    EXPECT_EQ(GetShortcutPath(platform::SpecialFolder::StartMenu), startMenuFile);

    EnsureShortLinkToApp(*ctx, Handler());

    // The shortcuts start the launcher and not app.exe, whose icon the uninstall entry shows.
    const fs::path app = ctx->folders.LauncherEndFile();
    const std::string entry = scripts::BuildDesktopEntry("Zelvo Chat", app.string(), app.parent_path().string());
    EXPECT_EQ(ReadFile(startMenuFile), entry);  // the applications folder did not exist before
    EXPECT_EQ(ReadFile(desktopFile), entry);
    // The path can be searched for as it is because the profile's path holds nothing that the Exec
    // line escapes.
    EXPECT_NE(entry.find("Exec=\"" + app.string() + "\""), std::string::npos);
    // One pause of four seconds serves both shortcuts; the profile's sleeper records it.
    EXPECT_EQ(sleeper->Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(4000)});
    // The same row is sent twice, open at the start and completed at the end.
    EXPECT_EQ(generic, (std::vector<GenericWithNameArgs>{{"create-shortcut", "Creation desktop links...", false},
                                                          {"create-shortcut", "Creation desktop links...", true}}));
    EXPECT_EQ(LogText(), "");
}

TEST_F(ShortcutTest, AFailedWriteIsLoggedAndTheStepGoesOn) {
    // The desktop folder is a file, so no entry can be written under it.
    WriteFile(profile->Root() / "not-a-folder", "x");
    // Points the desktop folder at a plain file, which makes creating anything below it fail even
    // for a privileged user.
    setenv("XDG_DESKTOP_DIR", (profile->Root() / "not-a-folder").c_str(), 1);

    EnsureShortLinkToApp(*ctx, Handler());

    EXPECT_TRUE(fs::exists(profile->DataHome() / "applications" / "Zelvo Chat.desktop"));
    // The text must start with this message, so nothing may be logged before it.
    EXPECT_THAT(LogText(), ::testing::StartsWith("Failed to create shortcut: "));
    EXPECT_EQ(generic.size(), 2u);
    // The row is closed despite the failure; whether both shortcuts were made cannot be told from
    // it.
    EXPECT_TRUE(generic.back().isCompleted);
}

TEST_F(ShortcutTest, AnOldShortcutThatCannotBeDeletedFailsTheStep) {
    // A folder with content stands under the shortcut's name, and a plain delete refuses it.
    // Unlike a failed write, which is logged, this ends the step with an exception.
    WriteFile(profile->DataHome() / "applications" / "Zelvo Chat.desktop" / "inside", "a folder in the way");

    EXPECT_THROW(EnsureShortLinkToApp(*ctx, Handler()),
                 std::exception);

    // The Start-menu entry is handled first, so its failure keeps the desktop one from being
    // tried.
    EXPECT_FALSE(fs::exists(profile->Home() / "Desktop" / "Zelvo Chat.desktop"));  // second one not attempted
    // Just the opening row was sent; the exception passes the place where the completed one would
    // follow.
    EXPECT_EQ(generic.size(), 1u);
    EXPECT_FALSE(generic.front().isCompleted);
}

// A Start-menu folder that cannot hold the shortcut (a file stands where it should be): the
// failure is logged, the integration is not recorded, and once the folder can be made the next
// start makes the shortcut and then the record.
TEST_F(ShortcutTest, AFailedShortcutIsMadeAgainAtTheNextStartBeforeTheRecord) {
    const fs::path applications = profile->DataHome() / "applications";
    WriteFile(applications, "in the way");
    UpdateManifest release;
    release.Version = "1.0.0";
    RunInputs inputs;
    inputs.cfg = ConfigWithLatestHash(kAbcHash);
    inputs.manifest = release;
    // One flow serves both calls below; the second call stands for the next start.
    UpdateFlow flow(*ctx, inputs);

    flow.CompleteDesktopIntegration();
    EXPECT_THAT(LogText(), ::testing::HasSubstr("Failed to create shortcut: "));
    EXPECT_THAT(LogText(), ::testing::HasSubstr("desktop integration of 1.0.0 is incomplete"));
    // The desktop shortcut was made in the same call, yet one missing shortcut is enough to
    // withhold the record.
    EXPECT_TRUE(fs::exists(profile->Home() / "Desktop" / "Zelvo Chat.desktop"));
    EXPECT_FALSE(IsDesktopIntegrationRecorded(*ctx, "1.0.0"));

    // With the file gone, the second call can create the folder and the entry in it.
    fs::remove(applications);
    flow.CompleteDesktopIntegration();
    EXPECT_TRUE(fs::exists(applications / "Zelvo Chat.desktop"));
    EXPECT_TRUE(IsDesktopIntegrationRecorded(*ctx, "1.0.0"));
}

// A shortcut maker that reports success without a file, or fails (PowerShell blocked): each
// start after the client's logs the failure and tries again at the next; after three failed
// starts in a row the next try is a day later, and a start before then does not try. Once
// the maker works again, the integration is recorded and the count starts afresh.
TEST_F(ShortcutTest, ABrokenMakerIsLoggedAndRetriedWithADailyBackOff) {
    // The two ways a maker can fail: returning without having made a file, and throwing. The first
    // is noticed because the file is looked for afterwards, so both end in a log line of their
    // own.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string logged;
    } cases[] = {
        {"no file", [] {}, "the shortcut " + (profile->Home() / "Desktop" / "Zelvo Chat.desktop").string() +
                               " was not made, though its maker reported success"},
        {"failure", [] { throw PlatformError("PowerShell exited with 1: blocked by policy"); },
         "Failed to create shortcut: PowerShell exited with 1: blocked by policy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The retry file and whatever the last round recorded lie under the root; without this the
        // second case would not start counting from zero.
        fs::remove_all(ctx->folders.RootFolder());
        int made = 0;
        bool broken = true;
        ContextOptions options = Options();
        options.createShortcut = [&](const fs::path& shortcut, const fs::path& target, const fs::path& folder) {
            // Counted before the maker can fail, so the number shows tries and not successes.
            ++made;
            if (broken) return c.make();
            platform::CreateShortcut(shortcut, target, folder);
        };
        UseContext(options);
        UpdateManifest release;
        release.Version = "1.0.0";
        RunInputs inputs;
        inputs.cfg = ConfigWithLatestHash(kAbcHash);
        inputs.manifest = release;
        inputs.completeDesktopIntegration = true;
        // Built after UseContext, so it works with the context that has this round's maker.
        UpdateController controller(*ctx);

        std::vector<int> tries;
        // Each turn stands for one start of the client, with the total number of tries noted after
        // it.
        for (int start = 0; start < 4; ++start) {
            controller.AfterClientStart(inputs, {});
            tries.push_back(made);
        }
        // Each start tries both shortcuts, even after the first has failed: 2, 4, 6. The third
        // failure sets the wait, so the fourth start adds none.
        EXPECT_THAT(tries, ::testing::ElementsAre(2, 4, 6, 6));
        const std::string log = LogText();
        EXPECT_THAT(log, ::testing::HasSubstr(c.logged));
        EXPECT_THAT(log, ::testing::HasSubstr("desktop integration of 1.0.0 is incomplete (a shortcut was not made) at "
                                              "2 starts in a row; the next try is at the next start"));
        EXPECT_THAT(log, ::testing::ContainsRegex("at 3 starts in a row; the next try is at [0-9-]+ [0-9:]+ UTC\n"));
        EXPECT_THAT(log, ::testing::ContainsRegex("desktop integration failed at 3 starts in a row; the next try is at "
                                                  "[0-9-]+ [0-9:]+ UTC\n"));
        // Some time has passed since the wait was set, so what is left is a little under 24 hours;
        // the lower bound leaves room for a slow machine.
        const auto wait = ReadDesktopRetry(*ctx).nextTry - std::chrono::system_clock::now();
        EXPECT_GT(wait, std::chrono::hours(23));
        EXPECT_LE(wait, std::chrono::hours(24));
        EXPECT_FALSE(IsDesktopIntegrationRecorded(*ctx, "1.0.0"));

        // A day later, with a maker that works.
        WriteFile(ctx->folders.RootFolder() / ".desktop-retry", "3 0\n");
        broken = false;
        // The 0 in the retry file just written is a time long past, so this start is allowed to
        // try again.
        controller.AfterClientStart(inputs, {});
        EXPECT_TRUE(IsDesktopIntegrationRecorded(*ctx, "1.0.0"));
        // Success removes the file, and with it the count of three, so a later failure would be
        // counted from one.
        EXPECT_FALSE(fs::exists(ctx->folders.RootFolder() / ".desktop-retry"));
    }
}

// --- IsRequiredUpdateLauncher and SelfCopyIfNeededAsync ---

using SelfUpdateTest = DesktopStepsTest;

TEST_F(SelfUpdateTest, OutsideTheRootFolderNoHashIsComputed) {
    // A missing file makes hashing fail, so the calls below pass only if the location is judged
    // before the hash is needed.
    const fs::path root = ctx->folders.RootFolder();
    // Neither file exists: computing a hash would fail.
    for (const fs::path& self : {profile->WorkDir() / "Downloads" / "ZelvoChat_Setup",
                                 root.parent_path() / ".zelvo-chat-old" / "ZelvoChat.exe"}) {
        // The second path lies in a folder beside the root; comparing leading characters without
        // regard to folder borders could take such a neighbour for the inside.
        RunningFrom(self);
        EXPECT_FALSE(PlanLauncher(*ctx, ConfigWithLatestHash(kAbcHash)).outdated) << self;
        EXPECT_THAT(LogText(), ::testing::HasSubstr("updated is not, launcher mode, skip self update for now... [" +
                                                    self.string() + " !StartsWith " + root.string() + "]\n"));
    }
}

TEST_F(SelfUpdateTest, InsideTheRootFolderComparesTheHashExactly) {
    const fs::path self = ctx->folders.RootFolder() / "ZelvoChat.exe";
    // The content is "abc", so its hash is the known constant above.
    WriteFile(self, "abc");
    RunningFrom(self);
    std::string upper = kAbcHash;
    // std::toupper takes values of unsigned char; a negative char would be undefined.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A "sha256:" in front is dropped before comparing and does not show in the log. Letter case
    // is kept, so the same hash in capitals counts as different and asks for an update.
    struct Case { std::string latest; bool required; std::string line; } cases[] = {
        {kAbcHash, false, "hash matched, no update of the launcher required [" + std::string(kAbcHash) + "]"},
        {std::string("sha256:") + kAbcHash, false,
         "hash matched, no update of the launcher required [" + std::string(kAbcHash) + "]"},
        {upper, true, "hash not matched, required to update... [" + std::string(kAbcHash) + " != " + upper + "]"},
        {std::string(64, '0'), true,
         "hash not matched, required to update... [" + std::string(kAbcHash) + " != " + std::string(64, '0') + "]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlanLauncher(*ctx, ConfigWithLatestHash(c.latest)).outdated, c.required)
            << c.latest;
        EXPECT_THAT(LogText(), ::testing::HasSubstr(c.line + "\n"));
    }
}

TEST_F(SelfUpdateTest, InsideWithoutAPublishedHashFails) {
    const fs::path self = ctx->folders.RootFolder() / "ZelvoChat.exe";
    WriteFile(self, "abc");
    RunningFrom(self);
    // The entry is there but has no hash. Inside the root that is an error, not a sign that the
    // launcher is current.
    EXPECT_THROW(PlanLauncher(*ctx, ConfigWithLatestHash(std::nullopt)).outdated, ZelvoError);
    GlobalConfig noSelf;
    // The same holds when the config has no launcher entry set at all.
    EXPECT_THROW(PlanLauncher(*ctx, noSelf).outdated, ZelvoError);
}

TEST_F(SelfUpdateTest, SelfUpdateWithACurrentLauncherDoesNothing) {
    const fs::path self = ctx->folders.RootFolder() / "ZelvoChat.exe";
    WriteFile(self, "abc");
    RunningFrom(self);
    // The plan is made first and then passed in; with nothing outdated the step returns false and
    // sends no rows.
    EXPECT_FALSE(SelfUpdateIfNeededAsync(*ctx, PlanLauncher(*ctx, ConfigWithLatestHash(kAbcHash)), Handler()));
    EXPECT_TRUE(generic.empty());
    EXPECT_TRUE(downloads.empty());
    EXPECT_FALSE(fs::exists(ctx->folders.LauncherEndFileNew()));
}

TEST_F(SelfUpdateTest, SelfCopyFromElsewhereReplacesTheInstalledLauncher) {
    const fs::path setup = profile->WorkDir() / "Downloads" / "ZelvoChat_Setup";
    // The length is given because the text holds a zero byte, at which a plain literal would end.
    // The first byte stands in a literal of its own, since the E after it would otherwise be read
    // as a hex digit.
    WriteFile(setup, std::string("\x7f" "ELF new launcher\0bytes", 22));
    WriteFile(ctx->folders.LauncherEndFile(), "old launcher");
    RunningFrom(setup);

    SelfCopyIfNeededAsync(*ctx);

    EXPECT_EQ(ReadFile(ctx->folders.LauncherEndFile()), ReadFile(setup));
    struct stat st {};
    ASSERT_EQ(::stat(ctx->folders.LauncherEndFile().c_str(), &st), 0);
    // The exact mode is checked: without the execute bits the installed launcher could not be
    // started.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The launcher is the sole entry in the root, so a file used on the way to replacing it must
    // be gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(ctx->folders.RootFolder()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(SelfUpdateTest, SelfCopyFromTheRootFolderDoesNothing) {
    // The running file lies one folder below the root, which counts as inside just like the root
    // itself.
    const fs::path self = ctx->folders.RootFolder() / "1.0.0" / "ZelvoChat_Setup";
    WriteFile(self, "launcher");
    RunningFrom(self);
    SelfCopyIfNeededAsync(*ctx);
    // No launcher was installed before, and none appears: inside the root nothing is copied even
    // when the target is missing.
    EXPECT_FALSE(fs::exists(ctx->folders.LauncherEndFile()));
}

TEST_F(SelfUpdateTest, AReplacementThatCannotStartFailsBeforeAnythingIsLoggedAsStarted) {
    // The staged file is in place, so its absence cannot be the reason for the failure. The block
    // below runs in a child process, which keeps the emptied PATH away from the other tests.
    WriteFile(ctx->folders.LauncherEndFileNew(), "staged");
    // The script's starter is looked up in PATH: with an empty one nothing can start.
    EXPECT_EXIT(
        {
            setenv("PATH", "", 1);
            try {
                // If this does not throw, the block ends without the expected exit and the test
                // fails.
                StartLauncherReplacement(ctx->folders);
            } catch (const PlatformError&) {
                Log().flush();
                // The child reports through its exit code, 3 when the log has no line about a
                // started script and 4 when it does. _Exit ends it at once, without running
                // destructors or exit handlers.
                std::_Exit(LogText().find("psScript started") == std::string::npos ? 3 : 4);
            }
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace zelvo
