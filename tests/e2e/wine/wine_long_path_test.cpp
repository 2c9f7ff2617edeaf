// ZelvoChat_Setup.exe under Wine with a release whose files lie past the classic 260-character
// limit: unpacking, the uninstall entry, the record of the desktop integration and the removal
// of that release by the next update all work on such paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/release_tree.h"
#include "update/global_version.h"
#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;
using testing::WriteRandomFile;
using ::testing::HasSubstr;
using ::testing::Not;

class WineLongPathE2eTest : public WineLauncherTest {};

TEST_F(WineLongPathE2eTest, ReleaseWithAFileDeepPastTheLimitInstallsRegistersAndIsRemoved) {
    // Nine folders of 40 characters: the file's full Windows path is about 430 characters.
    std::string entry;
    for (char c = 'a'; c < 'a' + 9; ++c) entry += std::string(40, c) + "/";
    entry += "deep-file.bin";
    const fs::path payload = profile->Root() / "deep.bin";
    WriteRandomFile(payload, 300 * 1024);
    Publish("1.0.0", {{"core.7z", {{"zelvo-chat-stub.exe", ZELVO_WIN_CHAT_STUB}, {entry, payload}}}});
    WriteBootstrap();
    ASSERT_GT(WindowsRoot().size() + 7 + entry.size(), 400u);

    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    EXPECT_EQ(ReadFile(Root() / "1.0.0" / entry), ReadFile(payload));
    ExpectOnlyShortcutErrors(LogText());

    // Every value of the entry, each path in its plain form.
    auto values = UninstallEntry();
    EXPECT_EQ(values["DisplayName"], "Zelvo Chat");
    EXPECT_EQ(values["DisplayVersion"], GlobalVersion::InformationalVersion());
    EXPECT_EQ(values["NoModify"], "0x1");
    EXPECT_EQ(values["NoRepair"], "0x1");
    EXPECT_EQ(values["Publisher"], "Zelvo Inc LLC");
    EXPECT_EQ(values["DisplayIcon"], WindowsRoot() + "\\app.exe,0");
    EXPECT_EQ(values["InstallLocation"], WindowsRoot());
    EXPECT_THAT(values["UninstallString"], HasSubstr("-EncodedCommand "));
    EXPECT_EQ(values["QuietUninstallString"], values["UninstallString"]);
    ASSERT_THAT(values["EstimatedSize"], ::testing::StartsWith("0x"));
    // The deep file is counted: at least it, the launcher copy and the client.
    EXPECT_GE(std::stoull(values["EstimatedSize"], nullptr, 16),
              (fs::file_size(payload) + fs::file_size(Root() / "ZelvoChat.exe") + fs::file_size(ZELVO_WIN_CHAT_STUB)) /
                  1024);
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopWine();  // the running client would hold its program file

    PublishClient("1.1.0");
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    EXPECT_FALSE(fs::exists(Root() / "1.0.0")) << LogText();
    EXPECT_THAT(LogText(), HasSubstr("[INF] removed old zelvo installation, version: 1.0.0"));
    ExpectOnlyShortcutErrors(LogText());
}

}  // namespace
}  // namespace zelvo::e2e
