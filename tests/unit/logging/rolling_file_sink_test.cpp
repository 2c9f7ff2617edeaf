// The rolling log file: names, day and size rolling, appending, retention.
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/log_setup.h"
#include "common/rolling_file_sink.h"
#include "fixtures/temp_profile.h"
#include "tz_guard.h"

namespace zelvo::logging {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

// A line of the file template is 37 characters of prefix, the message and CRLF.
constexpr std::size_t kLinePrefix = 37;

// Gives each test its own log folder, a clock it can move and a fixed local zone. MakeLogger()
// wires the folder and clock into a sink, and Files() and Lines() then read the results back from
// disk rather than from the sink.
class RollingFileSinkTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // Files() iterates this folder, and directory_iterator throws if it doesn't exist.
        folder = profile->Root() / "logs";
        fs::create_directories(folder);
    }

    // Local (+03:00) 2025-05-09 13:51:41 unless the test moves the clock.
    std::shared_ptr<spdlog::logger> MakeLogger(std::uint64_t maxBytes = kMaxFileBytes) {
        FileSinkOptions options;
        options.folder = folder;
        options.maxBytes = maxBytes;
        // Reads the member at each call, so a test may change `now` after the logger is built and
        // the sink sees the new time. It captures `this`, so the sink must not ask for the time
        // once the fixture is gone.
        options.now = [this] { return now; };
        sink = MakeRollingFileSink(options);
        return std::make_shared<spdlog::logger>("zelvo", sink);
    }

    // Sorted because directory_iterator gives no fixed order. Names sort by day and then sequence:
    // '.' comes before '_', so the day's plain file precedes its _001.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Counts line feeds, so a last line without its CRLF would not be counted.
    std::size_t Lines(const std::string& file) const {
        auto content = ReadFile(folder / file);
        return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    }

    // POSIX zone strings count hours west of Greenwich, so -3 means three hours ahead of UTC:
    // 10:51:41 UTC becomes 13:51:41 local. Declared first, so the zone is set before the other
    // members of this class exist and restored after they are gone.
    zelvo::testing::TimeZoneGuard zone{"<+03>-3"};
    fs::path folder;
    std::chrono::system_clock::time_point now = zelvo::testing::FixedInstant();
    std::shared_ptr<spdlog::sinks::sink> sink;
};

