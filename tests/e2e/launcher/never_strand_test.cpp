// Starts that must never leave the user without the client or a word: two launchers on one
// installation, a replacement script that does nothing, an unusable temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "fixtures/wait_until.h"
#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
    return count;
}

struct Spacing {
    const char* name;
    std::chrono::milliseconds apart;
    friend void PrintTo(const Spacing& s, std::ostream* os) { *os << s.name; }
};

class DoubleStartTest : public LauncherTest, public ::testing::WithParamInterface<Spacing> {};

// A double click, a shortcut and the setup program at once: the second launcher waits for the
// first and then finds the installation current. ZELVO_DOUBLE_START_PAIRS sets the pairs.
TEST_P(DoubleStartTest, EndsWithOneInstallationTheClientAndNoBox) {
    PublishClient("1.0.0");
    WriteBootstrap();
    const char* pairsSetting = std::getenv("ZELVO_DOUBLE_START_PAIRS");
    const int pairs = pairsSetting ? std::atoi(pairsSetting) : 3;
    int boxes = 0, installs = 0, clients = 0, waited = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        StopClients();
        fs::remove_all(Root());
        watcher->TakeMapped();

        auto first = StartLauncher();
        std::this_thread::sleep_for(GetParam().apart);  // the spacing of the starts, not a wait for an event
        auto second = StartLauncher();
        const auto firstExit = first->Wait(120s);
        const auto secondExit = second->Wait(120s);
        for (const auto window : watcher->TakeMapped())
            if (watcher->Exists(window) && watcher->Title(window) == kCrashCaption) ++boxes;
        EXPECT_EQ(firstExit, 0) << RunOutput() << LogText();
        EXPECT_EQ(secondExit, 0) << RunOutput() << LogText();

        const std::string log = LogText();
        installs += static_cast<int>(Count(log, "[INF] Required to update, launch..."));
        clients += static_cast<int>(Count(log, "[INF] every is ok, launch app...") +
                                    Count(log, "[INF] No need to update, launch app..."));
        waited += static_cast<int>(Count(log, "another launcher is running for " + Root().string() + ", waiting..."));
        EXPECT_EQ(Count(log, "[INF] Required to update, launch..."), 1u) << log;
        EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.0.0");
        EXPECT_FALSE(WaitForClientRecord().is_null()) << log;
    }
    std::cout << "double start " << GetParam().name << ": pairs " << pairs << ", boxes " << boxes << ", installs "
              << installs << ", client starts " << clients << ", second launcher waited " << waited << "\n";
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(installs, pairs);
}

