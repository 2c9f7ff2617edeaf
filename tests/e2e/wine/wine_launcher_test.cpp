// ZelvoChat_Setup.exe under Wine against a real TLS host: install, the uninstall entry, the
// current start, update, unpacking, the crash box, refused certificates, the TLS 1.2 cap of the
// limited region and a window closed mid-download, with the native window on Xvfb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <sstream>

#include "fixtures/fault_server.h"
#include "fixtures/test_certificates.h"
#include "update/global_version.h"
#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;
using testing::WriteRandomFile;
using ::testing::HasSubstr;

// The number of pixels of the accent colour #7B68EE (a progress bar) in a picture.
long AccentPixels(const fs::path& picture) {
    const std::string count = RunTool({"convert", picture.string(), "-fill", "black", "+opaque", "#7B68EE", "-fill",
                                       "white", "-opaque", "#7B68EE", "-format", "%[fx:mean*w*h]", "info:"});
    return std::lround(std::stod(count));
}

class WineLauncherE2eTest : public WineLauncherTest {};

TEST_F(WineLauncherE2eTest, FreshInstallShowsTheWindowLaysOutTheTreeAndStartsTheClient) {
    // A package slow enough to be seen downloading.
    const fs::path payload = profile->Root() / "payload.bin";
    WriteRandomFile(payload, 1536 * 1024);
    Publish("1.0.0", {{"core.7z", {{"zelvo-chat-stub.exe", ZELVO_WIN_CHAT_STUB}}}, {"data.7z", {{"payload.bin", payload}}}},
            "slow");
    WriteBootstrap("slow");
    auto launcher = StartLauncher();
    const auto window = WaitForInstallationWindow();
    ASSERT_TRUE(window) << "the installation window never showed\n" << RunOutput();
    // Shot until the download rows are drawn: their bars are the accent colour.
    fs::path shot;
    EXPECT_TRUE(WaitUntil([&] {
        shot = Screenshot(*window, "wine-installation-window");
        return AccentPixels(shot) > 200;
    }, 60s)) << "no progress bar drawn in " << shot;
    ASSERT_EQ(WaitForLauncher(*launcher, 120s), 0) << RunOutput() << LogText();

    EXPECT_TRUE(fs::exists(Root() / "1.0.0" / "zelvo-chat-stub.exe"));
    EXPECT_EQ(ReadFile(Root() / "1.0.0" / "payload.bin"), ReadFile(payload));
    const auto installed = nlohmann::json::parse(ReadFile(Root() / "integrity.xef"));
    EXPECT_EQ(installed["version"], "1.0.0");
    EXPECT_EQ(ReadFile(Root() / "ZelvoChat.exe"), ReadFile(ZELVO_WIN_SETUP_PROGRAM));
    const auto record = WaitForClientRecord();
    ASSERT_FALSE(record.is_null());
    EXPECT_EQ(record["arguments"], nlohmann::json({"--from-launcher", "two words"}));
    EXPECT_EQ(record["workingDirectory"], WindowsRoot());
    EXPECT_TRUE(record["pipeHeld"].get<bool>());
    EXPECT_THAT(LogText(), HasSubstr("[INF] every is ok, launch app..."));
}

// The entry is in the registry as soon as the launcher has ended: asked of the wineserver that
// the launcher used. DisplayVersion holds the launcher's own informational version, as on
// Linux (this suite is built from the same checkout as the Windows program).
TEST_F(WineLauncherE2eTest, FreshInstallWritesTheUninstallEntry) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    auto entry = UninstallEntry();
    EXPECT_EQ(entry["DisplayName"], "Zelvo Chat");
    EXPECT_EQ(entry["DisplayVersion"], GlobalVersion::InformationalVersion());
    EXPECT_EQ(entry["InstallLocation"], WindowsRoot());
    EXPECT_THAT(entry["UninstallString"], HasSubstr("-EncodedCommand "));
    // The installation's size in KiB, counted before the client started: at least the launcher
    // copy and the client, at most what the root folder holds now.
    ASSERT_THAT(entry["EstimatedSize"], ::testing::StartsWith("0x"));
    const auto kibibytes = std::stoull(entry["EstimatedSize"], nullptr, 16);
    std::uintmax_t now = 0;
    for (const auto& file : fs::recursive_directory_iterator(Root()))
        if (file.is_regular_file()) now += file.file_size();
    EXPECT_GE(kibibytes, (fs::file_size(Root() / "ZelvoChat.exe") + fs::file_size(ZELVO_WIN_CHAT_STUB)) / 1024);
    EXPECT_LE(kibibytes, now / 1024);
}

