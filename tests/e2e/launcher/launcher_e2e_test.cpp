// The real ZelvoChat_Setup on a private X display against a real TLS host: install, start,
// update, launcher self-update and the crash box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher_fixture.h"
#include "platform/key_store.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class LauncherE2eTest : public LauncherTest {};

TEST_F(LauncherE2eTest, FreshInstallLaysOutTheTreeAndStartsTheClient) {
    PublishClient("1.0.0");
    WriteBootstrap();
    auto launcher = StartLauncher();
    const auto window = WaitForInstallationWindow();
    EXPECT_TRUE(window) << "the installation window never showed";
    ASSERT_EQ(launcher->Wait(), 0) << RunOutput();

    // The tree, the installed-manifest record, the uninstall entry and both shortcuts.
    EXPECT_TRUE(fs::exists(Root() / "1.0.0" / "zelvo-chat-stub"));
    const auto installed = nlohmann::json::parse(ReadFile(Root() / "integrity.xef"));
    EXPECT_EQ(installed["version"], "1.0.0");
    EXPECT_EQ(ReadFile(Root() / "ZelvoChat.exe"), ReadFile(SetupProgram()));
    const auto entry =
        platform::RegistryKey::OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetValue("InstallLocation"), platform::KeyValue(Root().string()));
    EXPECT_TRUE(fs::exists(profile->DataHome() / "applications" / "Zelvo Chat.desktop"));
    EXPECT_TRUE(fs::exists(profile->Home() / "Desktop" / "Zelvo Chat.desktop"));

    // The client runs with the manifest's arguments, from the root folder.
    const auto record = WaitForClientRecord();
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["arguments"], nlohmann::json({"--from-launcher", "two words"}));
    EXPECT_EQ(record["workingDirectory"], Root().string());
    EXPECT_TRUE(record["pipeHeld"].get<bool>());

    const std::string log = LogText();
    EXPECT_NE(log.find("[INF] Manifest is not found, update is required"), std::string::npos) << log;
    EXPECT_NE(log.find("[INF] Required to update, launch..."), std::string::npos);
    EXPECT_NE(log.find("[INF] every is ok, launch app..."), std::string::npos);
}

TEST_F(LauncherE2eTest, StartWithEverythingCurrentStartsTheClientAndShowsNoWindow) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopClients();
    watcher->TakeMapped();

    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_TRUE(watcher->TakeMapped().empty()) << "a window was shown";
    EXPECT_FALSE(WaitForClientRecord().is_null());
    EXPECT_NE(LogText().find("[INF] No need to update, launch app..."), std::string::npos);
}

// A host that sends every file gzip-encoded whatever the request asked for (a CDN that
// compresses every type; here nginx with a .gz beside each file and "gzip_static always"): the
// documents and the packages are decoded, checked and installed, and an update too.
TEST_F(LauncherE2eTest, AHostThatEncodesEverythingInstallsAndUpdates) {
    host = std::make_unique<testing::NginxServer>(testing::NginxOptions{.serverConfig = "gzip_static always;"});
    bootstrapHost = host->Host();
    for (const std::string version : {"1.0.0", "1.1.0"}) {
        SCOPED_TRACE(version);
        PublishClient(version);
        WriteBootstrap();
        RunTool({"gzip", "--recursive", "--keep", "--force", host->Root().string()});
        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        EXPECT_FALSE(WaitForClientRecord().is_null()) << LogText();
        StopClients();
        EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], version);
    }
    const std::string log = host->AccessLog();
    for (const std::string sent : {"GET /manifest.json 200 ", "GET /releases/live/manifest.json 200 ",
                                   "GET /pkgs/1.0.0/core.7z 200 ", "GET /pkgs/1.1.0/core.7z 200 "})
        EXPECT_THAT(log, ::testing::ContainsRegex(sent + "[0-9]+ TLSv1.3 gzip\n")) << log;
}

// Each start, under the installation lock and before it decides, removes what killed runs left
// in the installation (a version folder's unpacked entry included), the key store folder and
// the library folder; the update it then runs sweeps nothing of its own.
TEST_F(LauncherE2eTest, AStartRemovesWhatInterruptedRunsLeftBeforeItDecides) {
    PublishClient("1.0.0");
    WriteBootstrap();
    const std::string gone = "999999999";  // above any pid the kernel hands out
    const std::vector<fs::path> left = {Root() / ("ZelvoChat.exe." + gone + ".tmp"),
                                        Root() / "0.9.0" / ".zelvo-unpack-0123456789abcdef.part",
                                        platform::RegistryKey::BackingFolder() / ("key.json." + gone + ".tmp"),
                                        profile->Temp() / "ZelvoInstaller" / ("libharfbuzz.so.0.partial-" + gone)};
    for (const auto& file : left) WriteFile(file, "cut short");
    fs::permissions(profile->Temp() / "ZelvoInstaller", fs::perms::owner_all);

    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_NE(LogText().find("[INF] removed leftover of an interrupted run: " + left.front().string()),
              std::string::npos);
}

