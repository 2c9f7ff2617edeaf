// File operations report the system's own reason for a failure: a file that another process
// holds open reads as a sharing violation, never as the C runtime's "Input/output error".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "common/system_error.h"
#include "platform/file_operations.h"
#include "platform/win32_support.h"
#include "win_test_support.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::Not;
using ::testing::HasSubstr;

// Checks the file operations through the std::error_code they fill in, comparing its value with
// Windows error numbers. One test keeps a file open through Hold and runs each operation against
// it; the other walks through replacing, copying, creating and removing with nothing held. Write
// prepares the files and closes them before any operation starts.
class FileOperationsWinTest : public wintest::TempFolderTest {
protected:
    // Opened the way a scanner or a running program holds a file: others may read it, nobody
    // may write, rename or delete it while it is open.
    win32::Handle Hold(const fs::path& file) {
        // The file stays held only while the returned handle lives, so a caller must keep it in a
        // variable for as long as the conflict is needed.
        win32::Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(handle) << win32::ErrorText(GetLastError());
        return handle;
    }
    // The temporary stream closes at the end of the statement, so it can't cause a sharing
    // violation of its own.
    void Write(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }
};

TEST_F(FileOperationsWinTest, AHeldFileFailsWithTheSystemsSharingViolation) {
    const fs::path held = folder / "ZelvoChat.exe";
    const fs::path other = folder / "ZelvoChat.exe.new";
    Write(held, "old");
    Write(other, "new");
    const win32::Handle handle = Hold(held);

    struct Case {
        const char* operation;
        std::function<std::error_code()> run;
    };
    // In the copy case the held file is the target: Hold shares reading, so copying from it would
    // not conflict.
    const Case cases[] = {
        {"rename from", [&] { std::error_code ec; RenameFile(held, folder / "aside", ec); return ec; }},
        {"remove", [&] { std::error_code ec; RemoveFile(held, ec); return ec; }},
        {"copy over", [&] { std::error_code ec; CopyFileTo(other, held, true, ec); return ec; }},
        {"C runtime open", [&] {
             // Cleared so that a value left by an earlier call can't pass for this failure. The
             // stream itself tells only that opening failed; CrtFileError supplies the system's
             // code.
             errno = 0;
             std::ofstream out(held, std::ios::binary | std::ios::trunc);
             return out ? std::error_code() : CrtFileError(errno);
         }},
    };
    const std::string sharingViolation = win32::ErrorText(ERROR_SHARING_VIOLATION);
    for (const auto& c : cases) {
        const std::error_code ec = c.run();
        // Stops at the first operation that succeeds, since it may have moved, removed or changed
        // the file the later cases rely on.
        ASSERT_TRUE(ec) << c.operation;
        EXPECT_EQ(ec.value(), ERROR_SHARING_VIOLATION) << c.operation << ": " << ec.message();
        EXPECT_EQ(ec.message(), sharingViolation) << c.operation;
    }
    EXPECT_THAT(sharingViolation, EndsWith("(error 32)"));
    EXPECT_THAT(sharingViolation, Not(HasSubstr("Input/output error")));
    EXPECT_EQ(wintest::ReadText(held), "old");
}

TEST_F(FileOperationsWinTest, RenameReplacesRemoveAndFoldersTellWhatIsThere) {
    const fs::path file = folder / "a.txt";
    Write(file, "one");
    Write(folder / "b.txt", "two");
    std::error_code ec;
    RenameFile(folder / "b.txt", file, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(wintest::ReadText(file), "two");

    CopyFileTo(file, folder / "c.txt", false, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The first copy created c.txt, so with overwriting off the same call must now fail.
    CopyFileTo(file, folder / "c.txt", false, ec);
    EXPECT_EQ(ec.value(), ERROR_FILE_EXISTS) << ec.message();

    CreateFolders(folder / "x" / "y" / "z", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_directory(folder / "x" / "y" / "z"));
    CreateFolders(folder / "x" / "y", ec);  // there already
    EXPECT_FALSE(ec) << ec.message();
    CreateFolders(file / "sub", ec);  // under a file
    EXPECT_EQ(ec.value(), ERROR_ALREADY_EXISTS) << ec.message();

    EXPECT_TRUE(RemoveFile(file, ec));
    EXPECT_FALSE(RemoveFile(file, ec));  // gone: no error
    // The failed CreateFolders call had left ERROR_ALREADY_EXISTS in ec, so an empty code here
    // also shows that success clears it. The false result alone means nothing was there to remove.
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(RemoveFile(folder / "x" / "y" / "z", ec));
    // Only z was removed, so x still contains y.
    EXPECT_FALSE(RemoveFile(folder / "x", ec));  // not empty
    EXPECT_EQ(ec.value(), ERROR_DIR_NOT_EMPTY) << ec.message();
}

}  // namespace
}  // namespace zelvo::platform
