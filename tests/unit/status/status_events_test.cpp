// The progress vocabulary: computed percentages, equality, text forms, handlers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/errors.h"
#include "update/status/update_status_handler.h"

namespace zelvo {
namespace {

// Both record types run through one table and must give the same unclamped bytes * 100 / total: 50
// of 200 is 25, 300 of -1 is -30000. A zero total is not caught either, so 10 of 0 comes out as
// infinity.
TEST(StatusEventsTest, PercentCompleteIsPlainDivision) {
    struct Case {
        std::int64_t bytes, total;
        double percent;
    } cases[] = {{50, 200, 25}, {300, -1, -30000}, {0, -1, -0.0}, {10, 0, INFINITY}, {200, 200, 100}};
    // 0 of 0 cannot be a row here: NaN is unequal even to itself, so EXPECT_DOUBLE_EQ would fail
    // on it and isnan has to check that case.
    for (const auto& c : cases) {
        // The extra parentheses keep the commas of the braced initializer from being read as
        // separate macro arguments.
        EXPECT_DOUBLE_EQ((DownloadProgressWithNameArgs{"p", c.bytes, c.total, false}.PercentComplete()), c.percent);
        EXPECT_DOUBLE_EQ((DownloadProgressArgs{c.bytes, c.total}.PercentComplete()), c.percent);
    }
    // The reset report between two attempts.
    EXPECT_TRUE(std::isnan(DownloadProgressWithNameArgs{"p", 0, 0, false}.PercentComplete()));
    EXPECT_TRUE(std::isnan(DownloadProgressArgs{0, 0}.PercentComplete()));
}

TEST(StatusEventsTest, RecordsCompareMemberByMember) {
    using D = DownloadProgressWithNameArgs;
    EXPECT_EQ((D{"p", 1, -1, false}), (D{"p", 1, -1, false}));
    EXPECT_EQ((DownloadProgressArgs{0, 0}), (DownloadProgressArgs{0, 0}));
    EXPECT_NE((DownloadProgressArgs{1, 2}), (DownloadProgressArgs{1, 3}));
    // From here four pairs differ in one member at a time (total, bytes, name, error flag), so an
    // equality that leaves one of them out fails on exactly one line.
    EXPECT_NE((D{"p", 1, -1, false}), (D{"p", 1, 2, false}));
    EXPECT_NE((D{"p", 1, 2, false}), (D{"p", 2, 2, false}));
    EXPECT_NE((D{"p", 1, 2, false}), (D{"P", 1, 2, false}));  // keys are case-sensitive
    EXPECT_NE((D{"p", 1, 2, false}), (D{"p", 1, 2, true}));
    EXPECT_EQ((UnpackWithNameArgs{"a.7z", true}), (UnpackWithNameArgs{"a.7z", true}));
    EXPECT_NE((GenericWithNameArgs{"delete-old", "Removing old installation...", false}),
              (GenericWithNameArgs{"delete-old", "Removing old installation...", true}));
}

// The form is the type name, then the members in a fixed order, with booleans as True and False.
// The progress records also append the computed percentage, so 512 of 2048 ends in 25.
TEST(StatusEventsTest, TextForms) {
    EXPECT_EQ(ToString(UnpackWithNameArgs{"app.7z", false}), "UnpackWithNameArgs { name = app.7z, isCompleted = False }");
    EXPECT_EQ(ToString(GenericWithNameArgs{"delete-old", "Removing old installation...", true}),
              "GenericWithNameArgs { name = delete-old, title = Removing old installation..., isCompleted = True }");
    EXPECT_EQ(ToString(DownloadProgressWithNameArgs{"Launcher", 512, 2048, false}),
              "DownloadProgressWithNameArgs { name = Launcher, BytesReceived = 512, TotalBytes = 2048, hasError = False, "
              "PercentComplete = 25 }");
    EXPECT_EQ(ToString(DownloadProgressArgs{3, 6}),
              "DownloadProgressArgs { BytesReceived = 3, TotalBytes = 6, PercentComplete = 50 }");
    // 4096 * 100 / -1 gives -409600, written out in full with no exponent and no special text for
    // an unknown length.
    EXPECT_EQ(ToString(DownloadProgressArgs{4096, -1}),
              "DownloadProgressArgs { BytesReceived = 4096, TotalBytes = -1, PercentComplete = -409600 }");
    EXPECT_STREQ(ToString(UpdateStepKind::PostInstall), "PostInstall");
    // Pins the number behind the name: a kind inserted before Complete would shift it while the
    // text forms stayed right.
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
    // Equality goes by the callback objects held, not by what they do: the same four lambdas
    // passed again make a handler that differs, while a copy of the handler stays equal.
    EXPECT_NE(UpdateStatusHandler(download, unpack, generic, step), handler);  // other callback objects
    // The step lambda holds a reference to last, so a call through the copy must show up in the
    // same variable.
    copy.stepAction()(UpdateStepKind::Verify);
    EXPECT_EQ(last, UpdateStepKind::Verify);
    EXPECT_THROW(UpdateStatusHandler(download, nullptr, generic, step), InvalidOperationError);
}

}  // namespace
}  // namespace zelvo
