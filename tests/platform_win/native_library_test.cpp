#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "common/errors.h"
#include "platform/native_library.h"
#include "win_test_support.h"

namespace zelvo::platform {
namespace {

TEST(NativeLibraryWinTest, FindsTheLibrarysDependencyInItsOwnFolder) {
    const auto path = wintest::ProgramFolder() / "nativelib" / "zelvo_native_sample.dll";
    auto* module = static_cast<HMODULE>(LoadNativeLibrary(path));
    ASSERT_NE(module, nullptr);
    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(module, "zelvo_native_sample_answer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

TEST(NativeLibraryWinTest, ThrowsForAMissingLibrary) {
    const auto path = wintest::ProgramFolder() / "nativelib" / "missing.dll";
    try {
        LoadNativeLibrary(path);
        FAIL() << "loaded";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("missing.dll"));
    }
}

// A system library comes from the system's folder only: a file of that name beside the program
// (or in the working folder) is never taken in its place.
TEST(NativeLibraryWinTest, SystemLibrariesComeFromTheSystemFolderOnly) {
    EXPECT_NE(FindNativeSymbol(LoadSystemLibrary("dwrite.dll"), "DWriteCreateFactory"), nullptr);
    SetCurrentDirectoryW((wintest::ProgramFolder() / "nativelib").c_str());
    try {
        LoadSystemLibrary("zelvo_native_sample.dll");
        FAIL() << "loaded a library from outside the system folder";
    } catch (const PlatformError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("zelvo_native_sample.dll"));
    }
}

}  // namespace
}  // namespace zelvo::platform
