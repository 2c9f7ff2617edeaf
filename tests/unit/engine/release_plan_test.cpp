// The release plan: what it holds for a release, and every rule it refuses a release by, before
// anything is downloaded or written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "engine_test_support.h"
#include "fixtures/temp_profile.h"
#include "update/release_plan.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Archive, Copied, Hook and Release build small manifests that break no rule by themselves, so a
// test spoils just the part it is about and hands the result to PlanRelease through the fixture.
// An archive has no target path, which the plan shows as an empty copyTarget. The hash is 64
// characters long, as a SHA-256 in hex is.
UpdatePackage Archive(const std::string& name) { return {name, std::nullopt, std::string(64, 'a'), std::nullopt}; }
// A package with a target path and the "cp" tool. Its hash of 'b' differs from that of an archive,
// so a mix-up of two packages in a plan would show.
UpdatePackage Copied(const std::string& name, const std::string& relativePath) {
    return {name, relativePath, std::string(64, 'b'), std::string("cp")};
}
// The name is fixed to "h", which the expected error texts quote. The origin is optional because
// "emit" is planned without one while "cp" is refused without it; the final false is what ToString
// prints as Override = False.
PostInstallHook Hook(const std::string& tool, std::optional<std::string> origin, const std::string& target) {
    return {std::string("h"), tool, std::string("#version"), std::move(origin), target, false};
}

// The client path is built from the version, so it always lies in the release's own folder, and a
// release without packages or hooks can still be planned.
UpdateManifest Release(const std::string& version, RecordList<UpdatePackage> packages,
                       RecordList<PostInstallHook> hooks = {}) {
    UpdateManifest m;
    m.Version = version;
    m.Packages = std::move(packages);
    m.PostInstallHooks = std::move(hooks);
    m.ExecOs = ExecOs{{}, ExecTarget{version + "/client", RecordList<std::string>{"--tray"}}, {}};
    return m;
}

// Plan reads cfg anew at each call, so a test can change the configuration between two plans.
class ReleasePlanTest : public ProfileTest {
protected:
    // No installed release is passed here; the delta test needs one and therefore calls
    // PlanRelease directly. The channel "beta" becomes part of each whole package's address.
    ReleasePlan Plan(const UpdateManifest& m) const { return PlanRelease(ctx->folders, cfg, m, "beta"); }
    // The error text of a refused release.
    std::string Refusal(const UpdateManifest& m) const {
        // A release that is accepted by mistake yields "(planned)", which matches no expected
        // error, so the case fails with a readable text instead of passing unnoticed. Exceptions
        // other than ZelvoError are let through and fail the test.
        try {
            Plan(m);
        } catch (const ZelvoError& e) {
            return e.what();
        }
        return "(planned)";
    }
    fs::path Root() const { return profile->InstallRoot(); }

    GlobalConfig cfg = TestConfig("dist.example");
};

TEST_F(ReleasePlanTest, HoldsEveryValueTheStepsUseAndTouchesNothing) {
    const ReleasePlan plan = Plan(Release("1.2.0", {Archive("core.7z"), Copied("tool.dll", "@/bin/@/tool.dll")},
                                          {Hook("emit", std::nullopt, "@/version.txt"),
                                           Hook("cp", "@/version.txt", "/opt/zelvo/version.txt")}));

    EXPECT_EQ(plan.version, "1.2.0");
    EXPECT_EQ(plan.versionFolder, Root() / "1.2.0");
    ASSERT_EQ(plan.packages.size(), 2u);
    EXPECT_EQ(plan.packages[0].name, "core.7z");
    // Downloads of all releases share the flat .bundles folder, and the package name is used there
    // unchanged. That is why the name must be a plain file name.
    EXPECT_EQ(plan.packages[0].file, Root() / ".bundles/core.7z");
    // The address is endpoint, channel, version and package name, in this order.
    EXPECT_EQ(plan.packages[0].url, "https://dist.example/beta/1.2.0/core.7z");
    EXPECT_EQ(plan.packages[0].hash, std::string(64, 'a'));
    EXPECT_EQ(plan.packages[0].copyTarget, std::nullopt);
    // The leading "@" of "@/bin/@/tool.dll" stands for the version folder; the second one adds no
    // folder level, so the result is 1.2.0/bin/tool.dll.
    EXPECT_EQ(plan.packages[1].copyTarget, Root() / "1.2.0/bin/tool.dll");

    ASSERT_EQ(plan.hooks.size(), 2u);
    EXPECT_EQ(plan.hooks[0]->Tool(), "emit");
    // The printed hook still has "@" in its origin, so the text shows the manifest's notation and
    // not a resolved path. Its target is absolute and accepted, whereas a rooted target path of a
    // package is refused.
    EXPECT_EQ(plan.hooks[1]->ToString(),
              "CopyHook { Name = h, Origin = @/version.txt, Target = /opt/zelvo/version.txt, Override = False, "
              "IsPostInstall = True, Tool = cp }");

    EXPECT_EQ(plan.clientStart.file, Root() / "1.2.0/client");
    EXPECT_EQ(plan.clientStart.arguments, std::vector<std::string>{"--tray"});
    // The client starts in the installation root, not in the version folder its file lies in.
    EXPECT_EQ(plan.clientStart.workingDirectory, Root());
    EXPECT_FALSE(fs::exists(Root()));
}