INSTANTIATE_TEST_SUITE_P(Spacings, DoubleStartTest,
                         ::testing::Values(Spacing{"Together", 0ms}, Spacing{"Apart200ms", 200ms},
                                           Spacing{"Apart1s", 1000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

class NeverStrandTest : public LauncherTest {};

// Where the replacement script does nothing (PowerShell blocked, or a stub), the next start
// swaps the staged launcher in itself and hands over to it: two starts, then the client.
TEST_F(NeverStrandTest, AReplacementScriptThatDoesNothingCostsOneStart) {
    const fs::path installed = InstallWithOutdatedLauncher();
    ASSERT_FALSE(HasFailure());
    // The script is started through setsid: one that exits at once runs nothing.
    const fs::path fakeBin = profile->Root() / "fake-bin";
    WriteFile(fakeBin / "setsid", "#!/bin/sh\nexit 0\n");
    fs::permissions(fakeBin / "setsid", fs::perms::owner_all);
    const std::map<std::string, std::string> noScript = {{"PATH", fakeBin.string() + ":/usr/bin:/bin"}};

    ASSERT_EQ(StartLauncher(installed, noScript)->Wait(), 0) << RunOutput();
    ASSERT_TRUE(fs::exists(Root() / "ZelvoChat.exe.new")) << LogText();
    EXPECT_NE(ReadFile(installed), ReadFile(SetupProgram())) << "the script did nothing";
    EXPECT_FALSE(fs::exists(Root() / "zelvo-chat-stub.started.json")) << "the first start hands over to the script";

    ASSERT_EQ(StartLauncher(installed, noScript)->Wait(), 0) << RunOutput();
    EXPECT_EQ(ReadFile(installed), ReadFile(SetupProgram()));
    EXPECT_FALSE(fs::exists(Root() / "ZelvoChat.exe.new"));
    EXPECT_FALSE(WaitForClientRecord().is_null()) << "the swapped-in launcher starts the client\n" << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("[INF] the replacement script did not swap the launcher, swapping it now: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("[INF] the launcher was swapped, starting it..."), std::string::npos);
    StopClients();

    // The launcher moved aside is removed at a later start, once its process has ended.
    ASSERT_EQ(RunLauncher(installed), 0) << RunOutput();
    for (const auto& entry : fs::directory_iterator(Root()))
        EXPECT_FALSE(entry.path().extension() == ".old") << "left over: " << entry.path();
}

// What another user could have planted in the temporary folder (or could still change) is
// never loaded, and the start ends: with the crash box naming the item and why (its module
// then loaded from memory), and exit code 255, instead of a click that shows nothing. Run as
// root, the test hands planted items to another user (65534) with chown.
struct Planted {
    const char* name;
    const char* item;  // "" for the folder itself, else a file in it
    enum class Kind { OtherUser, WritableByOthers, Link } kind;
    friend void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }
};

class PlantedTemporaryFolderTest : public LauncherTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedTemporaryFolderTest, ShowsTheCrashBoxNamingTheRefusedItemAndExitsWith255) {
    const Planted& p = GetParam();
    PublishClient("1.0.0");
    WriteBootstrap();
    const fs::path folder = profile->Temp() / "ZelvoInstaller";
    const fs::path refused = *p.item ? folder / p.item : folder;
    // A start writes what it loads; a planted file takes the place of one of them.
    if (*p.item) {
        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        StopClients();
        fs::remove_all(Root());
    }
    std::string why;
    switch (p.kind) {
        case Planted::Kind::OtherUser:
            fs::create_directories(folder);
            ASSERT_EQ(::chown(refused.c_str(), 65534, 65534), 0);
            why = "owned by user 65534, not by this user (0)";
            break;
        case Planted::Kind::WritableByOthers:
            fs::create_directories(folder);
            fs::permissions(refused, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
            why = "writable by group or others";
            break;
        case Planted::Kind::Link: {
            const fs::path elsewhere = profile->Root() / "elsewhere";
            if (*p.item) {
                fs::copy_file(refused, elsewhere);
                fs::remove(refused);
                fs::create_symlink(elsewhere, refused);
            } else {
                fs::create_directories(elsewhere);
                fs::create_directory_symlink(elsewhere, folder);
            }
            why = *p.item ? "not a plain file" : "not a plain folder";
            break;
        }
    }

    auto launcher = StartLauncher();
    const auto box = WaitForCrashBox();
    ASSERT_TRUE(box) << "no crash box\n" << RunOutput();
    const std::string text = CrashBoxText(*box);
    DismissCrashBox(*box);
    EXPECT_EQ(launcher->Wait(), 255) << RunOutput();
    EXPECT_NE(text.find("refused " + std::string(*p.item ? "file " : "folder ") + refused.string() + ": " + why),
              std::string::npos) << text;
    EXPECT_NE(LogText().find("[ERR] failed start zelvo installer"), std::string::npos) << LogText();
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedTemporaryFolderTest,
    ::testing::Values(Planted{"FolderOfAnotherUser", "", Planted::Kind::OtherUser},
                      Planted{"FolderWritableByOthers", "", Planted::Kind::WritableByOthers},
                      Planted{"FolderIsALink", "", Planted::Kind::Link},
                      Planted{"LibraryOfAnotherUser", "libharfbuzz.so.0", Planted::Kind::OtherUser},
                      Planted{"LibraryWritableByOthers", "libharfbuzz.so.0", Planted::Kind::WritableByOthers},
                      Planted{"LibraryIsALink", "libharfbuzz.so.0", Planted::Kind::Link},
                      Planted{"ModuleOfAnotherUser", "libzelvo_window.so", Planted::Kind::OtherUser},
                      Planted{"ModuleWritableByOthers", "libzelvo_window.so", Planted::Kind::WritableByOthers},
                      Planted{"ModuleIsALink", "libzelvo_window.so", Planted::Kind::Link}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
