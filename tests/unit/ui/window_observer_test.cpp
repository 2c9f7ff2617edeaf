// The window's update run on its worker thread, with a scripted flow: the hand-over of the
// callbacks to the UI thread, and how the run ends.
#include <gtest/gtest.h>

#include <QThread>

#include <thread>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "qt_test_support.h"
#include "ui/installation_view_model.h"
#include "window_test_support.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::PumpUntil;
using testing::QtTestApp;
using Calls = std::vector<std::string>;

class WindowRunTest : public testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        QtTestApp();
    }
    void TearDown() override {
        window.reset();
        ProfileTest::TearDown();
    }
    // Shows the window (which starts the run) and pumps the UI thread until the run ends.
    void Run(bool onlyLauncherUpdate = false) {
        window = std::make_unique<InstallationWindow>(testing::StubConfig(), testing::StubManifest(),
                                                      onlyLauncherUpdate, world.Services());
        window->Show();
        ASSERT_TRUE(PumpUntil([&] { return world.ended.load(); }));
    }

    CapturedLog log;
    testing::WindowWorld world;
    std::unique_ptr<InstallationWindow> window;
};

TEST_F(WindowRunTest, CallbacksFromManyWorkersAreAppliedOnTheUiThread) {
    std::atomic<int> offUiThreadChanges{0};
    bool sawCounterWhileDownloading = false;
    world.flow = [&](const UpdateStatusHandler& handler) {
        QObject::connect(window->DataContext().Downloads(), &QAbstractItemModel::rowsInserted,
                         [&] { offUiThreadChanges += QThread::currentThread() != qApp->thread(); });
        handler.stepAction()(UpdateStepKind::Download);
        // The call has returned, so the UI thread has applied it.
        sawCounterWhileDownloading = window->DataContext().HasVisibleDownloadBytes();
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&handler, w] {
                const std::string name = "pkg" + std::to_string(w) + ".7z";
                for (int i = 0; i <= 100; ++i) handler.downloadAction()({name, i * 10.0, 1000, false});
            });
        }
        for (auto& t : workers) t.join();
        handler.stepAction()(UpdateStepKind::Verify);
        handler.unpackActions()({"pkg0.7z", false});
        handler.unpackActions()({"pkg0.7z", true});
        handler.genericActions()({"create-shortcut", "Creating shortcuts...", false});
        handler.genericActions()({"create-shortcut", "Creating shortcuts...", true});
        handler.stepAction()(UpdateStepKind::Complete);
    };
    Run();

    EXPECT_TRUE(sawCounterWhileDownloading);
    EXPECT_EQ(offUiThreadChanges.load(), 0);
    EXPECT_EQ(window->DataContext().TotalBytes(), 4000);
    EXPECT_EQ(window->DataContext().Rows().Count(), 0);
    EXPECT_EQ(world.Calls(), (Calls{"full", "start", "exit 0"}));
    EXPECT_EQ(sleeper->Pauses(), (std::vector<std::chrono::milliseconds>{1s, 1s}));
    EXPECT_TRUE(log.Contains("[info] every is ok, launch app..."));

    // The client is started as the manifest describes: from the root folder.
    const auto root = profile->InstallRoot();
    ASSERT_TRUE(world.started);
    EXPECT_EQ(world.started->file, root / "1.1.0" / "zelvo-chat-stub");
    EXPECT_EQ(world.started->arguments, std::vector<std::string>{"--tray"});
    EXPECT_EQ(world.started->workingDirectory, root);
}

TEST_F(WindowRunTest, DownloadReportsDoNotWaitForTheUiThreadAndTheNewestPerRowIsShown) {
    window = std::make_unique<InstallationWindow>(testing::StubConfig(), testing::StubManifest(), false,
                                                  world.Services());
    const UpdateStatusHandler handler = window->MakeStatusHandler();
    // The UI thread is not running its loop: a waiting hand-over would never return.
    std::thread worker([&] {
        for (int i = 1; i <= 5000; ++i) handler.downloadAction()({"core.7z", i * 2.0, 10000, false});
        handler.downloadAction()({"assets.7z", 1, 4, false});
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

TEST_F(WindowRunTest, KeptDownloadReportsLandBeforeTheNextEvent) {
    window = std::make_unique<InstallationWindow>(testing::StubConfig(), testing::StubManifest(), false,
                                                  world.Services());
    const UpdateStatusHandler handler = window->MakeStatusHandler();
    bool rowsAfterVerify = true;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        handler.downloadAction()({"core.7z", 10, 10, false});
        handler.stepAction()(UpdateStepKind::Verify);  // closes the row the report opened
        rowsAfterVerify = window->DataContext().Rows().Count() != 0;
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(window->AllKeys().count("core.7z"), 1u);
    EXPECT_FALSE(rowsAfterVerify);
    QCoreApplication::processEvents();  // the frame that was due finds nothing left to show
    EXPECT_EQ(window->DataContext().Rows().Count(), 0);
}

TEST_F(WindowRunTest, LauncherOnlyWindowRunsTheLauncherFlow) {
    Run(true);
    EXPECT_EQ(world.Calls(), (Calls{"launcher-only", "start", "exit 0"}));
}

TEST_F(WindowRunTest, StagedLauncherEndsInTheReplacementInsteadOfTheClient) {
    world.reloadLauncherAfterUpdate = true;
    Run();
    EXPECT_EQ(world.Calls(), (Calls{"full", "self-update"}));
    EXPECT_TRUE(log.Contains("[info] IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher..."));
    EXPECT_FALSE(log.Contains("every is ok"));
}

TEST_F(WindowRunTest, FailedFlowIsLoggedWithItsFailureAndCrashes) {
    world.flow = [](const UpdateStatusHandler&) { throw NotSupportedError("Please close zelvo before update"); };
    Run();
    EXPECT_EQ(world.Calls(), (Calls{"full", "crash"}));
    EXPECT_EQ(world.crashText.rfind("zelvo::NotSupportedError: Please close zelvo before update", 0), 0u)
        << world.crashText;
    EXPECT_TRUE(log.Contains("[error] failed update\r\nzelvo::NotSupportedError: Please close zelvo before update"))
        << log.Text();
    EXPECT_EQ(sleeper->Pauses(), (std::vector<std::chrono::milliseconds>{1s}));
}

TEST_F(WindowRunTest, FailedClientStartIsReportedByTheAfterInstallStep) {
    world.startClient = [](const platform::ShellStartInfo&) { throw PlatformError("cannot start the client"); };
    Run();
    EXPECT_EQ(world.Calls(), (Calls{"full", "crash"}));
    EXPECT_NE(world.crashText.find("cannot start the client"), std::string::npos);
    EXPECT_TRUE(log.Contains("[error] failed to run after install\r\nzelvo::PlatformError: cannot start the client"));
    EXPECT_FALSE(log.Contains("failed update"));
}

}  // namespace
}  // namespace zelvo
