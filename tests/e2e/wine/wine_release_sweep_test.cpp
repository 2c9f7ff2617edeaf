// What a start under Wine leaves of old releases: a version folder whose file another program
// holds open without delete sharing stays, with one log line at each start, until the first
// start after the holder has let go; one with read-only files (FILE_ATTRIBUTE_READONLY) goes at
// once. The removal runs once the client has started, before the launcher ends: a start awaited
// to its end has done it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using testing::ReadFile;
using testing::ReadFileIfAny;
using testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

class WineReleaseSweepTest : public WineLauncherTest {
protected:
    std::set<std::string> VersionFolders() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Root()))
            if (entry.is_directory() && !entry.path().filename().string().starts_with('.'))
                names.insert(entry.path().filename().string());
        return names;
    }
    // Runs a start to its end (the sweep included) and returns what it logged.
    std::string Start() {
        fs::remove(Root() / "zelvo-chat-stub.started.json");
        const std::size_t logged = LogText().size();
        EXPECT_EQ(RunLauncher(), 0) << RunOutput();
        EXPECT_FALSE(WaitForClientRecord().is_null()) << "the client did not start";
        return LogText().substr(logged);
    }
};

TEST_F(WineReleaseSweepTest, AHeldOldVersionStaysUntilItsHolderHasEndedAndAReadOnlyOneGoes) {
    constexpr const char* kHeldLine = " is left for a later start, a file in it is in use: ";
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput() << LogText();
    ASSERT_FALSE(WaitForClientRecord().is_null());
    StopWine();  // the client would hold its own program file

    // A vendor's rollback left 0.9.0, its file made read-only by a Windows program (Wine keeps
    // no read-only attribute on folders). Such a file refuses deletion until it is cleared.
    WriteFile(Root() / "0.9.0" / "bin" / "client.dll", "left behind");
    const std::string readOnlyFile = WindowsRoot() + "\\0.9.0\\bin\\client.dll";
    ASSERT_TRUE(RunWine({wine.string(), "attrib", "+r", readOnlyFile}));
    ASSERT_THAT(RunWine({wine.string(), "attrib", readOnlyFile}).value_or(""),
                ::testing::ContainsRegex("^[A-Z ]*R[A-Z ]* [A-Za-z]:\\\\"))
        << "the file is not read-only as Windows sees it";

    // Another program holds 1.0.0's client open without delete sharing.
    const fs::path holderOutput = profile->Root() / "holder-output.txt";
    const std::string heldFile = WindowsRoot() + "\\1.0.0\\zelvo-chat-stub.exe";
    auto holder = StartHelper(ZELVO_WIN_FILE_HOLDER, {"hold", heldFile, "old-client"}, holderOutput);
    ASSERT_TRUE(WaitUntil([&] { return ReadFileIfAny(holderOutput).find("holding ") != std::string::npos; }, 60s))
        << ReadFileIfAny(holderOutput);

    // The update to 1.1.0 and a current start while it is held: the folder stays, said at
    // [INF], no failure; the read-only release goes at the first of them.
    PublishClient("1.1.0");
    for (const char* start : {"the update", "a current start"}) {
        SCOPED_TRACE(start);
        const std::string log = Start();
        EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.1.0");
        EXPECT_EQ(VersionFolders(), (std::set<std::string>{"1.0.0", "1.1.0"})) << log;
        const auto held = LinesWith(log, kHeldLine);
        ASSERT_FALSE(held.empty()) << log;
        // The update's removal of the old release tries once, and the sweep after the client's
        // start once more; a current start tries only in the sweep.
        if (std::string(start) == "a current start") EXPECT_EQ(held.size(), 1u) << log;
        for (const std::string& line : held) {
            EXPECT_THAT(line, HasSubstr("[INF]"));
            EXPECT_THAT(line, HasSubstr(WindowsRoot() + "\\1.0.0" + kHeldLine + "cannot remove " + heldFile + ": "));
            EXPECT_THAT(line, HasSubstr("(error 32)")) << "a sharing violation";
        }
        ExpectOnlyShortcutErrors(log);
        EXPECT_THAT(log, Not(HasSubstr("removed old zelvo installation")));
        EXPECT_THAT(LinesWith(log, WindowsRoot() + "\\1.0.0"), ::testing::Each(Not(HasSubstr("[WRN]"))));
        EXPECT_TRUE(holder->Running()) << ReadFileIfAny(holderOutput);
        if (std::string(start) == "the update") {
            EXPECT_FALSE(fs::exists(Root() / "0.9.0"));
            EXPECT_THAT(LinesWith(log, "removed the folder of a release no record names: "),
                        ::testing::ElementsAre(HasSubstr(WindowsRoot() + "\\0.9.0")));
        }
    }

    // Let go: the next start removes the folder.
    ASSERT_TRUE(RunWine({wine.string(), WindowsPath(ZELVO_WIN_FILE_HOLDER), "release", "old-client"}));
    ASSERT_EQ(holder->Wait(60s), 0) << ReadFileIfAny(holderOutput);
    const std::string log = Start();
    EXPECT_EQ(VersionFolders(), std::set<std::string>{"1.1.0"}) << log;
    EXPECT_THAT(LinesWith(log, "removed the folder of a release no record names: "),
                ::testing::ElementsAre(HasSubstr(WindowsRoot() + "\\1.0.0")));
    EXPECT_THAT(log, Not(HasSubstr(kHeldLine)));
    ExpectOnlyShortcutErrors(log);
}

}  // namespace
}  // namespace zelvo::e2e
