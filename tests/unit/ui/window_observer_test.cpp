// The window as the observer of an update run: events from the run's threads handed over to
// the UI thread in order, download reports kept and applied once per frame.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include "qt_test_support.h"
#include "ui/installation_view_model.h"
#include "ui/installation_window.h"

namespace zelvo {
namespace {

using testing::PumpUntil;
using testing::QtTestApp;

class WindowObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        QtTestApp();
        window = std::make_unique<InstallationWindow>();
    }
    // Runs `run` on a thread of its own, as the program's task runner would, while the UI
    // thread turns its loop.
    void RunOnWorker(const std::function<void(const UpdateStatusHandler&)>& run) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            run(window->StatusHandler());
            done = true;
        });
        const bool ended = PumpUntil([&] { return done.load(); });
        worker.join();
        ASSERT_TRUE(ended);
    }

    std::unique_ptr<InstallationWindow> window;
};

TEST_F(WindowObserverTest, EventsFromManyWorkersAreAppliedOnTheUiThread) {
    window->Show();
    std::atomic<int> offUiThreadChanges{0};
    QObject::connect(window->DataContext().Downloads(), &QAbstractItemModel::rowsInserted,
                     [&] { offUiThreadChanges += QThread::currentThread() != qApp->thread(); });
    bool sawCounterWhileDownloading = false;
    RunOnWorker([&](const UpdateStatusHandler& observer) {
        observer.stepAction()(UpdateStepKind::Download);
        // The call has returned, so the UI thread has applied it.
        sawCounterWhileDownloading = window->DataContext().HasVisibleDownloadBytes();
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&observer, w] {
                const std::string name = "pkg" + std::to_string(w) + ".7z";
                for (int i = 0; i <= 100; ++i) observer.downloadAction()(DownloadProgressWithNameArgs{name, i * 10, 1000, false});
            });
        }
        for (auto& t : workers) t.join();
        observer.stepAction()(UpdateStepKind::Verify);
        observer.unpackActions()(UnpackWithNameArgs{"pkg0.7z", false});
        observer.unpackActions()(UnpackWithNameArgs{"pkg0.7z", true});
        observer.genericActions()(GenericWithNameArgs{"create-shortcut", "Creating shortcuts...", false});
        observer.genericActions()(GenericWithNameArgs{"create-shortcut", "Creating shortcuts...", true});
        observer.stepAction()(UpdateStepKind::Complete);
    });

    EXPECT_TRUE(sawCounterWhileDownloading);
    EXPECT_EQ(offUiThreadChanges.load(), 0);
    EXPECT_EQ(window->DataContext().TotalBytes(), 4000);
    EXPECT_EQ(window->DataContext().Rows().Count(), 0);
}

TEST_F(WindowObserverTest, DownloadReportsDoNotWaitForTheUiThreadAndTheNewestPerRowIsShown) {
    // The UI thread is not running its loop: a waiting hand-over would never return.
    std::thread worker([&] {
        for (int i = 1; i <= 5000; ++i) window->OnDownload({"core.7z", i * 2, 10000, false});
        window->OnDownload({"assets.7z", 1, 4, false});
    });
    worker.join();
    EXPECT_EQ(window->DataContext().Rows().Count(), 0);

    ASSERT_TRUE(PumpUntil([&] { return window->DataContext().Rows().Count() == 2; }));
    const auto& rows = window->DataContext().Rows();
    EXPECT_EQ(rows.At(0)->Key(), "core.7z");  // rows keep the order their downloads began in
    EXPECT_EQ(rows.At(0)->Progress(), 100);
    EXPECT_EQ(rows.At(1)->Key(), "assets.7z");
    EXPECT_EQ(window->DataContext().TotalBytes(), 10004);
}

TEST_F(WindowObserverTest, KeptDownloadReportsLandBeforeTheNextEvent) {
    bool rowsAfterVerify = true;
    RunOnWorker([&](const UpdateStatusHandler& observer) {
        observer.downloadAction()(DownloadProgressWithNameArgs{"core.7z", 10, 10, false});
        observer.stepAction()(UpdateStepKind::Verify);  // closes the row the report opened
        rowsAfterVerify = window->DataContext().Rows().Count() != 0;
    });
    EXPECT_EQ(window->AllKeys().count("core.7z"), 1u);
    EXPECT_FALSE(rowsAfterVerify);
    QCoreApplication::processEvents();  // the frame that was due finds nothing left to show
    EXPECT_EQ(window->DataContext().Rows().Count(), 0);
}

}  // namespace
}  // namespace zelvo
