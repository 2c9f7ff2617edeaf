// The room a run asks for before its first download: a package that comes as its delta counts
// the delta's bytes, not the whole package's, and its content at the package's size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "update/steps/space_check.h"

namespace zelvo::testing {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

using SpaceBudgetTest = ProfileTest;

TEST_F(SpaceBudgetTest, APackageThatComesAsItsDeltaCountsTheDelta) {
    struct Case {
        const char* what;
        bool delta;            // the installed release has a delta for the package
        bool deltaDownloaded;  // the packages folder holds that delta already
        std::optional<std::uint64_t> unpacked;
        std::uint64_t fitsIn;  // the least free space the run starts with
    } cases[] = {
        {"whole package", false, false, 200 * kMiB, 300 * kMiB},
        {"delta to download", true, false, 200 * kMiB, 202 * kMiB},
        {"delta already here", true, true, 200 * kMiB, 200 * kMiB},
        // Content of unknown size counts as large as the package, not as its delta.
        {"delta, content size unknown", true, false, std::nullopt, 102 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t free = 0;
        ContextOptions options;
        options.root = profile->InstallRoot();
        options.freeSpace = [&](const std::filesystem::path&) { return free; };
        const UpdateContext ctx(options);

        ReleasePlan plan;
        plan.version = "1.1.0";
        PackagePlan& pkg = plan.packages.emplace_back();
        pkg.name = "core.7z";
        pkg.size = 100 * kMiB;
        pkg.unpackedSize = c.unpacked;
        if (c.delta) {
            auto delta = std::make_shared<DeltaPlan>();
            delta->transfer.name = pkg.name;
            delta->transfer.size = 2 * kMiB;
            pkg.delta = delta;
        }
        SpaceBudget budget(ctx, plan, {1}, {static_cast<char>(c.delta && !c.deltaDownloaded)});
        free = c.fitsIn;
        EXPECT_NO_THROW(budget.CheckBeforeDownloads());
        free = c.fitsIn - 1;
        EXPECT_THROW(budget.CheckBeforeDownloads(), InsufficientSpaceError);

        // The delta's answer brings its bytes; the content stays counted at the package's size.
        if (c.delta && !c.deltaDownloaded && !c.unpacked) {
            free = c.fitsIn;
            budget.CheckBeforeDownloads();
            EXPECT_NO_THROW(budget.ExpectDownload(pkg.name, 2 * kMiB, 2 * kMiB));
            EXPECT_THROW(budget.ExpectDownload(pkg.name, 2 * kMiB + 1, 2 * kMiB + 1), InsufficientSpaceError);
        }
    }
}

}  // namespace
}  // namespace zelvo::testing
