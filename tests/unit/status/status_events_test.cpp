// The progress vocabulary: computed percentages, NaN-tolerant equality, text forms, handlers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/errors.h"
#include "update/status/update_status_handler.h"

namespace zelvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StatusEventsTest, PercentCompleteIsPlainDivision) {
    struct Case {
        double bytes, total, percent;
    } cases[] = {{50, 200, 25}, {300, -1, -30000}, {0, -1, -0.0}, {10, 0, INFINITY}, {200, 200, 100}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ((DownloadProgressWithNameArgs{"p", c.bytes, c.total, false}.PercentComplete()), c.percent);
        EXPECT_DOUBLE_EQ((DownloadProgressArgs{c.bytes, c.total}.PercentComplete()), c.percent);
    }
    // The reset report between two attempts.
    EXPECT_TRUE(std::isnan(DownloadProgressWithNameArgs{"p", 0, 0, false}.PercentComplete()));
    EXPECT_TRUE(std::isnan(DownloadProgressArgs{0, 0}.PercentComplete()));
}

TEST(StatusEventsTest, RecordsCompareMemberByMemberWithNaNEqual) {
    using D = DownloadProgressWithNameArgs;
    EXPECT_EQ((D{"p", 1, kNaN, false}), (D{"p", 1, kNaN, false}));
    EXPECT_EQ((DownloadProgressArgs{kNaN, kNaN}), (DownloadProgressArgs{kNaN, kNaN}));
    EXPECT_NE((D{"p", 1, kNaN, false}), (D{"p", 1, 2, false}));
    EXPECT_NE((D{"p", 1, 2, false}), (D{"P", 1, 2, false}));  // keys are case-sensitive
    EXPECT_NE((D{"p", 1, 2, false}), (D{"p", 1, 2, true}));
    EXPECT_EQ((UnpackWithNameArgs{"a.7z", true}), (UnpackWithNameArgs{"a.7z", true}));
    EXPECT_NE((GenericWithNameArgs{"delete-old", "Removing old installation...", false}),
              (GenericWithNameArgs{"delete-old", "Removing old installation...", true}));
}

TEST(StatusEventsTest, TextForms) {
    EXPECT_EQ(ToString(UnpackWithNameArgs{"app.7z", false}), "UnpackWithNameArgs { name = app.7z, isCompleted = False }");
    EXPECT_EQ(ToString(GenericWithNameArgs{"delete-old", "Removing old installation...", true}),
              "GenericWithNameArgs { name = delete-old, title = Removing old installation..., isCompleted = True }");
    EXPECT_EQ(ToString(DownloadProgressWithNameArgs{"Launcher", 512, 2048, false}),
              "DownloadProgressWithNameArgs { name = Launcher, BytesReceived = 512, TotalBytes = 2048, hasError = False, "
              "PercentComplete = 25 }");
    EXPECT_EQ(ToString(DownloadProgressArgs{1.5, 3}),
              "DownloadProgressArgs { BytesReceived = 1.5, TotalBytes = 3, PercentComplete = 50 }");
    EXPECT_STREQ(ToString(UpdateStepKind::PostInstall), "PostInstall");
    EXPECT_EQ(static_cast<std::int32_t>(UpdateStepKind::Complete), 4);
}

TEST(StatusEventsTest, HandlerNeedsAllCallbacksAndCopiesCompareEqual) {
    auto download = [](const DownloadProgressWithNameArgs&) {};
    auto unpack = [](const UnpackWithNameArgs&) {};
    auto generic = [](const GenericWithNameArgs&) {};
    UpdateStepKind last = UpdateStepKind::Download;
    auto step = [&](UpdateStepKind k) { last = k; };

    const UpdateStatusHandler handler(download, unpack, generic, step);
    const UpdateStatusHandler copy = handler;
    EXPECT_EQ(copy, handler);
    EXPECT_NE(UpdateStatusHandler(download, unpack, generic, step), handler);  // other callback objects
    copy.stepAction()(UpdateStepKind::Verify);
    EXPECT_EQ(last, UpdateStepKind::Verify);
    EXPECT_THROW(UpdateStatusHandler(download, nullptr, generic, step), InvalidOperationError);
}

}  // namespace
}  // namespace zelvo
