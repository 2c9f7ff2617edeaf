#include <gtest/gtest.h>

#include "platform/long_path.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;

// On POSIX there is no length limit to work around: paths pass unchanged, and what looks like a
// Windows extended-length prefix is an ordinary name.
TEST(LongPathTest, PosixPathsPassUnchanged) {
    for (const char* path : {"/home/me/.local/share/.zelvo-chat", R"(\\?\C:\x)", "relative/a", ""}) {
        EXPECT_EQ(ExtendedLengthPath(path), fs::path(path));
        EXPECT_EQ(PlainPath(path), fs::path(path));
    }
    EXPECT_EQ(NormalPath("/a/./b/../c/"), fs::path("/a/c/"));
    EXPECT_EQ(FullPath("/a/./b/../c/"), fs::path("/a/c"));
    EXPECT_EQ(FullPath("x/.."), fs::current_path());
}

}  // namespace
}  // namespace zelvo::platform
