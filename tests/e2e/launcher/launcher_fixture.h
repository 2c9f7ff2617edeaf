#pragma once
// The world of one launcher test: a private desktop (network namespace, Xvfb, window watcher),
// the distribution host (nginx over TLS) with a tree the test lays out, a temporary profile,
// and the built ZelvoChat_Setup copied into the profile's download folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_session.h"
#include "fixtures/nginx_server.h"
#include "fixtures/release_tree.h"
#include "fixtures/temp_profile.h"

namespace zelvo::e2e {

namespace fs = std::filesystem;

using PackageFiles = testing::ReleasePackage;
using testing::Sha256OfFile;
using testing::WriteRandomFile;

inline constexpr const char* kCrashCaption = "Zelvo Installer Crashed";

class LauncherTest : public testing::ProfileTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host tree. Packages live under /<packagesPath>/<version>/<name> (nginx throttles "slow"
    // to 384 KiB/s, "paced" and "paced-whole" to 32 MiB/s, and "paced-whole" ignores ranges).
    void Publish(const std::string& version, const std::vector<PackageFiles>& packages,
                 const std::string& packagesPath = "pkgs");
    // A release whose one package holds the stand-in client; started with these arguments.
    void PublishClient(const std::string& version);
    // Bootstrap document; the newest launcher is the built one unless told otherwise.
    void WriteBootstrap(const std::string& packagesPath = "pkgs");
    // Signs the bootstrap document and the live manifest as they are now on the host with the
    // secret key file `key` (tests/fixtures/signing), as the release tool lays signatures out,
    // with publish serial `serial`; the manifest's signature expires at `manifestExpiry`.
    void SignDocuments(const fs::path& key, std::uint64_t serial = 1'700'000'000'000,
                       std::optional<std::uint64_t> manifestExpiry = std::nullopt);

    // Starts a launcher (by default the downloaded setup program) with the test's environment,
    // from the profile's working folder; an empty value in `extraEnv` removes that variable.
    // Its output goes to RunOutput().
    std::unique_ptr<ChildProcess> StartLauncher(const std::optional<fs::path>& program = std::nullopt,
                                                const std::map<std::string, std::string>& extraEnv = {});
    // Starts the launcher and waits for its end; the exit code.
    int RunLauncher(const std::optional<fs::path>& program = std::nullopt);

    // Starts the launcher and checks how it ended as the user sees it. With `exitCode` 0 the client
    // it started must be `installedVersion`'s, and `said` is looked for in the log; otherwise in its
    // crash box, which is dismissed before the exit code is checked. Either way the installation
    // must record `installedVersion` afterwards ("" for none).
    void ExpectLastStart(int exitCode, const std::string& installedVersion, const std::vector<std::string>& said,
                         const std::map<std::string, std::string>& extraEnv = {});

    // The client's start record (root/zelvo-chat-stub.started.json), waited for; null when none.
    nlohmann::json WaitForClientRecord();
    // Stops the clients this test's installation started.
    void StopClients();
    // Installs release 1.0.0 with the setup program, stops its client, and makes the installed
    // launcher differ from the published one; returns the installed launcher.
    fs::path InstallWithOutdatedLauncher();

    // A window of the size of the installation window, newly mapped.
    std::optional<std::uint32_t> WaitForInstallationWindow();
    std::optional<std::uint32_t> WaitForCrashBox();
    // Confirms the box by its title with xdotool and presses Return in it.
    void DismissCrashBox(std::uint32_t box);
    // The box's text as the user can copy it (Ctrl+C puts caption, text and button on the
    // clipboard), read with xclip while the box is open.
    std::string CrashBoxText(std::uint32_t box);
    // `import -window` into <build folder>/e2e-screenshots/<name>.png; returns the path.
    fs::path Screenshot(std::uint32_t window, const std::string& name);

    fs::path Root() const { return profile->InstallRoot(); }
    fs::path SetupProgram() const { return profile->Home() / "Downloads" / "ZelvoChat_Setup"; }
    std::string LogText() const;   // every file of <root>/.logs
    std::string RunOutput() const; // what the launchers printed

    std::unique_ptr<Xvfb> xvfb;
    std::unique_ptr<WindowWatcher> watcher;
    // The program under test (copied to the download folder and published as the newest
    // launcher); a derived fixture may pick another build of it in its constructor.
    fs::path builtProgram = ZELVO_SETUP_PROGRAM;
    std::unique_ptr<testing::NginxServer> host;
    std::string bootstrapHost;  // ZELVO_BOOTSTRAP_HOST given to the launcher
    std::string latestLauncherHash;
    std::string manifestVersion;

private:
    fs::path Work() const { return profile->Root() / "work"; }
};

}  // namespace zelvo::e2e