// The start with everything current decides before any UI toolkit is loaded: no Qt library is
// mapped (the dynamic linker names every library it maps, those opened later too, under
// LD_DEBUG=files), and it needs no display at all.
TEST_F(LauncherE2eTest, CurrentStartLoadsNoToolkitAndNeedsNoDisplay) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopClients();

    auto launcher = StartLauncher(std::nullopt, {{"LD_DEBUG", "files"}, {"DISPLAY", ""}});
    ASSERT_EQ(launcher->Wait(), 0) << RunOutput();
    EXPECT_FALSE(WaitForClientRecord().is_null());
    const std::string output = RunOutput();
    EXPECT_NE(output.find("file=libcurl"), std::string::npos) << "no library list: " << output.substr(0, 2000);
    EXPECT_EQ(output.find("libQt6"), std::string::npos) << "a Qt library was mapped";
    EXPECT_NE(LogText().find("[INF] No need to update, launch app..."), std::string::npos);
}

TEST_F(LauncherE2eTest, NewReleaseReplacesThePreviousVersionFolder) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopClients();

    PublishClient("1.1.0");
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_FALSE(fs::exists(Root() / "1.0.0"));
    EXPECT_TRUE(fs::exists(Root() / "1.1.0" / "zelvo-chat-stub"));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.1.0");
    const auto record = WaitForClientRecord();
    ASSERT_FALSE(record.is_null());
    // The running client is the new version's.
    const fs::path exe = "/proc/" + std::to_string(record["processId"].get<int>()) + "/exe";
    EXPECT_EQ(fs::read_symlink(exe), Root() / "1.1.0" / "zelvo-chat-stub");
}

TEST_F(LauncherE2eTest, OutdatedInstalledLauncherIsStagedSwappedAndRestarted) {
    const fs::path installed = InstallWithOutdatedLauncher();
    ASSERT_FALSE(HasFailure());
    watcher->TakeMapped();
    auto launcher = StartLauncher(installed);
    EXPECT_TRUE(WaitForInstallationWindow()) << "the launcher-only update shows the window";
    ASSERT_EQ(launcher->Wait(), 0) << RunOutput();

    // The script swaps the files once this process is gone and starts the new launcher, which
    // finds everything current and starts the client.
    ASSERT_TRUE(WaitUntil([&] {
        return !fs::exists(Root() / "ZelvoChat.exe.new") && ReadFile(installed) == ReadFile(SetupProgram());
    })) << LogText();
    EXPECT_FALSE(WaitForClientRecord().is_null()) << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("[INF] Required to update self, launch..."), std::string::npos) << log;
    EXPECT_NE(log.find("[INF] IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher..."),
              std::string::npos);
    EXPECT_NE(log.find("[INF] No need to update, launch app..."), std::string::npos);
}

TEST_F(LauncherE2eTest, RunningClientFailsTheUpdateWithTheCrashBox) {
    PublishClient("1.0.0");
    WriteBootstrap();
    // A client already runs and holds its pipe.
    const fs::path clientRecord = profile->Root() / "running-client.json";
    ChildProcess client(ZELVO_CHAT_STUB, {}, {"ZELVO_STUB_RECORD=" + clientRecord.string()}, profile->Root(),
                        profile->Root() / "client-output.txt");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(clientRecord); }));

    auto launcher = StartLauncher();
    ASSERT_TRUE(WaitForInstallationWindow());
    const auto box = WaitForCrashBox();
    ASSERT_TRUE(box) << LogText();
    Screenshot(*box, "crash-box-client-running");
    DismissCrashBox(*box);
    EXPECT_EQ(launcher->Wait(), 255);

    const std::string log = LogText();
    EXPECT_NE(log.find("[ERR] failed update"), std::string::npos) << log;
    EXPECT_NE(log.find("Please close zelvo before update"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
}

// The launch decision fails before any window: the first window is the box.
struct DecisionFailure {
    const char* name;
    bool unreachableHost;
    const char* bootstrapBody;
    friend void PrintTo(const DecisionFailure& f, std::ostream* os) { *os << f.name; }
};

class LauncherDecisionFailureTest : public LauncherTest, public ::testing::WithParamInterface<DecisionFailure> {};

TEST_P(LauncherDecisionFailureTest, ShowsTheCrashBoxAndExitsWith255) {
    PublishClient("1.0.0");
    WriteBootstrap();
    if (GetParam().unreachableHost) bootstrapHost = "127.0.0.1:1";
    if (GetParam().bootstrapBody) WriteFile(host->Root() / "manifest.json", GetParam().bootstrapBody);

    auto launcher = StartLauncher();
    const auto box = watcher->WaitForWindow([](std::uint32_t) { return true; });
    ASSERT_TRUE(box) << RunOutput();
    EXPECT_EQ(watcher->Title(*box), kCrashCaption) << "no other window comes first";
    DismissCrashBox(*box);
    EXPECT_EQ(launcher->Wait(), 255);
    // The log file names the run in its first line and holds the box's text as the one error
    // line: the decision's catch adds nothing of its own.
    const std::string log = LogText();
    EXPECT_NE(log.substr(0, log.find("\r\n")).find(" [INF] ZelvoChat_Setup "), std::string::npos) << log;
    EXPECT_NE(log.find(", channel live, bootstrap https://" + bootstrapHost + "/manifest.json, installed version none\r\n"),
              std::string::npos) << log;
    const auto crash = log.find("[ERR] Zelvo Installer Crashed\r\n");
    ASSERT_NE(crash, std::string::npos) << log;
    EXPECT_EQ(log.find("[ERR]", crash + 1), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherDecisionFailureTest,
                         ::testing::Values(DecisionFailure{"UnreachableBootstrapHost", true, nullptr},
                                           DecisionFailure{"NullBootstrapDocument", false, "null"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
