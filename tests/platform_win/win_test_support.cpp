/*
 * Backs the Windows tests with helpers whose readers turn failure into an empty result, and with a
 * fixture folder kept unique by process id and a counter.
 */
#include "win_test_support.h"

#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/known_folders.h"
#include "platform/self_path.h"
#include "platform/win32_support.h"

namespace zelvo::wintest {
namespace fs = std::filesystem;

bool RunningUnderWine() { return platform::win32::RunningUnderWine(); }

fs::path ProgramFolder() { return platform::RunningExecutablePath().parent_path(); }

// Binary mode keeps carriage returns and program bytes as they are. A file that cannot be opened
// gives "".
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

fs::path EnvironmentPath(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(name, value, 32768);
    // Zero means unset or empty; a value too long for the buffer returns the size needed, so the
    // buffer's content is not used.
    if (length == 0 || length >= 32768) return {};
    return fs::path(std::wstring(value, length));
}


void TempFolderTest::SetUp() {
    static std::atomic<int> counter{0};
    folder = platform::TempFolder() /
             ("zelvo-win-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
    // Process ids are reused, so an earlier run may have left a folder of this name.
    fs::remove_all(folder);
    fs::create_directories(folder);
}

void TempFolderTest::TearDown() {
    std::error_code ec;
    // The overload with an error code does not throw when a file is still held open.
    fs::remove_all(folder, ec);
}

}  // namespace zelvo::wintest
