#pragma once
// The world of one test of the Windows launcher: an Xvfb display with a window watcher, the
// nginx TLS host reached as "localhost", the run's Wine prefix with this test's installation
// and uninstall entry removed first, and ZelvoChat_Setup.exe copied into a download folder.
// Every Wine process of a test (the launcher, reg, wineserver) gets the same environment, so
// that all of them talk to one wineserver.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "fixtures/nginx_server.h"
#include "fixtures/release_tree.h"
#include "fixtures/temp_profile.h"

namespace zelvo::e2e {

namespace fs = std::filesystem;

inline constexpr const char* kCrashCaption = "Zelvo Installer Crashed";
inline constexpr const char* kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat";

// The lines of `text` (a log) that contain `what`, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& what);

using WinPackage = testing::ReleasePackage;

class WineLauncherTest : public testing::ProfileTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Packages under /<packagesPath>/<version>/ (nginx throttles "slow"); the release starts
    // the Windows stand-in client of the first package with two arguments.
    void Publish(const std::string& version, const std::vector<WinPackage>& packages,
                 const std::string& packagesPath = "pkgs");
    void PublishClient(const std::string& version, const std::string& packagesPath = "pkgs");
    // The packages are fetched from `packagesHost` (host:port; by default the bootstrap host).
    // The launcher published beside the documents, and named by its hash, is publishedLauncher.
    void WriteBootstrap(const std::string& packagesPath = "pkgs", const std::string& packagesHost = "{domain}");

    // Runs ZelvoChat_Setup.exe under Wine from the profile's working folder; `env` adds to or
    // (empty value) removes from the test's environment.
    std::unique_ptr<ChildProcess> StartLauncher(const std::map<std::string, std::string>& env = {});
    // Runs another program under Wine the same way; `program` is a Windows path (C:\...) so
    // that the program sees itself where the installation's paths say it is.
    std::unique_ptr<ChildProcess> StartProgram(const std::string& program,
                                               const std::map<std::string, std::string>& env = {});
    // Runs a helper program of the Windows build under Wine with `arguments` and the test's
    // environment, its output in `output` (not the launcher's).
    std::unique_ptr<ChildProcess> StartHelper(const fs::path& program, const std::vector<std::string>& arguments,
                                              const fs::path& output);
    int RunLauncher(const std::map<std::string, std::string>& env = {});
    // The exit code of a launcher started last (nothing when it still runs after `limit`).
    // Wine's server SIGKILLs a process whose threads have all ended but whose Unix side has not
    // exited a second later; then the code the launcher logged as its last line is taken.
    std::optional<int> WaitForLauncher(ChildProcess& launcher, std::chrono::milliseconds limit);
    // Runs a Wine tool (wine64 reg ..., wineserver ...) with the test's Wine environment; its
    // output, or nothing when it fails.
    std::optional<std::string> RunWine(const std::vector<std::string>& command,
                                       const std::map<std::string, std::string>& env = {});
    // The same with a time limit of its own: the exit code (nothing when it did not end in
    // time and was killed) and what it printed either way.
    std::pair<std::optional<int>, std::string> RunWineFor(const std::vector<std::string>& command,
                                                          std::chrono::milliseconds limit,
                                                          const std::map<std::string, std::string>& env = {});
    // For a launcher that did not end: where each process of the prefix waits, on the Linux
    // side (thread states) and the Windows side (winedbg's stacks).
    std::string WhereWineWaits();
    // Ends every Wine process of the prefix (the started clients) and the wineserver, which
    // writes the registry out as it ends, and waits for them.
    void StopWine();

    nlohmann::json WaitForClientRecord();
    std::optional<std::uint32_t> WaitForInstallationWindow();
    std::optional<std::uint32_t> WaitForCrashBox();
    void DismissCrashBox(std::uint32_t box);
    fs::path Screenshot(std::uint32_t window, const std::string& name);
    // The uninstall key's values (name -> data as `reg query` prints it), asked of the running
    // wineserver; empty when the key does not exist.
    std::map<std::string, std::string> UninstallEntry();

    // Puts `standIn` where the system's PowerShell is (the program the launcher runs by its
    // full path for the shortcuts). Wine's own is put back when the test ends (or, for a test
    // killed before its end, when the next one starts).
    void ReplaceSystemPowerShell(const fs::path& standIn);
    fs::path SystemPowerShell() const { return prefix / "drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"; }

    // %APPDATA%\.zelvo-chat in the prefix, as a Linux path and as the program sees it.
    fs::path Root() const { return appData / ".zelvo-chat"; }
    std::string WindowsRoot() const { return "C:\\users\\" + user + "\\AppData\\Roaming\\.zelvo-chat"; }
    std::string LogText() const;
    std::string RunOutput() const;
    static std::string WindowsPath(const fs::path& path);  // Z:\... of a Linux path
    // Every [ERR] line of `log` is a shortcut that Wine's PowerShell did not make: it makes no
    // .lnk, so that failure (logged, and tried again at later starts) is the only one allowed.
    static void ExpectOnlyShortcutErrors(const std::string& log);

    fs::path wine = "/usr/lib/wine/wine64";
    fs::path prefix;
    std::string user;
    fs::path appData;
    std::unique_ptr<Xvfb> xvfb;
    std::unique_ptr<WindowWatcher> watcher;
    std::unique_ptr<testing::NginxServer> host;
    std::string bootstrapHost;
    fs::path caFile;
    fs::path publishedLauncher = ZELVO_WIN_SETUP_PROGRAM;

    // The setup program a user downloaded (a copy of the Windows build's), which StartLauncher runs.
    fs::path SetupProgram() const { return profile->Home() / "Downloads" / "ZelvoChat_Setup.exe"; }

private:
    fs::path SavedPowerShell() const { return prefix / "zelvo-saved-powershell.exe"; }
    void RestoreSystemPowerShell();

    std::optional<std::string> wineTemp;
    std::size_t startedAtOutput_ = 0;  // RunOutput()'s size when the last program was started  // TMPDIR of the test run: where the wineserver's socket lies
    fs::path Work() const { return profile->Root() / "work"; }
    // The environment of every Wine process of the test, with `extraEnv` added (an empty value
    // removes a variable).
    std::vector<std::string> EnvironmentBlock(const std::map<std::string, std::string>& extraEnv = {}) const;
};

}  // namespace zelvo::e2e