// Each broken rule refuses the release with the error that names it, and nothing on disk moves.
TEST_F(ReleasePlanTest, RefusesABrokenReleaseByItsFirstBrokenRule) {
    // These two files lie where a careless plan would do harm: cached.7z is the package of the bad
    // version names below, and 1.0.0 is the version of most other cases.
    WriteFile(Root() / ".bundles/cached.7z", "keep");
    WriteFile(Root() / "1.0.0/app.bin", "keep");
    // The snapshot covers the whole profile and not just the root, so a file written outside the
    // root but inside the profile shows up too.
    const auto before = FilesUnder(profile->Root());

    UpdateManifest noTarget = Release("1.0.0", {});
    noTarget.ExecOs.reset();
    struct Case {
        UpdateManifest release;
        std::string error;
    };
    // Positions in the messages count from 1, so an empty entry at index 1 is "position 2".
    // Package names are compared without regard to letter case, since App.7z and app.7z would be
    // one file on Windows; the message names the later of the two.
    std::vector<Case> cases = {
        {Release("1.0.0", {Archive("a.7z"), std::nullopt}), "empty package entry at position 2"},
        {Release("1.0.0", {Archive("App.7z"), Archive("b.7z"), Archive("app.7z")}), "names the package 'app.7z' more than once"},
        {Release("1.0.0", {Archive("../a.7z")}), "package name \"../a.7z\" is not a plain file name"},
        {Release("1.0.0", {UpdatePackage{}}), "a package of the release manifest has no name"},
        {Release("1.0.0", {}, {Hook("emit", std::nullopt, "@/v.txt"), std::nullopt}), "empty post-install hook at position 2"},
        {Release("1.0.0", {}, {Hook("zip", std::nullopt, "@/v.txt")}), "Hook tool 'zip' is not implemented (hook 'h')"},
        {Release("1.0.0", {}, {Hook("cp", std::nullopt, "@/v.txt")}), "Post-install hook 'h' (cp) has no origin"},
        {Release("1.0.0", {}, {Hook("cp", "@/a", "@/../../x")}), "Hook 'h' path '@/../../x' leaves the version folder"},
        {Release("1.0.0", {}, {Hook("cp", "@\\a", "@/b")}), "Hook 'h' path '@\\a' leaves the version folder"},
        {noTarget, "cannot start the chat client: execTarget is absent"},
    };
    // The version becomes a folder directly below the root. It must therefore be a single path
    // part and must not be a name the root uses for itself, in any letter case: "ZELVOCHAT.EXE" is
    // refused like the launcher's own spelling.
    for (const char* version : {"", ".", "..", "a/b", "..\\..", "C:", ".bundles", ".logs", "integrity.xef",
                                "ZELVOCHAT.EXE", "app.exe", "integrity.xef.tmp"})
        cases.push_back({Release(version, {Archive("cached.7z")}),
                         "The release version '" + std::string(version) + "' is not a plain folder name"});
    // The path is judged after its ".." parts are applied. In "@/bin/../../escape.dll" the first
    // ".." only leaves bin, the second leaves the version folder. Backslashes count as separators
    // as well.
    for (const char* target : {"@/../escape.dll", "@/bin/../../escape.dll", "..\\escape.dll"})
        cases.push_back({Release("1.0.0", {Copied("evil.dll", target)}),
                         "Package 'evil.dll' has a target path '" + std::string(target) + "' that lies outside the version folder"});
    // A drive letter is refused anywhere in the path, not just at its start, as "@/bin/C:x.dll"
    // shows.
    for (const char* target : {"/tmp/escape.dll", "\\escape.dll", "C:/escape.dll", "@/bin/C:x.dll"})
        cases.push_back({Release("1.0.0", {Copied("evil.dll", target)}),
                         "Package 'evil.dll' has a target path '" + std::string(target) + "' that is rooted or names a drive"});
    // With "@/" nothing follows the version folder, so there would be no file to copy to.
    for (const char* target : {"@/", ""})
        cases.push_back({Release("1.0.0", {Copied("evil.dll", target)}),
                         "Package 'evil.dll' has a target path '" + std::string(target) + "' that names no file inside the version folder"});

    // Names Windows cannot hold, refused on every platform since the release is installed there.
    const std::string nul("1.0.0\0x", 7);
    // The string with the NUL is built with an explicit length of 7, five characters of "1.0.0"
    // plus the NUL and the x; without it the text would end at the NUL and be a good version.
    // Messages show such characters escaped. Device names are reserved in any letter case and with
    // an extension, hence "lpt9.1".
    const struct {
        std::string version, problem;
    } versions[] = {
        {nul, "'1.0.0\\u0000x' holds a control character"},
        {"CON", "'CON' is a reserved device name"},
        {"lpt9.1", "'lpt9.1' is a reserved device name"},
        {"1.1.0.", "'1.1.0.' ends with a dot or a space"},
        {"1.1.0 ", "'1.1.0 ' ends with a dot or a space"},
        {std::string(300, '1'), "'" + std::string(300, '1') + "' is longer than 255 characters"},
    };
    for (const auto& v : versions)
        cases.push_back({Release(v.version, {Archive("cached.7z")}), "The release version " + v.problem});
    // Package names follow the same Windows rules as versions, but the message begins with the
    // package.
    cases.push_back({Release("1.0.0", {Archive("CON")}), "Package 'CON' is a reserved device name"});
    cases.push_back({Release("1.0.0", {Archive("aux.7z")}), "Package 'aux.7z' is a reserved device name"});
    cases.push_back({Release("1.0.0", {Archive("core.7z.")}), "Package 'core.7z.' ends with a dot or a space"});
    cases.push_back({Release("1.0.0", {Archive(std::string("co\tre.7z"))}), "Package 'co\\u0009re.7z' holds a control character"});
    cases.push_back({Release("1.0.0", {Archive("a<b.7z")}), "Package 'a<b.7z' holds a character Windows does not allow"});
    // Each part of a target path is held to these rules, folders included. The message quotes the
    // whole path first and then the part that broke the rule, so both are expected here.
    for (const auto& [target, part] : {std::pair{"@/bin/nul/tool.dll", "'nul' that is a reserved device name"},
                                       std::pair{"@/bin./tool.dll", "'bin.' that ends with a dot or a space"},
                                       std::pair{"@/bin/COM1.dll", "'COM1.dll' that is a reserved device name"}})
        cases.push_back({Release("1.0.0", {Copied("tool.dll", target)}),
                         "Package 'tool.dll' has a target path '" + std::string(target) + "' that has a part " + part});

    // The expected text is only a part of the message. The release is printed on failure because
    // many cases share the version 1.0.0.
    for (const auto& c : cases) EXPECT_THAT(Refusal(c.release), HasSubstr(c.error)) << ToString(c.release);

    // This has to follow the loop: cfg is shared, and from here on each plan sees a configuration
    // without endpoints. The list is present but empty, which is refused as well.
    cfg.Endpoints = RecordList<std::string>{};
    EXPECT_EQ(Refusal(Release("1.0.0", {})), "GlobalConfig.Endpoints has no elements");
    // One comparison at the end covers all the refusals above, since none of them may have added,
    // removed or changed a file.
    EXPECT_EQ(FilesUnder(profile->Root()), before);
    EXPECT_FALSE(fs::exists(profile->DataHome() / "escape.dll"));
}