TEST_F(RollingFileSinkTest, StartsTheDaysFileAtOnceAndWritesEveryEventThrough) {
    auto log = MakeLogger();
    // No event has been logged yet, so creating the sink must already have made the file.
    EXPECT_EQ(Files(), std::vector<std::string>{"zelvo.installer20250509.log"});
    log->info("first, Привет");
    // No flush: the line is in the file as soon as the call returns.
    auto content = ReadFile(folder / "zelvo.installer20250509.log");
    // Only the tail is compared; the earlier part of the 37-character prefix is left unchecked.
    EXPECT_TRUE(content.ends_with(" [INF] first, Привет\r\n")) << content;
    EXPECT_NE(content.substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
}

TEST_F(RollingFileSinkTest, RollsWithinTheDayOnceTheFileHasReachedTheLimit) {
    // Each line is exactly 50 bytes; the limit is two lines.
    auto log = MakeLogger(100);
    // 50 - 37 - 2 leaves 11 characters of message, the 2 being CRLF.
    const std::string message(50 - kLinePrefix - 2, 'x');
    for (int i = 0; i < 5; ++i) log->info(message);
    EXPECT_EQ(Files(), (std::vector<std::string>{"zelvo.installer20250509.log", "zelvo.installer20250509_001.log",
                                                 "zelvo.installer20250509_002.log"}));
    // The size is checked before a write: after two lines the file holds 100 bytes, which reaches
    // the limit, so the third line opens _001 and the fifth opens _002.
    EXPECT_EQ(Lines("zelvo.installer20250509.log"), 2u);
    EXPECT_EQ(Lines("zelvo.installer20250509_001.log"), 2u);
    EXPECT_EQ(Lines("zelvo.installer20250509_002.log"), 1u);
}

// Uses the default limit. A line is never split, so a file may end up past the limit by part of
// its last line.
TEST_F(RollingFileSinkTest, RollsAtTenMebibytes) {
    auto log = MakeLogger();
    const std::string mebibyte(1 << 20, 'm');
    for (int i = 0; i < 11; ++i) log->info(mebibyte);
    // 37 + 1,048,576 + 2 = 1,048,615 bytes. Nine lines make 9,437,535 and ten make 10,486,150,
    // which is 390 bytes over the limit.
    const auto line = kLinePrefix + mebibyte.size() + 2;
    // Nine lines stay under 10,485,760 bytes, the tenth reaches it, the eleventh starts _001.
    EXPECT_EQ(fs::file_size(folder / "zelvo.installer20250509.log"), 10 * line);
    EXPECT_EQ(fs::file_size(folder / "zelvo.installer20250509_001.log"), line);
}

TEST_F(RollingFileSinkTest, StartsANewFileWhenTheLocalDayChanges) {
    auto log = MakeLogger();
    // The sink already has the file of the 9th open when the clock moves, so the change of day has
    // to be noticed while logging an event, not at creation.
    now = zelvo::testing::FixedInstant(10h + 8min);  // 23:59:41 local
    log->info("late");
    now += 20s;  // 00:00:01 local on the 10th, still the 9th in UTC
    log->info("early");
    EXPECT_EQ(Files(), (std::vector<std::string>{"zelvo.installer20250509.log", "zelvo.installer20250510.log"}));
    EXPECT_EQ(Lines("zelvo.installer20250509.log"), 1u);
    EXPECT_EQ(Lines("zelvo.installer20250510.log"), 1u);
}

// One starting state of the folder and the file that the next event must land in. expectedFile
// need not be among the existing ones; then a new file is expected.
struct AppendCase {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> existing;  // file, size
    std::string expectedFile;
    // Without this, GoogleTest would print the parameter as raw bytes in its messages.
    friend void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }
};

class RollingFileSinkAppend : public RollingFileSinkTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(RollingFileSinkAppend, ContinuesTheNewestFileOfTheDay) {
    // The filler has no line break, so the new line must follow directly after the old bytes.
    for (auto& [file, size] : GetParam().existing) WriteFile(folder / file, std::string(size, 'o'));
    // With this limit a file of 10 bytes still has room and one of 1000 bytes is full.
    auto log = MakeLogger(1000);
    log->info("appended");
    const auto before = std::find_if(GetParam().existing.begin(), GetParam().existing.end(),
                                     [&](auto& e) { return e.first == GetParam().expectedFile; });
    // Stays empty when the expected file did not exist before; the checks below then require it to
    // hold the new line alone.
    const std::string old = before == GetParam().existing.end() ? "" : std::string(before->second, 'o');
    auto content = ReadFile(folder / GetParam().expectedFile);
    EXPECT_EQ(content.substr(0, old.size()), old);
    EXPECT_TRUE(content.ends_with(" [INF] appended\r\n")) << content;
    // The 10 is "appended" (8) plus CRLF (2). For SameDay that gives 10 + 37 + 10 = 57 bytes.
    EXPECT_EQ(content.size(), old.size() + kLinePrefix + 10);
}

// The day outranks the sequence: in HighestSequence, _007 of the 8th loses to _002 of the 9th. In
// NewestAlreadyFull numbering goes on from the highest sequence to _003, and the gaps below it are
// not filled. The names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RollingFileSinkAppend,
    ::testing::Values(
        AppendCase{"SameDay", {{"zelvo.installer20250509.log", 10}}, "zelvo.installer20250509.log"},
        AppendCase{"HighestSequence",
                   {{"zelvo.installer20250509.log", 1000}, {"zelvo.installer20250509_001.log", 1000},
                    {"zelvo.installer20250509_002.log", 10}, {"zelvo.installer20250508_007.log", 10}},
                   "zelvo.installer20250509_002.log"},
        AppendCase{"NewestAlreadyFull", {{"zelvo.installer20250509_002.log", 1000}}, "zelvo.installer20250509_003.log"},
        AppendCase{"OtherDayOnly", {{"zelvo.installer20250508.log", 10}}, "zelvo.installer20250509.log"}),
    [](const auto& info) { return info.param.name; });

