// Pictures of the installation window during a real, throttled update: what a user sees.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

bool Near(QColor c, QColor want, int tolerance = 40) {
    return std::abs(c.red() - want.red()) <= tolerance && std::abs(c.green() - want.green()) <= tolerance &&
           std::abs(c.blue() - want.blue()) <= tolerance;
}

// Pixels of `want` colour inside the band of rows [top, bottom).
int CountIn(const QImage& image, int top, int bottom, QColor want, int tolerance = 40) {
    int count = 0;
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x) count += Near(image.pixelColor(x, y), want, tolerance);
    return count;
}

const QColor kBackground("#161616");
const QColor kAccent("#7B68EE");
const QColor kWhite("#FFFFFF");

// A release whose two packages take a few seconds to download (the host throttles "slow").
class SlowUpdateTest : public LauncherTest {
protected:
    void PublishSlowRelease() {
        const fs::path fillerA = profile->Root() / "filler-a.bin";
        const fs::path fillerB = profile->Root() / "filler-b.bin";
        WriteRandomFile(fillerA, 1536 * 1024);
        WriteRandomFile(fillerB, 1280 * 1024);
        Publish("1.0.0",
                {{"core.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB}, {"core.bin", fillerA}}},
                 {"assets.7z", {{"assets.bin", fillerB}}}},
                "slow");
        WriteBootstrap("slow");
    }
};

TEST_F(SlowUpdateTest, WindowShowsHeadingCounterAndRowsWhileDownloading) {
    PublishSlowRelease();

    auto launcher = StartLauncher();
    const auto window = WaitForInstallationWindow();
    ASSERT_TRUE(window);

    // Downloads run a few seconds (throttled): take pictures until the bars and the counter show.
    QImage downloading;
    fs::path shot;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (!launcher->Running()) return false;
            shot = Screenshot(*window, "installation-window-downloading");
            QImage image(QString::fromStdString(shot.string()));
            const bool counter = CountIn(image, 72, 90, kWhite, 60) > 20;
            const bool bars = CountIn(image, 90, 300, kAccent) > 100;
            if (counter && bars) downloading = image;
            return !downloading.isNull();
        },
        60s))
        << "no picture showed the download rows: " << shot;

    EXPECT_EQ(downloading.size(), QSize(500, 300));
    EXPECT_TRUE(Near(downloading.pixelColor(2, 2), kBackground, 2));
    EXPECT_TRUE(Near(downloading.pixelColor(497, 297), kBackground, 2));
    EXPECT_GT(CountIn(downloading, 40, 72, kWhite, 60), 200) << "the heading";

    EXPECT_EQ(launcher->Wait(), 0) << RunOutput();
}

TEST_F(SlowUpdateTest, ClosingTheWindowEndsTheUpdateWithTheProcess) {
    PublishSlowRelease();
    auto launcher = StartLauncher();
    const auto window = WaitForInstallationWindow();
    ASSERT_TRUE(window);
    watcher->RequestClose(*window);
    EXPECT_EQ(launcher->Wait(20s), 0) << RunOutput();
    EXPECT_FALSE(fs::exists(Root() / "integrity.xef"));
    EXPECT_FALSE(fs::exists(Root() / "zelvo-chat-stub.started.json"));
}

}  // namespace
}  // namespace zelvo::e2e
