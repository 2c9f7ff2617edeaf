// The launcher's self-update under Wine, whose PowerShell is a stub: the replacement script
// runs and swaps nothing, so the next start swaps the staged launcher in itself. The whole
// path (stage, hand over, swap, restart, client) runs on the Windows program. Also: no
// powershell.exe but the system's ever runs, for the shortcuts or the replacement script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "authenticode_launcher.h"
#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

class WineSelfUpdateTest : public WineLauncherTest {
protected:
    fs::path Installed() const { return Root() / "ZelvoChat.exe"; }

    // Installs 1.0.0 with the download folder's setup program, which copies itself into the
    // installation, and ends the client.
    void InstallAndEndClient() {
        PublishClient("1.0.0");
        WriteBootstrap();
        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        ASSERT_FALSE(WaitForClientRecord().is_null());
        StopWine();  // Wine cannot list pipes: the client must be gone before the next run
        fs::remove(Root() / "zelvo-chat-stub.started.json");
    }

    // Starts the installed launcher, which differs from the published one. A start either hands
    // over to the script (the installed launcher unchanged) or ends with the published launcher
    // in place, which starts the client: within two starts the launcher is current and the
    // client runs.
    void ExpectCurrentWithinTwoStarts() {
        const std::string published = ReadFile(host->Root() / "launcher/ZelvoChat_Setup");
        ASSERT_TRUE(ReadFile(Installed()) != published) << "the installed launcher is already the published one";
        const std::string installedLauncher = WindowsRoot() + "\\ZelvoChat.exe";
        int starts = 0;
        bool clientRuns = false;
        while (starts < 2 && !clientRuns) {
            ++starts;
            const auto code = WaitForLauncher(*StartProgram(installedLauncher), 120s);
            ASSERT_EQ(code, 0) << "start " << starts << "\n" << RunOutput();
            if (ReadFile(Installed()) == published) clientRuns = !WaitForClientRecord().is_null();
        }
        EXPECT_TRUE(clientRuns) << "no client after " << starts << " starts\n" << LogText();
        // Compared as a truth value: a launcher is megabytes, too much for a failure message.
        EXPECT_TRUE(ReadFile(Installed()) == published) << "the installed launcher is not the published one";
        EXPECT_FALSE(fs::exists(Root() / "ZelvoChat.exe.new"));
        EXPECT_THAT(LogText(), HasSubstr("[INF] Required to update self, launch..."));
    }
};

TEST_F(WineSelfUpdateTest, AnOutdatedLauncherIsCurrentAndTheClientRunsAfterAtMostTwoStarts) {
    ASSERT_NO_FATAL_FAILURE(InstallAndEndClient());
    // The installed launcher no longer matches the published one (a PE file runs with bytes
    // appended).
    std::ofstream(Installed(), std::ios::binary | std::ios::app) << "outdated";
    ExpectCurrentWithinTwoStarts();
}

// A vendor whose code-signing certificate was renewed publishes the launcher signed anew: the
// installed signed launcher gives way to the new signed file, its signature intact.
TEST_F(WineSelfUpdateTest, AnAuthenticodeSignedLauncherReplacesTheInstalledOneWithItsSignature) {
    const auto oldCert = testing::MakeCodeSigningCertificate(profile->Root() / "codesign-old");
    const auto newCert = testing::MakeCodeSigningCertificate(profile->Root() / "codesign-new");
    SignPublishedLauncher(oldCert, SetupProgram());
    publishedLauncher = profile->Root() / "signed/ZelvoChat_Setup.exe";
    SignPublishedLauncher(newCert, publishedLauncher);

    ASSERT_NO_FATAL_FAILURE(InstallAndEndClient());
    ASSERT_TRUE(ReadFile(Installed()) == ReadFile(SetupProgram())) << "the old signed launcher was not installed";
    ExpectCurrentWithinTwoStarts();
    const auto signature = VerifyAuthenticode(Installed(), newCert);
    EXPECT_EQ(signature.exitCode, 0) << signature.standardOutput << signature.standardError;
}

// A program the launcher starts by name is searched first in the launcher's own folder and the
// working folder when started by its bare name: a powershell.exe saved into the download folder
// would run for the shortcuts and for the replacement script. Planted there, in the working
// folder and in the installation (where the installed launcher runs from), it never runs.
TEST_F(WineSelfUpdateTest, APlantedPowerShellBesideTheProgramOrInTheWorkingFolderNeverRuns) {
    const std::vector<fs::path> planted = {SetupProgram().parent_path() / "powershell.exe",
                                           profile->WorkDir() / "powershell.exe", Root() / "powershell.exe"};
    auto ran = [](const fs::path& program) { return fs::path(program).concat(".ran"); };
    fs::create_directories(Root());
    for (const auto& program : planted) fs::copy_file(ZELVO_WIN_PLANTED_PROGRAM, program);
    // The stand-in records when it runs.
    ASSERT_TRUE(RunWine({wine.string(), WindowsPath(planted.front())}));
    ASSERT_TRUE(fs::exists(ran(planted.front())));
    fs::remove(ran(planted.front()));

    ASSERT_NO_FATAL_FAILURE(InstallAndEndClient());
    std::ofstream(Installed(), std::ios::binary | std::ios::app) << "outdated";
    ExpectCurrentWithinTwoStarts();

    for (const auto& program : planted) EXPECT_FALSE(fs::exists(ran(program))) << program << " ran";
    // The system's PowerShell ran (Wine's stub makes no .lnk, which is logged as a failed
    // shortcut naming it), never a planted one.
    EXPECT_THAT(LogText(), HasSubstr("PowerShell ended without making"));
    std::string uninstall = UninstallEntry()["UninstallString"];
    std::transform(uninstall.begin(), uninstall.end(), uninstall.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_THAT(uninstall, ::testing::StartsWith(R"("c:\windows\system32\windowspowershell\v1.0\powershell.exe" -noprofile )"));
}

}  // namespace
}  // namespace zelvo::e2e
