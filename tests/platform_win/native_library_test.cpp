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

}  // namespace
}  // namespace zelvo::platform
