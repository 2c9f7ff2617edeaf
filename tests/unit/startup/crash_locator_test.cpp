// The crash box: the failure's full text under the fixed caption, then the program's exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/windows_crash_locator.h"

namespace zelvo::startup {
namespace {

TEST(WindowsCrashLocator, ShowsTheErrorBoxThenAnswersMinusOne) {
    const std::string text = "zelvo::IoError: disk full\n ---> std::runtime_error: inner";
    // 1: the user pressed OK; 0: no box could be shown. The program ends the same way.
    for (int boxResult : {1, 0}) {
        std::vector<std::string> shown;
        const int exitCode = WindowsCrashLocator::PerformCrash(
            text, [&](const std::string& t, const std::string& caption, std::uint32_t type) {
                shown.push_back(caption + "|" + std::to_string(type) + "|" + t);
                return boxResult;
            });
        EXPECT_EQ(exitCode, -1) << boxResult;
        EXPECT_EQ(shown, std::vector<std::string>{"Zelvo Installer Crashed|16|" + text}) << boxResult;
    }
}

}  // namespace
}  // namespace zelvo::startup
