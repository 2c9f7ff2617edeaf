// The POSIX stand-ins run for real: the uninstall command as the key store holds it, the
// launcher-replacement script, and the .desktop entries, all under a folder whose name holds
// every character that could bend a shell script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <variant>

#include "child_process.h"
#include "config/zelvo_folders.h"
#include "fixtures/temp_profile.h"
#include "platform/key_store.h"
#include "platform/process.h"
#include "platform/desktop_scripts.h"
#include "update/steps/desktop_integration.h"
#include "update/steps/launcher_self_update.h"
#include "update/steps/desktop_integration.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using testing::Child;
using testing::ReadFile;
using testing::WriteFile;

// RegisterApplicationInWindows stores the uninstall command under this key, and the command must
// delete the key again.
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat";

// Runs commands if any quoting is wrong: each would leave a file in the working folder.
const std::string kHostile =
    "we$(touch PWNED)ird 'q'; touch x; ' `touch y` \"dq\" \u201Cc\u201D \u2018s\u2019 \u042E\u043B\u044F\nline %s * ? [a] \\ ";

fs::path StubBinary() { return ZELVO_CHAT_STUB_PATH; }

void WriteExecutable(const fs::path& file, const std::string& content) {
    WriteFile(file, content);
    fs::permissions(file, fs::perms::owner_all);
}

UpdateStatusHandler QuietHandler() {
    return UpdateStatusHandler([](const DownloadProgressWithNameArgs&) {}, [](const UnpackWithNameArgs&) {},
                               [](const GenericWithNameArgs&) {}, [](UpdateStepKind) {});
}

class PosixScriptsTest : public testing::ProfileTest {
protected:
    // Nothing that a broken quoting would have run.
    void ExpectNothingInjected() {
        // The files that the commands inside kHostile would create. In double quotes $(touch
        // PWNED) would be expanded; in plain single quotes the value's own first quote would end
        // the quoting and leave `touch y` bare.
        for (const char* name : {"PWNED", "x", "y"}) {
            EXPECT_FALSE(fs::exists(profile->WorkDir() / name)) << name;
            EXPECT_FALSE(fs::exists(profile->Root() / name)) << name;
        }
    }
};

// The shell itself undoes the quoting: printf '%s' writes its argument as it is and adds no
// newline, so the output must equal the value byte for byte. The value "\n\n" survives because
// nothing passes through a command substitution, which would strip trailing newlines.
TEST_F(PosixScriptsTest, ShQuoteGivesTheShellTheValueUnchanged) {
    for (const std::string& value : {kHostile, std::string(), std::string("'"), std::string("a''b'"),
                                    std::string("$HOME"), std::string("-n"), std::string("\\\\"),
                                    std::string("\n\n")}) {
        platform::DirectStartInfo start;
        start.file = "/bin/sh";
        start.arguments = {"-c", "printf '%s' " + scripts::ShQuote(value)};
        const auto result = platform::RunAndWait(start);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput, value);
    }
    ExpectNothingInjected();
}

TEST_F(PosixScriptsTest, StoredUninstallCommandRemovesTheInstallationAndStopsOnlyItsProcesses) {
    // The installation lives under the hostile folder, reached through a symbolic link (as
    // /proc names executables by their resolved path); a sibling ".zelvo-chat-old" lies outside.
    const fs::path data = profile->Root() / (kHostile + " link");
    fs::create_directory(profile->Root() / kHostile);
    fs::create_directory_symlink(profile->Root() / kHostile, data);
    // Must be set before FromRoamingAppData is asked for the root, so that the installation falls
    // under the link.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ContextOptions options = Options();
    options.root = ZelvoFolders::FromRoamingAppData().RootFolder();
    UseContext(options);
    const fs::path root = ctx->folders.RootFolder();
    WriteFile(ctx->folders.EntryApp(), "app");
    const fs::path inside = root / "1.0.0" / "zelvo-chat-stub";
    const fs::path outside = data / ".zelvo-chat-old" / "zelvo-chat-stub";
    for (const auto& copy : {inside, outside}) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(StubBinary(), copy);
    }
    // Both clients run copies of one binary under one file name, so only the folder of the
    // executable tells them apart. Each gets its own network namespace, as they run at the same
    // time.
    Child insideClient = Child::Start({inside.string()}, {inside.parent_path(), true});
    Child outsideClient = Child::Start({outside.string()}, {outside.parent_path(), true});

        EnsureShortLinkToApp(*ctx, QuietHandler());
    RegisterApplicationInWindows(*ctx);
    const fs::path startMenu = GetShortcutPath(platform::SpecialFolder::StartMenu);
    const fs::path desktop = GetShortcutPath(platform::SpecialFolder::Desktop);
    // Without this check the later ones, that both shortcuts are gone, would also pass if they had
    // never been made.
    ASSERT_TRUE(fs::exists(startMenu) && fs::exists(desktop));
    std::string command;
    {
        auto key = platform::RegistryKey::OpenKey(kUninstallKey);
        ASSERT_TRUE(key);
        command = std::get<std::string>(*key->GetValue("UninstallString"));
    }

    // The stored string goes to the shell whole, so the quoting it carries is put to the test too.
    platform::DirectStartInfo uninstall;
    uninstall.file = "/bin/sh";
    uninstall.arguments = {"-c", command};
    const auto result = platform::RunAndWait(uninstall);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;

    // A killed client stays a zombie until its parent, this test, collects it. Running does that
    // and keeps the status, which Wait then returns at once.
    ASSERT_TRUE(testing::WaitUntil([&] { return !insideClient.Running(); })) << "the client inside still runs";
    const int status = insideClient.Wait();
    // SIGKILL shows that the client was killed from outside and did not end by itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(outsideClient.Running());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(startMenu));
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_FALSE(platform::RegistryKey::Exists(kUninstallKey));
    ExpectNothingInjected();
}

