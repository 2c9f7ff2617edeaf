// The four handlers on the UI thread: which rows they open and close, and which keys the
// window remembers for the next step kind.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures/temp_profile.h"
#include "qt_test_support.h"
#include "ui/installation_view_model.h"
#include "ui/installation_window.h"

namespace zelvo {
namespace {

using testing::QtTestApp;

DownloadProgressWithNameArgs Report(const char* name, std::int64_t received, std::int64_t total) {
    return {name, received, total, false};
}

// Each test gets a fresh profile and its own window. The profile and the Qt application are set up
// before the window is built, and the window goes before the profile is torn down, so it never
// outlives either.
class WindowHandlersTest : public testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        QtTestApp();
        window = std::make_unique<InstallationWindow>();
    }
    void TearDown() override {
        window.reset();
        ProfileTest::TearDown();
    }
    InstallationViewModel& vm() { return window->DataContext(); }
    // Takes begin and end from two separate AllKeys calls, which is valid only while that method
    // returns a reference to one container and not a copy.
    std::vector<std::string> Keys() const { return {window->AllKeys().begin(), window->AllKeys().end()}; }
    // Lists titles in row order, so one comparison checks the number of rows, their order and
    // their text.
    QStringList Titles() {
        QStringList titles;
        for (int i = 0; i < vm().Rows().Count(); ++i) titles << vm().Rows().At(i)->Title();
        return titles;
    }

    std::unique_ptr<InstallationWindow> window;
};

TEST_F(WindowHandlersTest, DownloadReportsOpenRowsUnderTheirNameAndRememberTheKey) {
    window->OnKindChangedStatus(UpdateStepKind::Download);
    EXPECT_TRUE(vm().HasVisibleDownloadBytes());
    window->OnDownloadStatus(Report("core.7z", 100, 400));
    // The same report is sent twice on purpose: the first opens the row at "0%", and only the
    // second shows 100 of 400 as "25.000%".
    window->OnDownloadStatus(Report("core.7z", 100, 400));
    const DownloadItem* row = vm().Rows().Find("core.7z");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Title(), "core.7z");
    EXPECT_EQ(row->Progress(), 25);
    EXPECT_EQ(row->ProgressText(), "25.000%");
    EXPECT_EQ(Keys(), std::vector<std::string>{"core.7z"});

    // The reset between two attempts (0 of 0) shows 0 rather than not-a-number.
    window->OnDownloadStatus(Report("core.7z", 0, 0));
    EXPECT_EQ(row->Progress(), 0);
    EXPECT_EQ(row->ProgressText(), "0.000%");
    // The total was added when the row opened, so neither the repeated report nor the 0 of 0
    // changes the 400.
    EXPECT_EQ(vm().TotalBytes(), 400);

    // A name-less report gets an empty key and title.
    window->OnDownloadStatus({std::nullopt, 1, 2, false});
    ASSERT_NE(vm().Rows().Find(""), nullptr);
    EXPECT_EQ(vm().Rows().Find("")->Title(), "");
}

TEST_F(WindowHandlersTest, UnpackRowsAreIndeterminateAndNotRememberedForStepKinds) {
    window->OnUnpackStatus({"core.7z", false});
    ASSERT_EQ(Titles(), QStringList{"Unpacking 'core.7z' and verify..."});
    EXPECT_TRUE(vm().Rows().At(0)->IsIntermediate());
    // The row exists but its key is not in the remembered set, which is what keeps it open through
    // the step kind below.
    EXPECT_TRUE(Keys().empty());

    // A step kind closes only remembered keys: the unpack row stays.
    window->OnKindChangedStatus(UpdateStepKind::PostInstall);
    EXPECT_EQ(vm().Rows().Count(), 1);
    // The completed report carries the same name as the start and finds the row by it, so the name
    // must not change in between.
    window->OnUnpackStatus({"core.7z", true});
    EXPECT_EQ(vm().Rows().Count(), 0);
}