// Six files plus the one started today make seven, so the two oldest go: 0501 and the plain 0502.
// 0502_001 stays because a sequence number is newer than the plain file of the same day.
TEST_F(RollingFileSinkTest, KeepsTheFiveNewestOfOurFilesWhenStartingOne) {
    const std::vector<std::string> ours = {"zelvo.installer20250501.log", "zelvo.installer20250502.log",
                                           "zelvo.installer20250502_001.log", "zelvo.installer20250503.log",
                                           "zelvo.installer20250505_010.log", "zelvo.installer20250508.log"};
    // Near misses of the name pattern: no date, a two-digit sequence, another base name. They are
    // neither deleted nor counted among the five.
    const std::vector<std::string> foreign = {"notes.txt", "zelvo.installer.log", "zelvo.installer20250401_01.log",
                                              "other20250401.log"};
    for (auto& f : ours) WriteFile(folder / f, "x");
    for (auto& f : foreign) WriteFile(folder / f, "x");
    // No event is logged, so starting the file is enough to trigger the clean-up.
    MakeLogger();
    std::vector<std::string> expected = {"zelvo.installer20250502_001.log", "zelvo.installer20250503.log",
                                         "zelvo.installer20250505_010.log", "zelvo.installer20250508.log",
                                         "zelvo.installer20250509.log"};
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(), expected);
}

// An empty file is below the limit of 1, so the first event goes into the plain file and each
// later one rolls. Seven events reach _006, and the plain file and _001 are removed on the way.
TEST_F(RollingFileSinkTest, ASixthFileFromRollingLeavesOnlyTheFiveNewest) {
    auto log = MakeLogger(1);  // every event fills its file
    for (int i = 0; i < 7; ++i) log->info("e");
    EXPECT_EQ(Files(), (std::vector<std::string>{"zelvo.installer20250509_002.log", "zelvo.installer20250509_003.log",
                                                 "zelvo.installer20250509_004.log", "zelvo.installer20250509_005.log",
                                                 "zelvo.installer20250509_006.log"}));
}

TEST_F(RollingFileSinkTest, FailsWhenTheFileCannotBeOpened) {
    // A folder blocks the open even when the test runs as root, which missing write permission
    // would not.
    fs::create_directories(folder / "zelvo.installer20250509.log");  // a folder in the way
    EXPECT_THROW(MakeLogger(), IoError);
}

// A sequence of 0 stands for the plain name without a suffix. The date needs eight digits, the
// sequence at least three, and case matters, so a file that differs in any of these is not taken
// as ours.
TEST(LogFileName, ParsesOnlyOurNames) {
    const std::pair<const char*, std::optional<LogFileName>> cases[] = {
        {"zelvo.installer20250509.log", LogFileName{"20250509", 0}},
        {"zelvo.installer20250509_001.log", LogFileName{"20250509", 1}},
        {"zelvo.installer20250509_1000.log", LogFileName{"20250509", 1000}},
        {"zelvo.installer.log", std::nullopt},
        {"zelvo.installer2025050.log", std::nullopt},
        {"zelvo.installer20250509_01.log", std::nullopt},
        {"zelvo.installer20250509_abc.log", std::nullopt},
        {"zelvo.installer20250509-001.log", std::nullopt},
        {"zelvo.installer20250509.log.bak", std::nullopt},
        {"Zelvo.Installer20250509.log", std::nullopt},
    };
    for (auto& [name, expected] : cases) EXPECT_EQ(LogFileName::Parse(name, kBaseName), expected) << name;
    EXPECT_EQ((LogFileName{"20250509", 0}).Render(kBaseName), "zelvo.installer20250509.log");
    // The sequence is padded to three digits, the shortest form that Parse() accepts back.
    EXPECT_EQ((LogFileName{"20250509", 12}).Render(kBaseName), "zelvo.installer20250509_012.log");
}

}  // namespace
}  // namespace zelvo::logging