TEST_F(WineLauncherE2eTest, SecondStartWithEverythingCurrentShowsNoWindow) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopWine();
    fs::remove(Root() / "zelvo-chat-stub.started.json");
    watcher->TakeMapped();

    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_FALSE(WaitForClientRecord().is_null());
    std::string shown;
    for (const std::uint32_t window : watcher->TakeMapped()) {
        // The stand-in client is a console program: Wine may give it a console window of its
        // own, titled with its path, while the launcher is still finishing after the client's
        // start. That window is the client's, not the launcher's.
        if (watcher->Title(window).find("zelvo-chat-stub.exe") != std::string::npos) continue;
        const auto [width, height] = watcher->Size(window);
        shown += "\n  window " + std::to_string(window) + " \"" + watcher->Title(window) + "\" " + std::to_string(width) +
                 " x " + std::to_string(height);
    }
    EXPECT_TRUE(shown.empty()) << "windows were shown:" << shown;
    EXPECT_THAT(LogText(), HasSubstr("[INF] No need to update, launch app..."));
}

// The client of the first run must be gone first: Wine cannot list named pipes, so the launcher
// does not see it running, and the program file it runs from cannot be deleted (as on Windows).
TEST_F(WineLauncherE2eTest, UpdateInstallsTheNewVersionAndRemovesTheOld) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopWine();  // a running client refuses the update

    PublishClient("1.1.0");
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    EXPECT_FALSE(fs::exists(Root() / "1.0.0")) << LogText();
    EXPECT_TRUE(fs::exists(Root() / "1.1.0" / "zelvo-chat-stub.exe"));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.1.0");
    EXPECT_THAT(LogText(), HasSubstr("[INF] removed old zelvo installation, version: 1.0.0"));
    EXPECT_EQ(WaitForClientRecord()["arguments"], nlohmann::json({"--from-launcher", "two words"}));
}

// BCJ2 splits an executable into four streams; the Cyrillic name must come out as UTF-8 on
// disk (Wine stores NTFS names as UTF-8 under Z:/C:).
TEST_F(WineLauncherE2eTest, SevenZipWithBcj2AndACyrillicNameUnpacksByteForByte) {
    const fs::path text = profile->Root() / "text.txt";
    WriteRandomFile(text, 200000);
    Publish("1.0.0", {{"core.7z",
                       {{"zelvo-chat-stub.exe", ZELVO_WIN_CHAT_STUB}, {"Документы/отчёт.txt", text}},
                       {"-mx=5", "-mf=BCJ2", "-m0=LZMA"}}});
    WriteBootstrap();
    auto launcher = StartLauncher();
    ASSERT_EQ(WaitForLauncher(*launcher, 60s), 0) << RunOutput() << LogText();
    EXPECT_EQ(ReadFile(Root() / "1.0.0" / "zelvo-chat-stub.exe"), ReadFile(ZELVO_WIN_CHAT_STUB));
    EXPECT_EQ(ReadFile(Root() / "1.0.0" / fs::u8path("Документы/отчёт.txt")), ReadFile(text));
}

TEST_F(WineLauncherE2eTest, HashMismatchShowsTheCrashBoxAndExitsWithMinusOne) {
    PublishClient("1.0.0");
    WriteBootstrap();
    auto manifest = nlohmann::json::parse(ReadFile(host->Root() / "releases/live/manifest.json"));
    manifest["pkgs"][0]["hash"] = std::string(64, '0');
    WriteFile(host->Root() / "releases/live/manifest.json", manifest.dump());

    auto launcher = StartLauncher();
    const auto box = WaitForCrashBox();
    ASSERT_TRUE(box) << "no crash box\n" << RunOutput();
    Screenshot(*box, "wine-crash-box");
    DismissCrashBox(*box);
    EXPECT_EQ(WaitForLauncher(*launcher, 60s), 255);
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
}

