#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>

#include "common/errors.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"
#include "win_test_support.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(LongPathWinTest, ExtendedLengthFormOfAbsolutePaths) {
    struct Case {
        const wchar_t* path;
        const wchar_t* extended;
    };
    const Case cases[] = {
        {LR"(C:\Users\me\AppData)", LR"(\\?\C:\Users\me\AppData)"},
        {LR"(c:/Users/./me/x/../AppData)", LR"(\\?\c:\Users\me\AppData)"},
        {LR"(C:\a\\b\)", LR"(\\?\C:\a\b\)"},                    // a trailing separator stays
        {LR"(C:\..\a)", LR"(\\?\C:\a)"},                        // ".." never climbs past the root
        {LR"(C:\)", LR"(\\?\C:\)"},
        {LR"(\\server\share\a\..\b)", LR"(\\?\UNC\server\share\b)"},
        {LR"(//server/share/x)", LR"(\\?\UNC\server\share\x)"},
        {LR"(\\?\C:\a\.\b\..\c)", LR"(\\?\C:\a\c)"},            // already extended: normalised, kept
        {LR"(\\?\UNC\server\share\x)", LR"(\\?\UNC\server\share\x)"},
        {LR"(\\?\unc\server\share\x)", LR"(\\?\UNC\server\share\x)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtendedLengthPath(c.path).native(), c.extended) << fs::path(c.path);
        EXPECT_EQ(NormalPath(c.path).native(), c.extended) << fs::path(c.path);
    }
    for (const wchar_t* relative : {L"a\\b", L"\\a\\b", L"C:a", L"", L"\\\\server"}) {
        EXPECT_THROW(ExtendedLengthPath(relative), InvalidDataError) << fs::path(relative);
    }
    EXPECT_EQ(NormalPath(L"a/./b/../c").native(), L"a\\c");  // relative paths stay relative
}

TEST(LongPathWinTest, PlainFormAndFullPath) {
    EXPECT_EQ(PlainPath(LR"(\\?\C:\a\b)").native(), LR"(C:\a\b)");
    EXPECT_EQ(PlainPath(LR"(\\?\UNC\server\share\x)").native(), LR"(\\server\share\x)");
    EXPECT_EQ(PlainPath(LR"(C:\a)").native(), LR"(C:\a)");
    EXPECT_EQ(PlainPath(L"").native(), L"");

    const fs::path cwd = fs::current_path();
    EXPECT_EQ(FullPath(L"sub\\").native(), ExtendedLengthPath(cwd / "sub").native());
    EXPECT_EQ(FullPath(LR"(C:\a\b\)").native(), LR"(\\?\C:\a\b)");  // no trailing separator
    EXPECT_EQ(FullPath(LR"(C:\)").native(), LR"(\\?\C:\)");
}

class FileTreeWinTest : public wintest::TempFolderTest {};

// Past 260 characters libstdc++'s own iterators stop early or fail; the tree walk and removal
// must see and take every file.
TEST_F(FileTreeWinTest, WalksAndRemovesTreesPastTheClassicLimit) {
    const fs::path root = ExtendedLengthPath(folder) / "tree";
    fs::path deep = root;
    for (int i = 0; i < 12; ++i) deep /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
    ASSERT_GT(deep.native().size(), 500u);
    fs::create_directories(deep);
    std::map<std::wstring, std::uintmax_t> expected;
    for (const auto& [file, bytes] : {std::pair{root / "top.bin", 10}, {deep.parent_path() / "mid.bin", 1000},
                                      {deep / "bottom.bin", 4097}}) {
        std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
        expected[file.native()] = bytes;
    }
    fs::create_directories(root / "empty");

    std::map<std::wstring, std::uintmax_t> seen;
    ForEachFileInTree(root, [&](const TreeFile& f) {
        EXPECT_FALSE(f.link);
        seen[f.path.native()] = f.size;
    });
    EXPECT_EQ(seen, expected);
    // The plain form of a short root reaches the same files.
    std::size_t count = 0;
    ForEachFileInTree(PlainPath(root), [&](const TreeFile&) { ++count; });
    EXPECT_EQ(count, 3u);

    RemoveTree(root);
    EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NO_THROW(RemoveTree(root));  // a missing tree is nothing to do
    ForEachFileInTree(root, [](const TreeFile&) { ADD_FAILURE(); });
}

// A file held open without delete sharing (a scanner, a running client) is in use: the removal
// says so, naming the plain path, and succeeds once the holder has gone.
TEST_F(FileTreeWinTest, AHeldFileIsInUseAndNamedByItsPlainPath) {
    const fs::path root = ExtendedLengthPath(folder) / "held";
    fs::create_directories(root);
    const fs::path file = root / "open.bin";
    HANDLE held = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        RemoveTree(root);
        ADD_FAILURE() << "a file held open without sharing was removed";
    } catch (const FileInUseError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("cannot remove " + PlainPath(file).string()));
        EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("\\\\?\\")));
    }
    CloseHandle(held);
    RemoveTree(root);
    EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Read-only files and folders (FILE_ATTRIBUTE_READONLY) go like any other.
TEST_F(FileTreeWinTest, ReadOnlyFilesAndFoldersAreRemoved) {
    const fs::path root = ExtendedLengthPath(folder) / "read-only";
    fs::create_directories(root / "bin");
    for (const fs::path& file : {root / "bin" / "client.dll", root / "top.txt"}) {
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(SetFileAttributesW((root / "bin").c_str(), FILE_ATTRIBUTE_READONLY));
    RemoveTree(root);
    EXPECT_EQ(GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace zelvo::platform