// The entry format holds one key per line and gives percent signs, quotes and backslashes a
// meaning in Exec, so the newline and the "%s" in the folder name must be escaped. The target is
// never created: only the entry's syntax is checked.
TEST_F(PosixScriptsTest, DesktopEntryWithAHostileTargetIsValid) {
    const fs::path target = profile->Root() / kHostile / "ZelvoChat.exe";
    const fs::path entry = profile->Root() / "zelvo-chat.desktop";
    WriteFile(entry, scripts::BuildDesktopEntry("Zelvo Chat", target.string(), target.parent_path().string()));
    platform::DirectStartInfo validate;
    validate.file = "desktop-file-validate";
    validate.arguments = {entry.string()};
    const auto result = platform::RunAndWait(validate);
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    // Only the word "error" fails the test here; warnings may appear in the output.
    EXPECT_EQ(result.standardOutput.find("error"), std::string::npos) << result.standardOutput;
}

// --- the launcher-replacement script ---

class ReplaceScriptTest : public PosixScriptsTest {
protected:
    void SetUp() override {
        PosixScriptsTest::SetUp();
        folder = profile->Root() / kHostile;
        launcher = folder / "ZelvoChat.exe";
        staged = folder / "ZelvoChat.exe.new";
        // Both launchers write to a relative path, so the marker appears in the folder StartScript
        // runs the script in. It records which launcher ran and its argument count: "old 0" is the
        // old one started without arguments.
        marker = profile->WorkDir() / "launcher-started";
        WriteExecutable(launcher, "#!/bin/sh\necho \"old $#\" > launcher-started\n");
    }

    // Returns as soon as the shell runs, not when the script is done: the caller must wait for the
    // returned Child before it looks at the files.
    Child StartScript(pid_t waitFor) {
        return Child::Start({"/bin/sh", "-c", scripts::BuildShReplaceLauncherScript(launcher.string(), waitFor,
                                                                                       staged.string())},
                            {profile->WorkDir(), false});
    }

    fs::path folder, launcher, staged, marker;
    const std::string newLauncher = "#!/bin/sh\necho \"new $#\" > launcher-started\n";
};

TEST_F(ReplaceScriptTest, WaitsForTheLauncherToEndThenSwapsAndStartsTheNewOne) {
    // The old launcher's parent may collect it at once or only later (a zombie has ended too).
    for (const bool collectAtOnce : {true, false}) {
        SCOPED_TRACE(collectAtOnce ? "collected" : "zombie");
        // The first round leaves the new launcher installed, nothing staged and a marker. All
        // three are reset, or the second round could pass on the results of the first.
        WriteExecutable(launcher, "#!/bin/sh\necho \"old $#\" > launcher-started\n");
        WriteExecutable(staged, newLauncher);
        fs::remove(marker);
        // Plays the old launcher; it sleeps far longer than the test needs, so it ends only when
        // killed below.
        Child running = Child::Start({"/bin/sleep", "600"});
        Child script = StartScript(running.Pid());

        // Its first half-second pause shows it is waiting; nothing has moved yet.
        ASSERT_TRUE(testing::WaitUntil([&] {
            // The "sleep" found here is the script's own pause: the process playing the launcher
            // is a child of this test, not of the script.
            auto commands = testing::ChildCommands(script.Pid());
            return std::find(commands.begin(), commands.end(), "sleep") != commands.end();
        }));
        EXPECT_TRUE(fs::exists(staged));
        EXPECT_FALSE(fs::exists(marker));

        // Kill also collects the process, so its pid is gone. The bare signal leaves a zombie
        // until the destructor of running collects it at the end of the round, after script.Wait:
        // the pid still exists meanwhile, and the script must not take that for a running
        // launcher.
        if (collectAtOnce) running.Kill();
        else ::kill(running.Pid(), SIGKILL);
        // The script execs the launcher, so its end is the launcher's end.
        const int status = script.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(ReadFile(marker), "new 0\n");
        EXPECT_EQ(ReadFile(launcher), newLauncher);
        EXPECT_FALSE(fs::exists(staged));
    }
    ExpectNothingInjected();
}

TEST_F(ReplaceScriptTest, AFailedMoveKeepsAndStartsTheOldLauncher) {
    // The order matters: the second case turns the staged path into a folder that stays, so the
    // case with nothing staged has to come first.
    struct Case { const char* name; std::function<void()> prepare; } cases[] = {
        {"staged file missing", [] {}},
        {"staged path is a folder", [&] { WriteFile(staged / "inside", newLauncher); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        fs::remove(marker);
        // The process has ended and been collected before the script starts, so the script has
        // nothing to wait for and goes straight to the move.
        Child ended = Child::Start({"/bin/true"});
        ended.Wait();
        Child script = StartScript(ended.Pid());
        const int status = script.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(ReadFile(marker), "old 0\n");
        EXPECT_EQ(ReadFile(launcher), "#!/bin/sh\necho \"old $#\" > launcher-started\n");
    }
    // The folder from the second case is still in its place with its content: the failed move took
    // nothing away.
    EXPECT_TRUE(fs::exists(staged / "inside"));
    ExpectNothingInjected();
}

}  // namespace
}  // namespace zelvo
