// The native window's rows and counter, driven by the run's events through the rules that the
// Qt window shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/progress_rows.h"
#include "ui/row_events.h"

namespace zelvo::ui {
namespace {

using ::testing::ElementsAre;

DownloadProgressWithNameArgs Report(const std::string& name, std::int64_t received, std::int64_t total) {
    return {name, received, total, false};
}

std::vector<std::string> Titles(const ProgressRows& rows) {
    std::vector<std::string> titles;
    for (const auto& row : rows.Rows()) titles.push_back(row.title);
    return titles;
}

TEST(ProgressRowsTest, DownloadRowStartsAtZeroThenShowsReportsAndCountsBytes) {
    ProgressRows rows;
    RowEvents events{rows};
    events.OnKindChangedStatus(UpdateStepKind::Download);
    events.OnDownloadStatus(Report("core.7z", 512, 1024));
    ASSERT_EQ(rows.Rows().size(), 1u);
    // The first report opens the row with nothing counted, whatever it says.
    EXPECT_EQ(rows.Rows()[0].progressText, "0%");
    EXPECT_EQ(rows.DownloadedBytes(), "0 B of 1 KB");
    events.OnDownloadStatus(Report("core.7z", 768, 1024));
    EXPECT_EQ(rows.Rows()[0].progressText, "75.000%");
    EXPECT_DOUBLE_EQ(rows.Rows()[0].barValue, 75);
    EXPECT_EQ(rows.DownloadedBytes(), "768 B of 1 KB");
    EXPECT_TRUE(rows.HasVisibleDownloadBytes());
    events.OnKindChangedStatus(UpdateStepKind::Verify);
    EXPECT_FALSE(rows.HasVisibleDownloadBytes());
    EXPECT_TRUE(rows.Rows().empty());
}

TEST(ProgressRowsTest, BarKeepsWithinRangeAndIgnoresValuesThatAreNoNumber) {
    struct Case {
        std::int64_t received, total;
        double bar;
        std::string text;
    } cases[] = {
        {50, 100, 50, "50.000%"},
        {300, 100, 100, "300.000%"},           // more than announced: a full bar
        {0, 0, 0, "0.000%"},                   // a restarted attempt shows 0, never NaN
        {10, -1, 0, "-1000.000%"},             // unknown length: negative text, empty bar
    };
    for (const auto& c : cases) {
        ProgressRows rows;
        RowEvents events{rows};
        events.OnDownloadStatus(Report("p", 0, 100));
        events.OnDownloadStatus(Report("p", c.received, c.total));
        EXPECT_DOUBLE_EQ(rows.Rows()[0].barValue, c.bar) << c.received << "/" << c.total;
        EXPECT_EQ(rows.Rows()[0].progressText, c.text);
    }
    ProgressRows rows;  // an unknown length counts -1 into the total
    RowEvents events{rows};
    events.OnDownloadStatus(Report("p", 0, -1));
    EXPECT_EQ(rows.TotalBytes(), -1);
}

TEST(ProgressRowsTest, IndeterminateRowsOpenOnceAndCloseByKey) {
    ProgressRows rows;
    RowEvents events{rows};
    events.OnGenericStatus({"delete-old", "Removing old version", false});
    events.OnGenericStatus({"delete-old", "Another title", false});  // no change to an open row
    events.OnUnpackStatus({"core.7z", false});
    EXPECT_THAT(Titles(rows), ElementsAre("Removing old version", "Unpacking 'core.7z' and verify..."));
    EXPECT_TRUE(rows.Rows()[0].isIntermediate);
    EXPECT_EQ(rows.Rows()[1].progressText, "...");
    EXPECT_TRUE(rows.HasIndeterminateRow());
    events.OnUnpackStatus({"core.7z", true});
    events.OnGenericStatus({"delete-old", std::nullopt, true});
    EXPECT_TRUE(rows.Rows().empty());
    EXPECT_FALSE(rows.HasIndeterminateRow());
}

TEST(ProgressRowsTest, StepKindClosesRememberedRowsAndLateReportsOpenThemAgain) {
    ProgressRows rows;
    RowEvents events{rows};
    events.OnDownloadStatus(Report("core.7z", 0, 100));
    events.OnUnpackStatus({"other.7z", false});  // unpack keys are not remembered
    events.OnKindChangedStatus(UpdateStepKind::Install);
    EXPECT_THAT(Titles(rows), ElementsAre("Unpacking 'other.7z' and verify..."));
    // A late report opens the row again and counts its total again; an unpack start of that
    // key then reuses the row, and its completion removes it.
    events.OnDownloadStatus(Report("core.7z", 100, 100));
    EXPECT_EQ(rows.TotalBytes(), 200);
    events.OnUnpackStatus({"core.7z", false});
    EXPECT_THAT(Titles(rows), ElementsAre("Unpacking 'other.7z' and verify...", "core.7z"));
    events.OnUnpackStatus({"core.7z", true});
    EXPECT_THAT(Titles(rows), ElementsAre("Unpacking 'other.7z' and verify..."));
}

}  // namespace
}  // namespace zelvo::ui
