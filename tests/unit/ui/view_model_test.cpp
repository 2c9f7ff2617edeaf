/*
 * Drives the view model and its rows directly, with no window, and checks both the stored values
 * and the change signals. Reports go in through UpdateProgress and CreateIntermediate, and
 * CompleteD takes a row out again. The first report for a key opens its row and adds its total;
 * later reports change that row and refresh the counter text. Signal spies are attached before the
 * calls they count, since a spy sees nothing emitted earlier.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdint>

#include "qt_test_support.h"
#include "ui/download_item.h"
#include "ui/installation_view_model.h"

namespace zelvo {
namespace {

using testing::QtTestApp;

DownloadProgressWithNameArgs Report(const char* name, std::int64_t received, std::int64_t total) {
    return {name, received, total, false};
}

class ViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { QtTestApp(); }
};

TEST_F(ViewModelTest, RowNotifiesTitleAlwaysAndIgnoresEmptyProgressText) {
    DownloadItem item("core.7z");
    QSignalSpy title(&item, &DownloadItem::TitleChanged);
    QSignalSpy text(&item, &DownloadItem::ProgressTextChanged);
    QSignalSpy progress(&item, &DownloadItem::ProgressChanged);
    QSignalSpy mode(&item, &DownloadItem::IsIntermediateChanged);
    QSignalSpy bytes(&item, &DownloadItem::CurrentDownloadedBytesChanged);

    item.SetTitle("a");
    item.SetTitle("a");  // equal titles notify too
    EXPECT_EQ(title.count(), 2);

    item.SetProgressText("1%");
    item.SetProgressText("");  // ignored: the row keeps its text
    EXPECT_EQ(item.ProgressText(), "1%");
    EXPECT_EQ(text.count(), 1);

    item.SetProgress(0);  // unchanged values stay quiet
    item.SetIsIntermediate(false);
    item.SetCurrentDownloadedBytes(0);
    // Counts cannot be negative, so a sum of 0 proves that each of the three signals stayed quiet.
    EXPECT_EQ(progress.count() + mode.count() + bytes.count(), 0);
    item.SetProgress(std::nan(""));
    // A plain != would call NaN changed on every call and notify each time; here only the step
    // from 0 to NaN counts.
    item.SetProgress(std::nan(""));  // NaN equals NaN here
    item.SetIsIntermediate(true);
    item.SetCurrentDownloadedBytes(10);
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(bytes.count(), 1);
}

TEST_F(ViewModelTest, FirstReportCreatesRowSecondUpdatesItAndTheCounter) {
    InstallationViewModel vm;
    QSignalSpy counter(&vm, &InstallationViewModel::DownloadedBytesChanged);
    QSignalSpy total(&vm, &InstallationViewModel::TotalBytesChanged);

    vm.UpdateProgress("core.7z", "core.7z", 25, Report("core.7z", 512, 2048));
    ASSERT_EQ(vm.Rows().Count(), 1);
    // The pointer is used again after the second report, which relies on the row being updated in
    // place and not replaced.
    const DownloadItem* row = vm.Rows().At(0);
    // The first report shows nothing received, whatever it says.
    EXPECT_EQ(row->ProgressText(), "0%");
    EXPECT_EQ(row->CurrentDownloadedBytes(), 0);
    EXPECT_EQ(row->Progress(), 25);
    EXPECT_FALSE(row->IsIntermediate());
    EXPECT_EQ(vm.TotalBytes(), 2048);
    EXPECT_EQ(total.count(), 1);
    EXPECT_EQ(counter.count(), 0);  // creating a row does not refresh the counter

    // The percentage is handed in beside the report and shown with three decimals, unlike the
    // fixed "0%" of a new row.
    vm.UpdateProgress("core.7z", "core.7z", 50, Report("core.7z", 1024, 2048));
    EXPECT_EQ(vm.Rows().Count(), 1);
    EXPECT_EQ(row->ProgressText(), "50.000%");
    EXPECT_EQ(row->CurrentDownloadedBytes(), 1024);
    EXPECT_EQ(vm.TotalBytes(), 2048);  // only a row's first report counts its total
    // The one refresh comes from the second report, which gives 1024 of 2048 bytes, hence "1 KB of
    // 2 KB".
    EXPECT_EQ(counter.count(), 1);
    EXPECT_EQ(vm.DownloadedBytes(), "1 KB of 2 KB");
}

TEST_F(ViewModelTest, TotalIsNeverLoweredByRemovalAndTakesUnknownLengths) {
    InstallationViewModel vm;
    vm.UpdateProgress("a", "a", 0, Report("a", 0, 1048576));
    vm.UpdateProgress("b", "b", -0.0, Report("b", 0, -1));  // no announced length
    // The -1 of an unknown length is added like any other total: 1048576 - 1 = 1048575.
    EXPECT_EQ(vm.TotalBytes(), 1048575);
    vm.UpdateProgress("b", "b", -300, Report("b", 3, -1));
    EXPECT_EQ(vm.Rows().Find("b")->ProgressText(), "-300.000%");

    vm.CompleteD("a");
    vm.CompleteD("a");  // no row: nothing happens
    vm.CompleteD("missing");
    EXPECT_EQ(vm.Rows().Count(), 1);
    EXPECT_EQ(vm.TotalBytes(), 1048575);
    // 1048575 / 1024 is just under 1024, so the unit stays KB and rounding then gives "1024 KB"
    // instead of "1 MB". The 3 B come from "b", as "a" never reported any bytes received.
    EXPECT_EQ(vm.DownloadedBytes(), "3 B of 1024 KB");
}

TEST_F(ViewModelTest, IntermediateRowIsCreatedOnceAndKeepsItsTitle) {
    InstallationViewModel vm;
    vm.CreateIntermediate("delete-old", "Removing old installation...");
    // The key decides, not the title: a second call with a known key adds no row and leaves the
    // title alone.
    vm.CreateIntermediate("delete-old", "Something else");
    ASSERT_EQ(vm.Rows().Count(), 1);
    const DownloadItem* row = vm.Rows().At(0);
    EXPECT_EQ(row->Title(), "Removing old installation...");
    EXPECT_TRUE(row->IsIntermediate());
    EXPECT_EQ(row->ProgressText(), "...");
    EXPECT_EQ(row->Progress(), 0);
}

TEST_F(ViewModelTest, ListModelReportsInsertionsAndRemovalsInOrder) {
    InstallationViewModel vm;
    DownloadList* list = vm.Downloads();
    QSignalSpy inserted(list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(list, &QAbstractItemModel::rowsRemoved);
    vm.CreateIntermediate("a", "A");
    vm.CreateIntermediate("b", "B");
    vm.CreateIntermediate("c", "C");
    vm.CompleteD("b");
    EXPECT_EQ(inserted.count(), 3);
    ASSERT_EQ(removed.count(), 1);
    // The arguments of rowsRemoved are parent, first and last, so this is the first removed index:
    // 1, the place of "b".
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    ASSERT_EQ(list->rowCount(), 2);
    // Reads the row as a view would, through the model's role. With "b" gone, "c" has moved from
    // index 2 to 1.
    auto* second = qobject_cast<DownloadItem*>(list->data(list->index(1), DownloadList::ItemRole).value<QObject*>());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Key(), "c");
}

}  // namespace
}  // namespace zelvo
