/*
 * Loads a sample library by path and calls a function in it, then checks that a missing file and a
 * file that is no library both raise a PlatformError naming the path.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "platform/native_library.h"

namespace zelvo::platform {
namespace {

TEST(NativeLibraryTest, LoadsALibraryByItsFullPath) {
    void* library = LoadNativeLibrary(ZELVO_NATIVE_SAMPLE_PATH);
    ASSERT_NE(library, nullptr);
    auto answer = reinterpret_cast<int (*)()>(::dlsym(library, "zelvo_native_sample_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

using NativeLibraryFailureTest = zelvo::testing::ProfileTest;

TEST_F(NativeLibraryFailureTest, ThrowsForAMissingOrBrokenLibrary) {
    const auto notALibrary = profile->Temp() / "libtext.so";
    // This file exists and can be read, so the failure has to come from the loader rejecting its
    // contents, unlike the missing path.
    zelvo::testing::WriteFile(notALibrary, "just text");
    for (const auto& path : {profile->Temp() / "libmissing.so", notALibrary}) {
        SCOPED_TRACE(path);
        try {
            LoadNativeLibrary(path);
            ADD_FAILURE() << "no failure";
        } catch (const PlatformError& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(path.string()));
        }
    }
}

}  // namespace
}  // namespace zelvo::platform
