/*
 * Starts real child processes through the platform's process functions and checks what reached
 * them and what came back. The stub leaves a JSON record of its arguments and working folder in
 * the folder it was started in, and ReadRecord turns that into values to compare; the helper
 * writes given amounts to its streams or ends with a given exit code. After RunAndWait the child
 * has ended and its record can be read at once. A child started by ShellExecute or StartDetached
 * must first be waited for, by its id or by its record appearing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "common/text.h"
#include "platform/process.h"
#include "platform/process_exit.h"
#include "win_test_support.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

fs::path Stub() { return wintest::ProgramFolder() / "zelvo-chat-stub.exe"; }
fs::path Helper() { return wintest::ProgramFolder() / "platform_win_helper.exe"; }

struct Record {
    std::vector<std::string> arguments;
    fs::path workingDirectory;
};

// A file that is missing or still empty gives nullopt, so WaitUntil can poll this until the stub
// has written its record.
std::optional<Record> ReadRecord(const fs::path& folder) {
    const std::string text = wintest::ReadText(folder / "zelvo-chat-stub.started.json");
    if (text.empty()) return std::nullopt;
    const auto doc = nlohmann::json::parse(text);
    // JSON text is UTF-8, but a path built from narrow text on Windows is read in the active code
    // page. Going through UTF-16 keeps folder names outside ASCII intact.
    const std::u16string folderText = text::Utf8ToUtf16(doc.at("workingDirectory").get<std::string>());
    return Record{doc.at("arguments").get<std::vector<std::string>>(),
                  fs::path(std::wstring(folderText.begin(), folderText.end()))};
}

// Waits up to 20 seconds; a process still running then gives false, so a hung stub fails the test
// instead of blocking it.
bool WaitForExit(ProcessId id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return true;  // gone already
    const bool ended = WaitForSingleObject(process, 20000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Arguments whose quoting goes wrong in the usual ways: blanks, quotes, backslashes before
// quotes and at the end, empty ones, characters outside ASCII.
const std::vector<std::string> kTrickyArguments = {
    "--flag", "two words", "", "say \"hi\"", "back\\slash", "ends\\", "ends with blank\\", "a\\\"b", "a\\\\\"b",
    "tab\there", "--url=https://x/?a=1&b=2", "$HOME %PATH% `x`", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80"};

using ProcessWinTest = wintest::TempFolderTest;

TEST_F(ProcessWinTest, CreateProcessPassesEachArgumentWholeAndCapturesOutput) {
    // RunAndWait needs a child that ends by itself, hence the extra flag. The stub in the kill
    // test is started without it and is still running when it is killed.
    const auto result = RunAndWait({Stub(), [] {
                                        auto arguments = kTrickyArguments;
                                        arguments.push_back("--exit-after-record");
                                        return arguments;
                                    }(),
                                    folder});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, HasSubstr("zelvo-chat-stub started with"));
    const auto record = ReadRecord(folder);
    ASSERT_TRUE(record);
    auto expected = kTrickyArguments;
    expected.push_back("--exit-after-record");
    // Comparing the whole list also catches an argument that was split, merged or dropped, such as
    // the empty one.
    EXPECT_EQ(record->arguments, expected);
    EXPECT_EQ(record->workingDirectory, folder);
}

// A reader that emptied standard output first would wait forever: the child would be stuck writing
// its 300000 bytes of errors and never reach its 200000 bytes of output.
TEST_F(ProcessWinTest, RunAndWaitReadsBothStreamsAndTheExitCode) {
    // More than a pipe holds goes to standard error before standard output gets anything.
    const auto result = RunAndWait({Helper(), {"write", "300000", "200000", "3"}, folder});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardError, std::string(300000, 'e'));
    EXPECT_EQ(result.standardOutput, std::string(200000, 'o'));

    // A bare name is looked up the system's way.
    EXPECT_EQ(RunAndWait({"cmd.exe", {"/c", "exit 5"}, {}}).exitCode, 5);
    EXPECT_THROW(RunAndWait({folder / "missing.exe", {}, {}}), PlatformError);
}

// Windows exit codes are unsigned 32-bit numbers, so -1 and 4294967295 are the same bits. The
// handler's line shows that the process left through its exit handlers, which TerminateProcess
// would skip.
TEST_F(ProcessWinTest, ExitProcessRunsExitHandlersAndEndsWithMinusOne) {
    const auto result = RunAndWait({Helper(), {"exit", "-1"}, folder});
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(static_cast<DWORD>(result.exitCode), 4294967295u);
    EXPECT_EQ(result.standardOutput, "exit handler ran\r\n");  // text-mode output
}

TEST_F(ProcessWinTest, ShellExecuteStartsInTheWorkingFolderWithWholeArguments) {
    // The blank in the name puts the working folder to the same test as the arguments.
    const fs::path clientFolder = folder / "client folder";
    fs::create_directories(clientFolder);
    auto arguments = kTrickyArguments;
    arguments.push_back("--exit-after-record");
    const ProcessId id = ShellExecute({Stub(), arguments, clientFolder});
    EXPECT_GT(id, 0);
    // ShellExecute returns while the stub may still be starting, so the record is read only after
    // the stub has ended.
    ASSERT_TRUE(WaitForExit(id));
    const auto record = ReadRecord(clientFolder);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_EQ(record->workingDirectory, clientFolder);
}

TEST_F(ProcessWinTest, ShellExecuteReportsAMissingProgram) {
    try {
        ShellExecute({folder / "missing-client.exe", {}, folder});
        FAIL() << "started";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), HasSubstr("missing-client.exe"));
    }
}

TEST_F(ProcessWinTest, ListProcessesFindsTheStubAndKillProcessStopsIt) {
    const ProcessId id = StartDetached({Stub(), {}, folder});
    ASSERT_TRUE(wintest::WaitUntil([&] { return ReadRecord(folder).has_value(); }));
    const auto processes = ListProcesses();
    const auto found = std::find_if(processes.begin(), processes.end(), [&](const ProcessEntry& p) { return p.id == id; });
    ASSERT_NE(found, processes.end());
    EXPECT_TRUE(text::EqualsIgnoreCase(found->executable.filename().string(), "zelvo-chat-stub.exe")) << found->executable;
    // Compares the files themselves, so another spelling of the same path passes.
    EXPECT_TRUE(fs::equivalent(found->executable, Stub()));
    EXPECT_TRUE(ProcessExists(id));

    EXPECT_TRUE(KillProcess(id));
    // Nothing waits in between: the process must be gone by the time KillProcess returns. A second
    // kill finds nothing to stop and gives false.
    EXPECT_FALSE(ProcessExists(id));
    EXPECT_FALSE(KillProcess(id));
    EXPECT_TRUE(ProcessExists(CurrentProcessId()));
    // Id 0 is the system's idle process, which counts as no process here.
    EXPECT_FALSE(ProcessExists(0));
}

}  // namespace
}  // namespace zelvo::platform
