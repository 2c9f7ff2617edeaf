// ZelvoChat_Setup.exe's installation updated by a delta under Wine: the package's delta is
// fetched instead of the package and applied over the installed release through the Windows
// file mapping, ending byte for byte on the new release with the client started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::FilesUnder;
using testing::ReadFile;
using testing::WriteFile;
using ::testing::HasSubstr;

class WineDeltaTest : public WineLauncherTest {
protected:
    // The stand-in client, a program file changed in a few places each release, and a notes
    // file of each release's own.
    WinPackage Release(int n) {
        const fs::path files = profile->Root() / "files";
        fs::create_directories(files);
        const fs::path base = files / "program.bin";
        if (!fs::exists(base)) testing::WriteRandomFile(base, 1 << 20);
        std::string program = ReadFile(base);
        for (int i = 1; i <= 8 * n; ++i) program[program.size() * i / (8 * n + 1)] ^= 0x44;
        const std::string version = "1." + std::to_string(n) + ".0";
        WriteFile(files / (version + "-program.bin"), program);
        WriteFile(files / (version + "-notes.txt"), "notes of " + version);
        return {"core.7z", {{"zelvo-chat-stub.exe", ZELVO_WIN_CHAT_STUB},
                            {"bin/program.bin", files / (version + "-program.bin")},
                            {"notes.txt", files / (version + "-notes.txt")}}};
    }
};

TEST_F(WineDeltaTest, AnInstallationUpdatesThroughTheDeltaOfItsRelease) {
    Publish("1.0.0", {Release(0)});
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopWine();  // a running client refuses the update

    const WinPackage next = Release(1);
    Publish("1.1.0", {next});
    testing::PublishDelta({host->Root(), profile->Root() / "work", "pkgs", "windows", ""}, "1.1.0", "1.0.0", Release(0), next);
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    std::map<std::string, std::string> expected;
    for (const auto& [entry, source] : next.files) expected[entry] = ReadFile(source);
    EXPECT_EQ(FilesUnder(Root() / "1.1.0"), expected);
    EXPECT_FALSE(fs::exists(Root() / "1.0.0"));
    EXPECT_THAT(LogText(), HasSubstr("core.7z: applied its delta from 1.0.0"));
    EXPECT_FALSE(fs::exists(Root() / ".bundles/core.7z") &&
                 testing::Sha256OfFile(Root() / ".bundles/core.7z") == testing::Sha256OfFile(host->Root() / "pkgs/1.1.0/core.7z"))
        << "the package itself was downloaded";
    EXPECT_EQ(WaitForClientRecord()["arguments"], nlohmann::json({"--from-launcher", "two words"}));
}

}  // namespace
}  // namespace zelvo::e2e
