// The layout's bindings: what the window shows for the view model's state.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>

#include "fixtures/temp_profile.h"
#include "qt_test_support.h"
#include "ui/installation_view_model.h"
#include "ui/installation_window.h"

namespace zelvo {
namespace {

using testing::PumpUntil;
using testing::QtTestApp;

// Walks the visual tree depth first and adds each match before those below it, so the results
// follow the order of childItems. Going through visual children also reaches the delegates a list
// view creates, which need not be its QObject children.
void Collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
    if (item->objectName() == name) out << item;
    for (QQuickItem* child : item->childItems()) Collect(child, name, out);
}

// Builds on a temporary profile and shows the window, since the list only creates its rows once it
// is laid out. The window is released before the profile is torn down.
class WindowLayoutTest : public testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        QtTestApp();
        window = std::make_unique<InstallationWindow>();
        window->Window()->show();
    }
    void TearDown() override {
        window.reset();
        ProfileTest::TearDown();
    }
    QList<QQuickItem*> Items(const QString& name) {
        QList<QQuickItem*> out;
        Collect(window->Window()->contentItem(), name, out);
        return out;
    }
    // Gives null both for no match and for several, so a non-null result also proves that the name
    // is unique in the window.
    QQuickItem* One(const QString& name) {
        auto items = Items(name);
        return items.size() == 1 ? items.first() : nullptr;
    }
    // Rows are laid out by the list view on the next polish.
    bool WaitForRows(int count) {
        // Each row holds one item named "bar", so the number of bars is the number of rows laid
        // out so far.
        return PumpUntil([&] { return Items("bar").size() == count; });
    }

    std::unique_ptr<InstallationWindow> window;
};

TEST_F(WindowLayoutTest, FixedSizeDarkWindowWithoutATitleOfItsOwn) {
    QQuickWindow* w = window->Window();
    EXPECT_EQ(w->size(), QSize(500, 300));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(w->minimumSize(), QSize(500, 300));
    EXPECT_EQ(w->maximumSize(), QSize(500, 300));
    EXPECT_EQ(w->color(), QColor("#161616"));
    EXPECT_TRUE(w->title().isEmpty());
    ASSERT_NE(One("heading"), nullptr);
    EXPECT_EQ(One("heading")->property("text").toString(), "Installation Zelvo Chat");
    EXPECT_FALSE(One("counter")->isVisible());
}

TEST_F(WindowLayoutTest, CounterReadsZeroUntilTheFirstUpdateOfAnExistingRow) {
    window->OnKindChangedStatus(UpdateStepKind::Download);
    QQuickItem* counter = One("counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(counter->isVisible());
    window->OnDownloadStatus({"a.7z", 1024, 1048576, false});
    window->OnDownloadStatus({"b.7z", 1024, 1048576, false});
    // New rows and a new total do not refresh the line.
    EXPECT_EQ(counter->property("text").toString(), "0 B of 0 B");
    window->OnDownloadStatus({"a.7z", 524288, 1048576, false});
    // The first report of "b.7z" opened its row with 0 received whatever it said, so only the
    // 524288 bytes of "a.7z" count: 512 KB. Both totals were added, 2 * 1048576 = 2 MB.
    EXPECT_EQ(counter->property("text").toString(), "512 KB of 2 MB");
    window->OnKindChangedStatus(UpdateStepKind::Verify);
    EXPECT_FALSE(counter->isVisible());
}

TEST_F(WindowLayoutTest, RowsShowTitleTextAndABarThatStaysInRange) {
    window->OnDownloadStatus({"core.7z", 0, 1000, false});
    window->OnGenericStatus({"delete-old", "Removing old installation...", false});
    // The items are looked up only after this wait and kept for the rest of the test, so the
    // updates below must reach the existing rows instead of building new ones.
    ASSERT_TRUE(WaitForRows(2));
    auto bars = Items("bar");
    auto titles = Items("title");
    auto texts = Items("progressText");
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->property("text").toString(), "core.7z");
    EXPECT_EQ(texts[0]->property("text").toString(), "0%");
    EXPECT_EQ(titles[1]->property("text").toString(), "Removing old installation...");
    EXPECT_EQ(texts[1]->property("text").toString(), "...");
    // The generic activity has no percentage to show, so its bar runs indeterminate beside the
    // fixed text "...".
    EXPECT_TRUE(bars[1]->property("indeterminate").toBool());
    EXPECT_EQ(bars[0]->height(), 6);

    window->OnDownloadStatus({"core.7z", 400, 1000, false});
    // 400 * 100 / 1000 = 40, on the bar's scale of 0 to 100.
    EXPECT_DOUBLE_EQ(bars[0]->property("value").toDouble(), 40);
    EXPECT_EQ(texts[0]->property("text").toString(), "40.000%");

    DownloadItem* row = window->DataContext().Rows().Find("core.7z");
    row->SetProgress(250);  // beyond the range: shown full
    // The position is the filled share from 0 to 1, so it shows the clamping that the row's own
    // value of 250 does not have.
    EXPECT_DOUBLE_EQ(bars[0]->property("position").toDouble(), 1.0);
    row->SetProgress(-300);  // unknown length gives negative percentages: shown empty
    EXPECT_DOUBLE_EQ(bars[0]->property("position").toDouble(), 0.0);
    // Puts a known value in range first, so that a bar which keeps its value can be told from one
    // that falls back to empty or full.
    row->SetProgress(40);
    row->SetProgress(std::nan(""));  // not a number: the bar keeps its value
    EXPECT_DOUBLE_EQ(bars[0]->property("value").toDouble(), 40);
    // Infinity is ignored like NaN and not clamped to full as 250 was; a report of 10 of 0 bytes
    // would give such a percentage.
    row->SetProgress(INFINITY);
    EXPECT_DOUBLE_EQ(bars[0]->property("value").toDouble(), 40);

    window->OnGenericStatus({"delete-old", "Removing old installation...", true});
    // Removal reaches the visual tree only as events are processed, so the count is waited for.
    // The item pointers taken above should not be used past this point.
    EXPECT_TRUE(WaitForRows(1));
}

}  // namespace
}  // namespace zelvo
