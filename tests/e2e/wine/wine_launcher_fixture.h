#pragma once
// The world of one test of the Windows launcher: an Xvfb display with a window watcher, the
// nginx TLS host reached as "localhost", the run's Wine prefix with this test's installation
// and uninstall entry removed first, and ZelvoChat_Setup.exe copied into a download folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "fixtures/nginx_server.h"
#include "fixtures/temp_profile.h"

namespace zelvo::e2e {

namespace fs = std::filesystem;

inline constexpr const char* kCrashCaption = "Zelvo Installer Crashed";
inline constexpr const char* kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat";

// One 7z package: archive entry name -> source file; `switches` go to 7zz (coders, filters).
struct WinPackage {
    std::string name;
    std::map<std::string, fs::path> files;
    std::vector<std::string> switches = {"-mx=1"};
};

class WineLauncherTest : public testing::ProfileTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Packages under /<packagesPath>/<version>/ (nginx throttles "slow"); the release starts
    // the Windows stand-in client of the first package with two arguments.
    void Publish(const std::string& version, const std::vector<WinPackage>& packages,
                 const std::string& packagesPath = "pkgs");
    void PublishClient(const std::string& version, const std::string& packagesPath = "pkgs");
    void WriteBootstrap(const std::string& packagesPath = "pkgs");

    // Runs ZelvoChat_Setup.exe under Wine from the profile's working folder; `env` adds to or
    // (empty value) removes from the test's environment.
    std::unique_ptr<ChildProcess> StartLauncher(const std::map<std::string, std::string>& env = {});
    int RunLauncher(const std::map<std::string, std::string>& env = {});
    // Ends every Wine process of the prefix (the started clients) and waits for them.
    void StopWine();

    nlohmann::json WaitForClientRecord();
    std::optional<std::uint32_t> WaitForInstallationWindow();
    std::optional<std::uint32_t> WaitForCrashBox();
    void DismissCrashBox(std::uint32_t box);
    fs::path Screenshot(std::uint32_t window, const std::string& name);
    // `wine reg query` of the uninstall key; empty when it does not exist.
    std::string UninstallEntry();

    // %APPDATA%\.zelvo-chat in the prefix, as a Linux path and as the program sees it.
    fs::path Root() const { return appData / ".zelvo-chat"; }
    std::string WindowsRoot() const { return "C:\\users\\" + user + "\\AppData\\Roaming\\.zelvo-chat"; }
    std::string LogText() const;
    std::string RunOutput() const;
    static std::string WindowsPath(const fs::path& path);  // Z:\... of a Linux path

    fs::path wine = "/usr/lib/wine/wine64";
    fs::path prefix;
    std::string user;
    fs::path appData;
    std::unique_ptr<Xvfb> xvfb;
    std::unique_ptr<WindowWatcher> watcher;
    std::unique_ptr<testing::NginxServer> host;
    std::string bootstrapHost;
    fs::path caFile;

private:
    fs::path Work() const { return profile->Root() / "work"; }
    fs::path SetupProgram() const { return profile->Home() / "Downloads" / "ZelvoChat_Setup.exe"; }
    std::map<std::string, std::string> WineEnvironment() const;
};

}  // namespace zelvo::e2e
