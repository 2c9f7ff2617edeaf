// The desktop integration under Wine when the system's PowerShell makes no shortcut: a stand-in
// in its place in the prefix (the launcher runs it by its full path) that exits 0 without the
// .lnk, or exits 1 saying why. Each start logs the failure with what the stand-in printed; a
// current start starts the client first and then tries again; after three failed starts in a
// row it tries once a day, the log saying when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using Clock = std::chrono::system_clock;
using testing::ReadFileIfAny;
using testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kDay = std::chrono::hours(24);

// A time as the launcher logs it.
std::string TimeText(long long secondsSinceEpoch) {
    const std::time_t at = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

long long Seconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

struct StandIn {
    const char* name;
    const char* exitCode;
    const char* output;    // what it prints
    const char* failure;   // how the launcher says that a shortcut was not made
};

// Named in test listings by its case, not its bytes.
void PrintTo(const StandIn& standIn, std::ostream* out) { *out << standIn.name; }

const StandIn kStandIns[] = {
    {"ExitsZeroWithoutALink", "0", "", "Failed to create shortcut: PowerShell ended without making "},
    {"ExitsOneSayingWhy", "1", "running scripts is disabled on this system",
     "Failed to create shortcut: PowerShell exited with 1 making "},
};

class WineDesktopRetryTest : public WineLauncherTest, public ::testing::WithParamInterface<StandIn> {
protected:
    void SetUp() override {
        WineLauncherTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ReplaceSystemPowerShell(ZELVO_WIN_PLANTED_PROGRAM);
    }

    // The command lines of the stand-in's runs, as it recorded them (UTF-16, ASCII here).
    std::vector<std::string> StandInRuns() const {
        std::string text;
        const std::string recorded = ReadFileIfAny(fs::path(SystemPowerShell()).concat(".ran"));
        for (std::size_t i = 0; i + 1 < recorded.size(); i += 2) text += recorded[i];
        std::vector<std::string> runs;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) runs.push_back(line);
        return runs;
    }
    // The failures in a row and the next try (seconds since the epoch) as .desktop-retry holds them.
    std::pair<int, long long> Retry() const {
        std::ifstream in(Root() / ".desktop-retry");
        std::pair<int, long long> retry{-1, -1};
        in >> retry.first >> retry.second;
        return retry;
    }
    // Runs a start to its end, the stand-in answering as the case says, and returns what it logged.
    std::string Start() {
        fs::remove(Root() / "zelvo-chat-stub.started.json");
        const std::size_t logged = LogText().size();
        EXPECT_EQ(RunLauncher({{"ZELVO_STAND_IN_EXIT_CODE", GetParam().exitCode},
                               {"ZELVO_STAND_IN_OUTPUT", GetParam().output}}),
                  0)
            << RunOutput();
        EXPECT_FALSE(WaitForClientRecord().is_null()) << "the client did not start";
        return LogText().substr(logged);
    }
    // A start that tries the shortcuts: both fail, each logged with what the stand-in printed.
    void ExpectBothShortcutsFailed(const std::string& log) {
        const auto failures = LinesWith(log, "Failed to create shortcut: ");
        EXPECT_EQ(failures.size(), 2u) << "the Start menu's and the desktop's\n" << log;
        for (const std::string& line : failures) {
            EXPECT_THAT(line, HasSubstr("[ERR]"));
            EXPECT_THAT(line, HasSubstr(GetParam().failure));
            EXPECT_THAT(line, HasSubstr(std::string("; PowerShell's output: ") + GetParam().output));
        }
    }
};

TEST_P(WineDesktopRetryTest, EachFailureIsLoggedAndRetriedAfterTheClientStartsThenOnceADay) {
    PublishClient("1.0.0");
    WriteBootstrap();
    // The install tries in its run; the next two starts after the client has started.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const long long before = Seconds(Clock::now());
        const std::string log = Start();
        const long long after = Seconds(Clock::now());
        ExpectBothShortcutsFailed(log);
        EXPECT_EQ(StandInRuns().size(), 2u * start) << "each shortcut runs the stand-in once";
        if (start > 1) {
            const auto client = log.find("[INF] No need to update, launch app...");
            ASSERT_NE(client, std::string::npos) << log;
            EXPECT_LT(client, log.find("Failed to create shortcut: ")) << "the client starts first\n" << log;
        }
        const auto [failures, next] = Retry();
        EXPECT_EQ(failures, start);
        const long long wait = start < 3 ? 0 : std::chrono::seconds(kDay).count();
        EXPECT_GE(next, before + wait);
        EXPECT_LE(next, after + wait);
        EXPECT_THAT(log, HasSubstr("[WRN] desktop integration of 1.0.0 is incomplete (a shortcut was not made) at " +
                                   std::to_string(start) + " starts in a row; the next try is at " +
                                   (start < 3 ? "the next start" : TimeText(next))));
    }
    ASSERT_FALSE(StandInRuns().empty());
    EXPECT_THAT(StandInRuns().front(), HasSubstr(" -NoProfile -EncodedCommand ")) << "a PowerShell script ran";

    // Within the day: the client starts, nothing is tried, the log says when the next try is.
    const auto [failures, next] = Retry();
    std::string log = Start();
    EXPECT_EQ(StandInRuns().size(), 6u);
    EXPECT_THAT(log, Not(HasSubstr("Failed to create shortcut")));
    EXPECT_THAT(log, HasSubstr("[INF] desktop integration failed at 3 starts in a row; the next try is at " +
                               TimeText(next)));
    EXPECT_EQ(Retry(), std::make_pair(failures, next));

    // A day later it is tried again, and waits another day.
    WriteFile(Root() / ".desktop-retry", "3 0\n");
    const long long before = Seconds(Clock::now());
    log = Start();
    ExpectBothShortcutsFailed(log);
    EXPECT_EQ(StandInRuns().size(), 8u);
    const auto [again, nextAgain] = Retry();
    EXPECT_EQ(again, 4);
    EXPECT_GE(nextAgain, before + std::chrono::seconds(kDay).count());
    EXPECT_THAT(log, HasSubstr("at 4 starts in a row; the next try is at " + TimeText(nextAgain)));
    EXPECT_FALSE(fs::exists(Root() / ".desktop-integration"));
}

INSTANTIATE_TEST_SUITE_P(StandIns, WineDesktopRetryTest, ::testing::ValuesIn(kStandIns),
                         [](const ::testing::TestParamInfo<StandIn>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::e2e