// The host's certificate must chain to the trusted CA and name the host asked for.
TEST_F(WineLauncherE2eTest, ForeignCaAndWrongNameAreRefused) {
    PublishClient("1.0.0");
    WriteBootstrap();
    const auto other = testing::MakeTestCertificates(profile->Root() / "other-ca");
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases = {
        {"foreign CA", {{"ZELVO_CA_FILE", WindowsPath(other.caFile)}}}};
    // Another name of this machine that reaches the host, but that the certificate lacks.
    char name[256] = {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (gethostname(name, sizeof name) == 0 && std::string(name) != "localhost" &&
        getaddrinfo(name, nullptr, &hints, &found) == 0) {
        const bool loopback = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
        freeaddrinfo(found);
        if (loopback) cases.push_back({"wrong name", {{"ZELVO_BOOTSTRAP_HOST", std::string(name) + ":" + std::to_string(host->Port())}}});
    }
    for (const auto& [what, env] : cases) {
        SCOPED_TRACE(what);
        auto launcher = StartLauncher(env);
        const auto box = WaitForCrashBox();
        ASSERT_TRUE(box) << "no crash box\n" << RunOutput();
        DismissCrashBox(*box);
        EXPECT_EQ(WaitForLauncher(*launcher, 60s), 255);
        EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
    }
}

// Wine takes the user's locale from the Unix locale of the process (LC_ALL; it rewrites
// HKCU\Control Panel\International from it at every process start, so the next Wine process of
// the prefix, with the suite's C.UTF-8, puts en-US back). The program reads a Russian region
// there and caps TLS at 1.2. Wine 8's Schannel never offers TLS 1.3 (without the cap the same
// requests are TLS 1.2 and the same host is refused), so this shows that the capped Schannel
// client installs over TLS 1.2 and fails cleanly on a host that speaks only TLS 1.3; it cannot
// tell the cap from Schannel's own limit. That the cap takes TLS 1.3 away where it would be
// offered is shown on Linux (tests/integration/net).
TEST_F(WineLauncherE2eTest, LimitedRegionInstallsOverTls12AndRefusesATls13OnlyHost) {
    constexpr const char* kInternational = "HKCU\\Control Panel\\International";
    const std::map<std::string, std::string> russian = {{"LC_ALL", "ru_RU.UTF-8"}};
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(russian), 0) << RunOutput() << LogText();
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.0.0");
    const std::string requests = host->AccessLog(3);  // bootstrap, manifest, package
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);) EXPECT_THAT(line, HasSubstr(" TLSv1.2 ")) << requests;
    // What the launcher got: a Wine process with this environment has a Russian user locale.
    EXPECT_THAT(RunWine({wine.string(), "reg", "query", kInternational, "/v", "LocaleName"}, russian).value_or(""),
                HasSubstr("ru-RU"));
    StopWine();

    testing::NginxOptions tls13Only;
    tls13Only.sslProtocols = "TLSv1.3";
    testing::NginxServer modernHost(tls13Only);
    std::map<std::string, std::string> env = russian;
    env["ZELVO_BOOTSTRAP_HOST"] = "localhost:" + std::to_string(modernHost.Port());
    auto launcher = StartLauncher(env);
    const auto box = WaitForCrashBox();
    ASSERT_TRUE(box) << "no crash box\n" << RunOutput();
    DismissCrashBox(*box);
    EXPECT_EQ(WaitForLauncher(*launcher, 60s), 255);
    EXPECT_EQ(modernHost.AccessLog(), "") << "no request got through";

    // The suite's own locale is back for the next test.
    EXPECT_THAT(RunWine({wine.string(), "reg", "query", kInternational, "/v", "LocaleName"}).value_or(""),
                HasSubstr("en-US"));
}

// Closing the window ends the run with the process, as on Linux: exit code 0, nothing recorded,
// no client started. The package host sends half of the package and then holds the connection,
// so the download is surely under way when the window closes.
TEST_F(WineLauncherE2eTest, ClosingTheWindowDuringTheDownloadEndsTheRun) {
    PublishClient("1.0.0");
    testing::FaultServer packages(testing::FaultReply{testing::FaultReply::Kind::StallMidBody, std::string(1 << 20, 'z')});
    WriteBootstrap("pkgs", "localhost:" + std::to_string(packages.Port()));
    auto launcher = StartLauncher();
    const auto window = WaitForInstallationWindow();
    ASSERT_TRUE(window) << "the installation window never showed\n" << RunOutput();
    ASSERT_TRUE(WaitUntil([&] { return packages.Requests() > 0; }, 60s)) << LogText();

    watcher->RequestClose(*window);
    EXPECT_EQ(WaitForLauncher(*launcher, 60s), 0) << RunOutput() << LogText();
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
    EXPECT_FALSE(fs::exists(Root() / "1.0.0")) << "the release was unpacked";
    EXPECT_FALSE(fs::exists(Root() / "zelvo-chat-stub.started.json")) << "the client started";
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("[INF] update cancelled, the window was closed"));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("every is ok, launch app")));
}

}  // namespace
}  // namespace zelvo::e2e
