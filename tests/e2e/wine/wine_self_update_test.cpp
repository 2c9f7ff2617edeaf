// The launcher's self-update under Wine, whose PowerShell is a stub: the replacement script
// runs and swaps nothing, so the next start swaps the staged launcher in itself. The whole
// path (stage, hand over, swap, restart, client) runs on the Windows program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using ::testing::HasSubstr;

class WineSelfUpdateTest : public WineLauncherTest {};

TEST_F(WineSelfUpdateTest, AnOutdatedLauncherIsCurrentAndTheClientRunsAfterAtMostTwoStarts) {
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopWine();  // Wine cannot list pipes: the client must be gone before the next run
    fs::remove(Root() / "zelvo-chat-stub.started.json");

    // The installed launcher no longer matches the published one (a PE file runs with bytes
    // appended).
    const fs::path installed = Root() / "ZelvoChat.exe";
    {
        std::ofstream out(installed, std::ios::binary | std::ios::app);
        out << "outdated";
    }
    const std::string published = ReadFile(host->Root() / "launcher/ZelvoChat_Setup");
    const std::string installedLauncher = WindowsRoot() + "\\ZelvoChat.exe";

    // A start either hands over to the script (the installed launcher unchanged) or ends with
    // the published launcher in place, which starts the client.
    int starts = 0;
    bool clientRuns = false;
    while (starts < 2 && !clientRuns) {
        ++starts;
        const auto code = WaitForLauncher(*StartProgram(installedLauncher), 120s);
        ASSERT_EQ(code, 0) << "start " << starts << "\n" << RunOutput();
        if (ReadFile(installed) == published) clientRuns = !WaitForClientRecord().is_null();
    }
    EXPECT_TRUE(clientRuns) << "no client after " << starts << " starts\n" << LogText();
    EXPECT_EQ(ReadFile(installed), published);
    EXPECT_FALSE(fs::exists(Root() / "ZelvoChat.exe.new"));
    EXPECT_THAT(LogText(), HasSubstr("[INF] Required to update self, launch..."));
}

}  // namespace
}  // namespace zelvo::e2e
