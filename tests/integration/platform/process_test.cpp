/*
 * Exercises starting, listing and killing processes against real programs. The chat stub reports
 * the arguments, folder and id it was given, which the tests compare with what they asked for,
 * while small shell scripts supply known output and exit codes. Failed starts must surface as
 * PlatformError, whichever way the program was launched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "chat_stub_process.h"
#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "platform/process.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zelvo::testing::ChatStubPath;
using zelvo::testing::RunningStub;

using ProcessTest = zelvo::testing::ProfileTest;

TEST_F(ProcessTest, ShellExecutePassesEachArgumentWholeAndStartsInTheWorkingFolder) {
    const fs::path folder = profile->Root() / "client folder";
    fs::create_directories(folder);
    // Passing these through a shell unquoted would change them: "two words" would split, the empty
    // one would vanish, and $HOME and * would expand.
    const std::vector<std::string> arguments = {"--flag", "two words", "", "quote\"d", "$HOME", "*"};
    RunningStub stub(arguments, folder);
    EXPECT_EQ(stub.Record().arguments, arguments);
    EXPECT_EQ(stub.Record().workingDirectory, folder);
    EXPECT_EQ(stub.Record().processId, stub.Id());
    EXPECT_EQ(fs::current_path(), profile->WorkDir());  // the caller's own folder is unchanged
}

TEST_F(ProcessTest, FailureToStartIsReportedAsAnError) {
    const fs::path notExecutable = profile->Temp() / "client.txt";
    zelvo::testing::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n");
    ::chmod(notExecutable.c_str(), 0644);
    const fs::path folder = profile->Temp();
    // The cases are a path that does not exist, a bare name, a file without the execute bit, a
    // directory in place of a program, and a good program with a missing working folder. The last
    // must name the folder, since the program itself is fine.
    const struct {
        ShellStartInfo start;
        std::string mentioned;
    } cases[] = {
        {{profile->Temp() / "missing-client", {}, folder}, "missing-client"},
        {{"zelvo-no-such-program", {}, folder}, "zelvo-no-such-program"},
        {{notExecutable, {}, folder}, "client.txt"},
        {{folder, {}, folder}, folder.string()},
        {{ChatStubPath(), {}, profile->Root() / "no-such-folder"}, "no-such-folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mentioned);
        try {
            ShellExecute(c.start);
            ADD_FAILURE() << "started";
        } catch (const PlatformError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.mentioned));
        }
        // The same start must throw here too, not come back as an exit code from a child that
        // never ran the program.
        EXPECT_THROW(RunAndWait({c.start.file, {}, c.start.workingDirectory}), PlatformError);
    }
}

TEST_F(ProcessTest, RunAndWaitCapturesExitCodeAndBothStreams) {
    // More than a pipe holds on standard error before anything goes to standard output: a
    // reader that drains one stream after the other would never finish.
    const std::string script =
        "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; printf \"$1|$(pwd)\"; exit 3";
    // The argument after the script becomes $0, so "one arg" is $1 and the output ends in "one
    // arg|" and the working folder.
    const auto result = RunAndWait({"sh", {"-c", script, "sh", "one arg"}, profile->Temp()});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardError, std::string(300000, 'e'));
    EXPECT_EQ(result.standardOutput, std::string(200000, 'o') + "one arg|" + profile->Temp().string());

    EXPECT_EQ(RunAndWait({"sh", {"-c", "exit 0"}, {}}).exitCode, 0);
    // The shell kills itself with signal 9, and a death by signal is reported as 128 plus its
    // number, here 137.
    EXPECT_EQ(RunAndWait({"sh", {"-c", "kill -9 $$"}, {}}).exitCode, 128 + 9);
    const auto uncaptured = RunAndWait({"/bin/sh", {"-c", "exit 7"}, {}, false});
    EXPECT_EQ(uncaptured.exitCode, 7);
    EXPECT_EQ(uncaptured.standardOutput, "");
}

TEST_F(ProcessTest, StartDetachedReturnsAtOnce) {
    const auto record = profile->WorkDir() / "zelvo-chat-stub.started.json";
    const ProcessId id = StartDetached({ChatStubPath(), {"--exit-after-record", "x y"}, profile->WorkDir()});
    EXPECT_GT(id, 0);
    // The child has ended but is not collected until the last line, so ProcessExists has to count
    // such a process as gone or this wait runs out.
    EXPECT_TRUE(zelvo::testing::WaitUntil([&] { return !ProcessExists(id); }));
    const auto recorded = zelvo::testing::ReadStubRecord(record);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->arguments, (std::vector<std::string>{"--exit-after-record", "x y"}));
    KillProcess(id);  // collects the finished child
}

TEST_F(ProcessTest, ListProcessesFindsTheStubByItsExecutableAndKillProcessStopsIt) {
    RunningStub stub({}, profile->WorkDir());
    const auto processes = ListProcesses();
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [&](const ProcessEntry& p) { return p.id == stub.Id(); });
    ASSERT_NE(found, processes.end());
    // The listing gives the resolved path, so links in the stub's own path are resolved before
    // comparing.
    EXPECT_EQ(found->executable, fs::canonical(ChatStubPath()));
    EXPECT_TRUE(ProcessExists(stub.Id()));

    EXPECT_TRUE(KillProcess(stub.Id()));
    EXPECT_FALSE(ProcessExists(stub.Id()));
    // A second kill finds nothing and says so with false; the stub's destructor makes the same
    // call once more.
    EXPECT_FALSE(KillProcess(stub.Id()));

    EXPECT_TRUE(ProcessExists(CurrentProcessId()));
    // 0 and negative ids name process groups to kill(); they are never a process here.
    EXPECT_FALSE(ProcessExists(0));
    EXPECT_FALSE(KillProcess(0));
}

}  // namespace
}  // namespace zelvo::platform