// A package comes as a delta only from what is installed: the record's package of that name
// with the delta's base hash, its version folder on the disk, and a delta entry whose members
// are all there with an address below the endpoint. Anything else plans the package whole.
TEST_F(ReleasePlanTest, APackageIsPlannedAsTheDeltaFromTheInstalledCopy) {
    const std::string base(64, 'c'), deltaHash(64, 'd');
    // A delta from another base comes first in the list, so the planner has to search for the
    // entry that matches the installed hash; taking the first one would give the address
    // "elsewhere/x".
    const auto withDelta = [&](PackageDelta delta) {
        UpdatePackage core = Archive("core.7z");
        core.Deltas = RecordList<PackageDelta>{PackageDelta{std::string(64, '9'), "elsewhere/x", 1, deltaHash}, delta};
        return Release("1.2.0", {core});
    };
    const PackageDelta good{base, "packages/1.2.0/deltas/" + base + "/core.7z", 1234, deltaHash};
    // The installed package is spelled "Core.7z" and the released one "core.7z", so the two are
    // found to be the same package only if letter case is ignored. Its hash is what the delta's
    // base must equal.
    const auto installed = [&](const std::string& version, const std::string& hash) {
        UpdatePackage core = Archive("Core.7z");
        core.Hash = hash;
        return std::optional(Release(version, {core}));
    };
    // Only 1.1.0 exists on the disk. A record that names 1.0.0 therefore stands for an
    // installation whose folder was deleted.
    fs::create_directories(Root() / "1.1.0");

    const ReleasePlan plan = PlanRelease(ctx->folders, cfg, withDelta(good), "beta", installed("1.1.0", base));
    ASSERT_NE(plan.packages[0].delta, nullptr);
    const DeltaPlan& delta = *plan.packages[0].delta;
    EXPECT_EQ(delta.transfer.name, "core.7z");
    // The delta's path is appended directly to the endpoint, without the channel and version that
    // a whole package's address gets.
    EXPECT_EQ(delta.transfer.url, "https://dist.example/packages/1.2.0/deltas/" + base + "/core.7z");
    // The file name joins the package name with the leading part of the delta's own hash, so
    // different deltas of one package do not share a file in .bundles. The run of d shows that it
    // is not the base's hash, which is all c.
    EXPECT_EQ(delta.transfer.file, Root() / ".bundles" / "core.7z.dddddddddddddddd.delta");
    EXPECT_EQ(delta.transfer.hash, deltaHash);
    EXPECT_EQ(delta.transfer.size, 1234u);
    EXPECT_EQ(delta.baseVersion, "1.1.0");
    EXPECT_EQ(delta.baseFolder, Root() / "1.1.0");

    // Each copy differs from the good delta in a single member, so a fallback can be traced to
    // that member.
    PackageDelta noHash = good, shortHash = good, noSize = good, climbs = good, url = good, spaced = good;
    noHash.Hash.reset();
    shortHash.Hash = "abc";
    noSize.Size.reset();
    // One ".." undoes "packages", the next climbs above the endpoint.
    climbs.Path = "packages/../../etc/passwd";
    url.Path = "https://evil.example/core.7z";
    spaced.Path = "packages/a b";
    const struct {
        const char* why;
        UpdateManifest release;
        std::optional<UpdateManifest> installed;
    } whole[] = {
        {"nothing installed", withDelta(good), std::nullopt},
        {"another base", withDelta(good), installed("1.1.0", std::string(64, 'e'))},
        {"the base's folder is gone", withDelta(good), installed("1.0.0", base)},
        {"the same version installed", withDelta(good), installed("1.2.0", base)},
        {"no hash", withDelta(noHash), installed("1.1.0", base)},
        {"a hash that is no SHA-256", withDelta(shortHash), installed("1.1.0", base)},
        {"no size", withDelta(noSize), installed("1.1.0", base)},
        {"an address that climbs", withDelta(climbs), installed("1.1.0", base)},
        {"an address of another host", withDelta(url), installed("1.1.0", base)},
        {"an address to escape", withDelta(spaced), installed("1.1.0", base)},
    };
    // A delta that cannot be used is no reason to refuse the release: planning must not throw, and
    // the package stays in the plan without a delta.
    for (const auto& c : whole)
        EXPECT_EQ(PlanRelease(ctx->folders, cfg, c.release, "beta", c.installed).packages[0].delta, nullptr) << c.why;
}

}  // namespace
}  // namespace zelvo::testing
