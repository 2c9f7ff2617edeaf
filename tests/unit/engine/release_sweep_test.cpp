// The sweep of releases no record names: which folders and package files go, which stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fixtures/temp_profile.h"
#include "update/installed_record.h"
#include "update/release_sweep.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;

using ReleaseSweepTest = ProfileTest;

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

UpdatePackage Package(const std::string& name) { return UpdatePackage{name, {}, {}, {}}; }

TEST_F(ReleaseSweepTest, KeepsWhatTheKeptReleasesNameAndNothingElseOfTheirKind) {
    const fs::path root = profile->InstallRoot();
    const fs::path bundles = root / ".bundles";
    // What the root holds beside version folders, and a link named like one, are never touched.
    for (const char* file : {"ZelvoChat.exe", "integrity.xef", ".logs/launcher.log", "1.1.0/client", "0.9.0/old",
                             "1.0.0/held/old"})
        WriteFile(root / file, "x");
    fs::create_directory_symlink(root / "1.1.0", root / "1.1.0-link");
    for (const char* file : {"core.7z", "core.7z.partial", "extra.7z", "EXTRA.7z.partial.validator", "gone.7z",
                             "gone.7z.partial", "launcher.bin"})
        WriteFile(bundles / file, "x");

    UpdateManifest installed;
    installed.Version = "1.1.0";
    installed.Packages = RecordList<UpdatePackage>{Package("core.7z")};
    ReleasePlan failedRun;  // a run that was installing a release with extra.7z
    failedRun.version = "1.2.0";
    failedRun.packages.push_back(PackagePlan{"extra.7z", bundles / "extra.7z", "", "", {}, {}, {}});
    const std::set<std::string> allRoot = Entries(root), allBundles = Entries(bundles);
    const struct {
        const char* name;
        std::function<void()> record;
        std::set<std::string> root, bundles;
    } cases[] = {
        // An unreadable record, or one without a version, says nothing of what is installed.
        {"unreadable record", [&] { WriteFile(root / "integrity.xef", "not json"); }, allRoot, allBundles},
        {"record without a version", [&] { WriteManifestAsync(ctx->folders, UpdateManifest{}); }, allRoot, allBundles},
        // Version folders go, read-only or not; hidden folders, files and links stay. Packages of
        // the kept releases stay with their partial downloads, letter case aside.
        {"1.1.0 installed", [&] { WriteManifestAsync(ctx->folders, installed); },
         {"ZelvoChat.exe", "integrity.xef", ".logs", ".bundles", "1.1.0", "1.1.0-link"},
         {"core.7z", "core.7z.partial", "extra.7z", "EXTRA.7z.partial.validator"}},
    };
    fs::permissions(root / "1.0.0" / "held", fs::perms::owner_read | fs::perms::owner_exec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        KeptReleases kept = KeptReleases::Installed(InstalledRecord::Read(ctx->folders));
        kept.AddPackages(failedRun);
        SweepReleases(*ctx, kept);
        EXPECT_EQ(Entries(root), c.root);
        EXPECT_EQ(Entries(bundles), c.bundles);
    }
}

}  // namespace
}  // namespace zelvo::testing