// Download and unpack share the key "core.7z". The start of unpacking finds that row and leaves it
// as it is, with its title and its determinate bar, so no second row appears.
TEST_F(WindowHandlersTest, UnpackStartOfAKeyWithADownloadRowReusesThatRow) {
    window->OnDownloadStatus(Report("core.7z", 1, 2));  // e.g. a late report
    window->OnUnpackStatus({"core.7z", false});
    ASSERT_EQ(Titles(), QStringList{"core.7z"});
    EXPECT_FALSE(vm().Rows().At(0)->IsIntermediate());
    window->OnUnpackStatus({"core.7z", true});
    EXPECT_EQ(vm().Rows().Count(), 0);
    // Completing the unpack also forgets the key, although it was the download report that had it
    // remembered.
    EXPECT_TRUE(Keys().empty());
}

TEST_F(WindowHandlersTest, GenericActivitiesOpenOnceAndCloseWithTheirKey) {
    window->OnGenericStatus({"self-update", "Downloading update for launcher...", false});
    // Only the first report of an activity sets the title; a repeat with isCompleted false changes
    // nothing.
    window->OnGenericStatus({"self-update", "Another title", false});  // existing row unchanged
    ASSERT_EQ(Titles(), QStringList{"Downloading update for launcher..."});
    EXPECT_TRUE(vm().Rows().At(0)->IsIntermediate());
    EXPECT_EQ(Keys(), std::vector<std::string>{"self-update"});

    window->OnGenericStatus({"self-update", "Downloading update for launcher...", true});
    EXPECT_EQ(vm().Rows().Count(), 0);
    // Unlike a step kind, a completed report drops the key together with the row.
    EXPECT_TRUE(Keys().empty());
    window->OnGenericStatus({"never-opened", "x", true});  // closing an unknown key is harmless
    EXPECT_EQ(vm().Rows().Count(), 0);
}

// A step kind closes the rows of downloads and generic activities alike, since both kinds of
// report remember their key.
TEST_F(WindowHandlersTest, StepKindClosesRememberedRowsButKeepsTheKeys) {
    window->OnKindChangedStatus(UpdateStepKind::Download);
    window->OnDownloadStatus(Report("a.7z", 0, 1000));
    window->OnDownloadStatus(Report("b.7z", 0, 3000));
    window->OnGenericStatus({"create-shortcut", "Creating shortcuts...", false});
    window->OnKindChangedStatus(UpdateStepKind::Verify);
    EXPECT_EQ(vm().Rows().Count(), 0);
    EXPECT_FALSE(vm().HasVisibleDownloadBytes());
    // Three keys remain for the two archives and the shortcut activity, although no row is left.
    EXPECT_EQ(Keys().size(), 3u);

    // A late report after the step kind opens the row again and counts its total again.
    window->OnDownloadStatus(Report("a.7z", 1000, 1000));
    ASSERT_EQ(Titles(), QStringList{"a.7z"});
    // Closing rows does not lower the total, and the reopened row counts as new: 1000 + 3000 +
    // 1000 = 5000.
    EXPECT_EQ(vm().TotalBytes(), 5000);
    window->OnKindChangedStatus(UpdateStepKind::Complete);
    // The reopened row has a remembered key, so the next step kind closes it like the earlier
    // ones.
    EXPECT_EQ(vm().Rows().Count(), 0);
}

// The kinds run in order on one window, so each row also tests the change from the one before.
// Download comes twice to show that the counter returns after it was hidden.
TEST_F(WindowHandlersTest, CounterIsShownOnlyWhileTheLastKindIsDownload) {
    const std::pair<UpdateStepKind, bool> kinds[] = {
        {UpdateStepKind::Download, true},     {UpdateStepKind::Verify, false},
        {UpdateStepKind::Download, true},     {UpdateStepKind::Install, false},
        {UpdateStepKind::PostInstall, false}, {UpdateStepKind::Complete, false},
    };
    for (const auto& [kind, visible] : kinds) {
        window->OnKindChangedStatus(kind);
        EXPECT_EQ(vm().HasVisibleDownloadBytes(), visible) << ToString(kind);
    }
}

}  // namespace
}  // namespace zelvo
