// The crash box: the failure's full text under the fixed caption, then the program's exit code.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/log_setup.h"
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

// Support reads the log, not the screen: the box's text is there, at error level, before the
// box, whatever flow failed (the launch decision logs nothing else about it).
TEST(WindowsCrashLocator, WritesTheBoxTextToTheLogBeforeTheBox) {
    const auto previous = LogPtr();
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
    sink->set_formatter(logging::ConsoleFormatter());
    SetLog(std::make_shared<spdlog::logger>("test", sink));
    std::string logAtTheBox;
    WindowsCrashLocator::PerformCrash("zelvo::HttpError: GET https://h/manifest.json failed: refused\n   at Fetch",
                                      [&](const std::string&, const std::string&, std::uint32_t) {
                                          logAtTheBox = out.str();
                                          return 1;
                                      });
    SetLog(previous);
    ASSERT_GE(logAtTheBox.size(), 11u);
    EXPECT_EQ(logAtTheBox.substr(10),
              "ERR] Zelvo Installer Crashed\r\n"
              "zelvo::HttpError: GET https://h/manifest.json failed: refused\r\n   at Fetch\r\n");
}

}  // namespace
}  // namespace zelvo::startup
