// The two line templates, printed for fixed instants in fixed time zones.
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <string>

#include "common/errors.h"
#include "common/log.h"
#include "common/log_setup.h"
#include "tz_guard.h"

namespace zelvo::logging {
namespace {
using zelvo::testing::FixedInstant;
using zelvo::testing::TimeZoneGuard;

// Renders single log messages to exact text and compares them with the file and console line
// templates. Format hands a hand-built spdlog message straight to a formatter, so no logger or
// sink takes part. Both templates print local time, so a TimeZoneGuard must be alive whenever
// Format runs. The last tests cover WithFailure, which adds an exception's text to the message
// before formatting.
std::string Format(spdlog::formatter& formatter, spdlog::level::level_enum level, const std::string& text,
                   std::chrono::system_clock::time_point when = FixedInstant()) {
    spdlog::details::log_msg msg(when, {}, "zelvo", level, text);
    spdlog::memory_buf_t out;
    formatter.format(msg, out);
    return std::string(out.data(), out.size());
}

struct ZoneCase {
    // A POSIX zone string, whose sign is the reverse of the printed offset: "<+03>-3" lies three
    // hours east, so 10:51:41 UTC prints as 13:51:41 +03:00.
    const char* tz;
    const char* fileLine;
    const char* consoleLine;
    // GoogleTest finds this by argument-dependent lookup; without it, a failing case would be
    // shown as raw bytes.
    friend void PrintTo(const ZoneCase& c, std::ostream* os) { *os << "TZ=" << c.tz; }
};

class LineTemplates : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LineTemplates, PrintLocalTimeAndOffset) {
    TimeZoneGuard zone(GetParam().tz);
    EXPECT_EQ(Format(*FileFormatter(), spdlog::level::info, "Begin update flow."), GetParam().fileLine);
    EXPECT_EQ(Format(*ConsoleFormatter(), spdlog::level::info, "Begin update flow."), GetParam().consoleLine);
}

// The half-hour zones check the minutes of the offset. At -11:30, 10:51 UTC becomes 23:21 on the
// previous day, so the date must be local as well.
INSTANTIATE_TEST_SUITE_P(
    Zones, LineTemplates,
    ::testing::Values(
        ZoneCase{"<+03>-3", "2025-05-09 13:51:41.123 +03:00 [INF] Begin update flow.\r\n",
                 "[13:51:41 INF] Begin update flow.\r\n"},
        ZoneCase{"UTC0", "2025-05-09 10:51:41.123 +00:00 [INF] Begin update flow.\r\n",
                 "[10:51:41 INF] Begin update flow.\r\n"},
        ZoneCase{"<+0530>-5:30", "2025-05-09 16:21:41.123 +05:30 [INF] Begin update flow.\r\n",
                 "[16:21:41 INF] Begin update flow.\r\n"},
        // West of UTC the local date is still the day before for early UTC hours.
        ZoneCase{"<-1130>11:30", "2025-05-08 23:21:41.123 -11:30 [INF] Begin update flow.\r\n",
                 "[23:21:41 INF] Begin update flow.\r\n"}));

// Plain tests register under LineTemplates, the parameterised ones under Zones/LineTemplates, so a
// filter on "LineTemplates.*" misses the zone cases.
TEST(LineTemplates, NameEveryLevelWithThreeLetters) {
    TimeZoneGuard zone("UTC0");
    const std::pair<spdlog::level::level_enum, const char*> levels[] = {
        {spdlog::level::trace, "VRB"}, {spdlog::level::debug, "DBG"}, {spdlog::level::info, "INF"},
        {spdlog::level::warn, "WRN"},  {spdlog::level::err, "ERR"},   {spdlog::level::critical, "FTL"}};
    for (auto [level, name] : levels) {
        EXPECT_EQ(Format(*FileFormatter(), level, "m"), std::string("2025-05-09 10:51:41.123 +00:00 [") + name + "] m\r\n");
        EXPECT_EQ(Format(*ConsoleFormatter(), level, "m"), std::string("[10:51:41 ") + name + "] m\r\n");
    }
}

TEST(LineTemplates, MillisecondsArePaddedToThreeDigits) {
    TimeZoneGuard zone("UTC0");
    // The fixed instant ends in .123, and 123 - 116 leaves 7, which must print as 007.
    EXPECT_EQ(Format(*FileFormatter(), spdlog::level::info, "m", FixedInstant(std::chrono::milliseconds(-116))),
              "2025-05-09 10:51:41.007 +00:00 [INF] m\r\n");
}

TEST(LineTemplates, PutAttachedFailureUnderTheMessageWithCrlfLineBreaks) {
    TimeZoneGuard zone("UTC0");
    std::exception_ptr failure;
    try {
        try {
            throw IoError("disk full");
        } catch (...) {
            // Must be thrown inside the handler, where the IoError is still current and can be
            // attached as the cause.
            ThrowNested<NotSupportedError>("Please close zelvo before update");
        }
    } catch (...) {
        // The pointer keeps the exception and its nested cause alive after the handler ends.
        failure = std::current_exception();
    }
    const std::string line = Format(*FileFormatter(), spdlog::level::err, WithFailure("failed update", failure));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves room for further text.
    EXPECT_EQ(line.rfind("2025-05-09 10:51:41.123 +00:00 [ERR] failed update\r\n"
                         "zelvo::NotSupportedError: Please close zelvo before update\r\n"
                         " ---> zelvo::IoError: disk full\r\n",
                         0),
              0u)
        << line;
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // Covers the whole text, including anything after the prefix checked above.
    for (std::size_t i = line.find('\n'); i != std::string::npos; i = line.find('\n', i + 1))
        ASSERT_EQ(line[i - 1], '\r') << "bare line feed at " << i << " in\n" << line;
}

TEST(LineTemplates, MessageWithoutFailureIsUnchanged) {
    // A null failure adds nothing, not even a line break.
    EXPECT_EQ(WithFailure("failed update", nullptr), "failed update");
}

}  // namespace
}  // namespace zelvo::logging
