/*
 * Checks what the platform layer says about this machine and user against a second source:
 * environment variables, the Windows API, or a pipe the test opens itself. Expected values are
 * mostly worked out at run time, because profile folder, locale and temporary folder differ
 * between machines. The tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/known_folders.h"
#include "platform/locale_region.h"
#include "platform/named_pipes.h"
#include "platform/self_path.h"
#include "win_test_support.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;
using wintest::EnvironmentPath;

TEST(KnownFoldersWinTest, AreTheShellsFoldersOfTheUser) {
    const fs::path profile = EnvironmentPath(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    EXPECT_EQ(RoamingAppData(), EnvironmentPath(L"APPDATA"));
    EXPECT_EQ(GetFolderPath(SpecialFolder::ApplicationData), RoamingAppData());
    EXPECT_EQ(GetFolderPath(SpecialFolder::Desktop), profile / "Desktop");
    const fs::path startMenu = GetFolderPath(SpecialFolder::StartMenu);
    EXPECT_EQ(startMenu.filename(), "Start Menu");
    // The Start Menu lies in Microsoft\Windows below the roaming folder, so two steps up lead to
    // Microsoft.
    EXPECT_EQ(startMenu.parent_path().parent_path(), RoamingAppData() / "Microsoft");
    for (const auto& folder : {RoamingAppData(), startMenu}) {
        EXPECT_TRUE(folder.is_absolute()) << folder;
    }
}

TEST(KnownFoldersWinTest, TempFolderIsTheUsersTempWithoutClosingSeparator) {
    const fs::path temp = TempFolder();
    // TMP wins over TEMP, the order in which Windows itself looks for the temporary folder.
    EXPECT_EQ(temp, EnvironmentPath(L"TMP").empty() ? EnvironmentPath(L"TEMP") : EnvironmentPath(L"TMP"));
    // GetTempPath ends its result with a backslash. A path with that ending compares unequal to
    // the same path without it.
    EXPECT_NE(temp.native().back(), L'\\');
    EXPECT_TRUE(fs::is_directory(temp));
}

TEST(LocaleRegionWinTest, IsTheCountryOfTheUsersLocale) {
    wchar_t locale[LOCALE_NAME_MAX_LENGTH];
    ASSERT_GT(GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH), 0);
    // "en-US" -> "US"; a neutral locale name ("en") has a country of its own in the system data.
    const std::string region = UserRegionCode();
    EXPECT_EQ(region.size(), 2u) << region;
    const std::wstring name(locale);
    // Takes only names of the plain form: "de-DE" has five characters with the hyphen at index 2,
    // and the text from index 3 is "DE". For a longer name such as "zh-Hans-CN" only the length of
    // the code is checked.
    if (name.size() == 5 && name[2] == L'-') {
        EXPECT_EQ(region, std::string(name.begin() + 3, name.end()));
    }
}

TEST(PathCompareKeyWinTest, LetterCaseAsideAsTheFileSystem) {
    // The Cyrillic name shows that case folding reaches beyond ASCII.
    EXPECT_EQ(PathCompareKey(L"C:\\Zelvo\\Bin\\Ядро.DLL"), PathCompareKey(L"c:\\zelvo\\bin\\ядро.dll"));
    EXPECT_NE(PathCompareKey(L"C:\\Zelvo\\bin\\a.dll"), PathCompareKey(L"C:\\Zelvo\\bin\\b.dll"));
}

TEST(RunningExecutablePathWinTest, NamesThisTestProgram) {
    const fs::path path = RunningExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "platform_win_unit_tests.exe");
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(NamedPipesWinTest, ListsAnOpenPipeUnderItsFullName) {
    if (wintest::RunningUnderWine()) GTEST_SKIP() << "Wine cannot list \\\\.\\pipe\\";
    const std::wstring name = L"Zelvo-Pipe-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    // A pipe leaves the system's list when its last handle is closed, so the listing must come
    // before CloseHandle.
    const auto pipes = ListNamedPipes();
    CloseHandle(pipe);
    const std::string full = "\\\\.\\pipe\\Zelvo-Pipe-test-" + std::to_string(GetCurrentProcessId());
    EXPECT_THAT(pipes, ::testing::Contains(full));
    // The names keep the letter case they were created with; a lower-cased copy must not appear.
    EXPECT_THAT(pipes, ::testing::Not(::testing::Contains(::testing::HasSubstr("zelvo-pipe-test-"))));
}

}  // namespace
}  // namespace zelvo::platform
