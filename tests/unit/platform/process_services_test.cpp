// The process-wide services without a process of their own: exit, the message box without a
// display, and the running executable's path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/message_box.h"
#include "platform/process_exit.h"
#include "platform/self_path.h"

namespace zelvo::platform {
namespace {

void SayGoodbye() { std::fputs("exit handler ran\n", stderr); }

TEST(ProcessExitDeathTest, RunsExitHandlersAndEndsWithTheLowByteOfTheCode) {
    EXPECT_EXIT(
        {
            std::atexit(SayGoodbye);
            ExitProcess(-1);
        },
        ::testing::ExitedWithCode(255), "exit handler ran");
    EXPECT_EXIT(ExitProcess(0), ::testing::ExitedWithCode(0), "");
}

TEST(MessageBoxTest, WithoutADisplayTheTextGoesToStandardError) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ShowMessageBox("it failed\nline two", "Zelvo Installer Crashed", kMbIconError), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Zelvo Installer Crashed\nit failed\nline two\n");
}

TEST(RunningExecutablePathTest, NamesThisTestProgram) {
    const auto path = RunningExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "platform_unit_tests");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
}  // namespace zelvo::platform
