// Post-install hooks: path rules, the two tools, and the step that runs them with its pauses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "fixtures/temp_profile.h"
#include "update/release_plan.h"
#include "update/steps/post_install_hooks.h"
#include "update/hooks.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProfileTest;
using testing::ReadFile;
using testing::WriteFile;
using ::testing::ElementsAre;

// Checks post-install hooks at three depths: path resolution alone, single hooks built by ToHook
// and run against a temporary profile, and whole manifests passed through PlanRelease to
// ExecutePostInstallHooks. Entry and Release build the input, and the fixed name "hook" they give
// each entry reappears in the expected records and error texts. The step tests collect reported
// step kinds in a vector and read the pauses from the profile's sleeper. Both keep growing during
// a test, so tests that loop over several manifests clear them or compare differences.
PostInstallHook Entry(std::optional<std::string> tool, std::optional<std::string> query, std::optional<std::string> origin,
                      std::optional<std::string> target, bool override = false) {
    return {"hook", std::move(tool), std::move(query), std::move(origin), std::move(target), override};
}

// Elements are optional so that a test can pass std::nullopt as an empty manifest entry. An empty
// vector still gives a list that is present; a test that wants no list at all has to reset the
// member itself.
UpdateManifest Release(std::vector<std::optional<PostInstallHook>> hooks) {
    UpdateManifest m;
    m.Version = "1.4.0";
    m.PostInstallHooks = std::move(hooks);
    return m;
}

TEST(HookPathTest, AtPathsLieInTheVersionFolder) {
    const fs::path r = "/data/.zelvo-chat/1.4.0";
    struct Case {
        std::string hookPath;
        fs::path resolved;
    } cases[] = {
        {"@/bin/app.cfg", r / "bin/app.cfg"},
        {"@app.cfg", r / "app.cfg"},
        {"@//app.cfg", r / "app.cfg"},
        {"@/a@b.txt", r / "ab.txt"},
        {"@", r / ""},
        {"/etc/zelvo/x.txt", "/etc/zelvo/x.txt"},
        {"relative/x@y.txt", "relative/x@y.txt"},
        {"../beside.txt", "../beside.txt"},  // without "@" the vendor's own choice of place
        {"@/a/../b.txt", r / "a/../b.txt"},
        {"@/./a\\b.txt", r / "./a\\b.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveHookPath(c.hookPath, r), c.resolved) << c.hookPath;
}

// An "@" path that would leave the version folder on either platform is refused by name.
TEST(HookPathTest, AtPathsThatLeaveTheVersionFolderAreRefused) {
    const fs::path r = "/data/.zelvo-chat/1.4.0";
    // The depth is judged after the "@" signs are removed. "@/x/@../../y" becomes "x/../../y",
    // which goes down one and up two; with the sign left in, "@.." would pass for an ordinary
    // folder name. Backslashes and drive letters are refused on Linux as well, although they are
    // plain characters there.
    for (const std::string hookPath : {"@/../../escape.txt", "@/..", "@/a/../../x", "@/a/..\\..\\x", "@..\\x",
                                       "@\\x.txt", "@/\\x.txt", "@C:\\x.txt", "@/c:x", "@/x/@../../y"}) {
        try {
            ResolveHookPath(hookPath, r, "bad hook");
            ADD_FAILURE() << "accepted " << hookPath;
        } catch (const InvalidDataError& e) {
            // The message quotes the path as the manifest gave it, with "@" and backslashes, not
            // the resolved form.
            EXPECT_EQ(std::string(e.what()),
                      "Hook 'bad hook' path '" + hookPath + "' leaves the version folder /data/.zelvo-chat/1.4.0");
        }
    }
}

// The record tests build and compare hooks without running them, so this folder need not exist.
const fs::path kVersionFolder = "/data/.zelvo-chat/1.4.0";

TEST(HookRecordTest, TextFormsAndEquality) {
    const CopyHook copy("n", "o", "t", false, kVersionFolder);
    // Booleans print capitalised, and the version folder appears in neither text form. A target
    // keeps its "@" here, so resolving a path must not change the text of the record.
    EXPECT_EQ(copy.ToString(), "CopyHook { Name = n, Origin = o, Target = t, Override = False, IsPostInstall = True, Tool = cp }");
    EXPECT_EQ(EmitHook("n", "#version", "@/v.txt", true, kVersionFolder, "1.4.0").ToString(),
              "EmitHook { Name = n, Query = #version, Target = @/v.txt, Override = True, IsPostInstall = True, Tool = emit }");
    EXPECT_EQ(copy, CopyHook("n", "o", "t", false, "/elsewhere"));  // the record's members alone
    EXPECT_NE(copy, CopyHook("n", "o", "t", true, kVersionFolder));
    EXPECT_NE(copy, CopyHook("n", "O", "t", false, kVersionFolder));
    EXPECT_NE(EmitHook("n", "q", "t", false, kVersionFolder, "1.4.0"), EmitHook("n", "Q", "t", false, kVersionFolder, "1.4.0"));
}

TEST(HookRecordTest, ToHookPicksTheToolByExactName) {
    auto copy = ToHook(Entry("cp", "dropped", "@/a", "@/b", true), kVersionFolder, "1.4.0");
    // A fatal assertion, because the next statement dereferences the same cast and would crash on
    // null.
    ASSERT_NE(dynamic_cast<CopyHook*>(copy.get()), nullptr);
    EXPECT_EQ(*dynamic_cast<CopyHook*>(copy.get()), CopyHook("hook", "@/a", "@/b", true, kVersionFolder));

    auto emit = ToHook(Entry("emit", "#version", "dropped", "@/v.txt"), kVersionFolder, "1.4.0");
    ASSERT_NE(dynamic_cast<EmitHook*>(emit.get()), nullptr);
    EXPECT_EQ(*dynamic_cast<EmitHook*>(emit.get()), EmitHook("hook", "#version", "@/v.txt", false, kVersionFolder, "1.4.0"));

    // Tool names are case-sensitive, and an empty or absent tool gets the same NotImplementedError
    // as an unknown one.
    for (const std::optional<std::string>& tool : {std::optional<std::string>("CP"), std::optional<std::string>("zip"),
                                                   std::optional<std::string>(""), std::optional<std::string>()})
        EXPECT_THROW(ToHook(Entry(tool, "q", "o", "t"), kVersionFolder, "1.4.0"), NotImplementedError) << tool.value_or("(absent)");

    // A field the chosen tool needs must be present: origin and target for cp, query and target
    // for emit. The failure comes from ToHook, before anything runs, whereas a surplus field, such
    // as the query of a copy above, is ignored.
    EXPECT_THROW(ToHook(Entry("cp", std::nullopt, std::nullopt, "t"), kVersionFolder, "1.4.0"), InvalidDataError);
    EXPECT_THROW(ToHook(Entry("cp", std::nullopt, "o", std::nullopt), kVersionFolder, "1.4.0"), InvalidDataError);
    EXPECT_THROW(ToHook(Entry("emit", std::nullopt, std::nullopt, "t"), kVersionFolder, "1.4.0"), InvalidDataError);
    EXPECT_THROW(ToHook(Entry("emit", "#version", std::nullopt, std::nullopt), kVersionFolder, "1.4.0"), InvalidDataError);
}

class HookActTest : public ProfileTest {
protected:
    fs::path Version() const { return ctx->folders.VersionFolder("1.4.0"); }
    // The result of DoActAsync is not used, so the file work must be finished, and any exception
    // thrown, by the time the call returns. The temporary hook lives until the end of this
    // statement.
    void Act(const PostInstallHook& entry) { ToHook(entry, Version(), "1.4.0")->DoActAsync(); }
};

TEST_F(HookActTest, EmitWritesTheVersionOnlyForTheExactQuery) {
    struct Case {
        // An unrecognised query is not an error: it produces an empty file. Case, the "#" and a
        // trailing blank all count.
        std::string query, content;
    } cases[] = {{"#version", "1.4.0"}, {"#Version", ""}, {"version", ""}, {"#version ", ""}};
    for (const auto& c : cases) {
        // An existing target is rewritten even though Override is false.
        WriteFile(Version() / "version.txt", "previous content");
        Act(Entry("emit", c.query, std::nullopt, "@/version.txt", false));
        EXPECT_EQ(ReadFile(Version() / "version.txt"), c.content) << c.query;
    }
    // Emit does not create missing parent folders; it fails and leaves none behind.
    EXPECT_THROW(Act(Entry("emit", "#version", std::nullopt, "@/missing/v.txt")), IoError);
    EXPECT_FALSE(fs::exists(Version() / "missing"));
}

TEST_F(HookActTest, CopyReplacesOnlyWithOverride) {
    WriteFile(Version() / "app.default.cfg", "defaults");
    WriteFile(Version() / "app.cfg", "user settings");
    // Without Override an existing target makes the copy fail, and the user's file must survive
    // the attempt.
    EXPECT_THROW(Act(Entry("cp", std::nullopt, "@/app.default.cfg", "@/app.cfg", false)), IoError);
    EXPECT_EQ(ReadFile(Version() / "app.cfg"), "user settings");

    Act(Entry("cp", std::nullopt, "@/app.default.cfg", "@/app.cfg", true));
    EXPECT_EQ(ReadFile(Version() / "app.cfg"), "defaults");

    const fs::path outside = profile->Root() / "copy.cfg";  // a path without "@" is used as it is
    // Override can stay false here because the target does not exist yet.
    Act(Entry("cp", std::nullopt, "@app.default.cfg", outside.string(), false));
    EXPECT_EQ(ReadFile(outside), "defaults");

    // Override permits replacing a file, not creating the folder it should go into.
    EXPECT_THROW(Act(Entry("cp", std::nullopt, "@/app.default.cfg", "@/new/app.cfg", true)), IoError);
    EXPECT_FALSE(fs::exists(Version() / "new"));
    EXPECT_THROW(Act(Entry("cp", std::nullopt, "@/absent.cfg", "@/x.cfg", true)), IoError);
}

class PostInstallStepTest : public ProfileTest {
protected:
    std::vector<UpdateStepKind> steps;
    // The callback captures this, so the handler must not outlive the fixture.
    UpdateStatusHandler Handler() {
        return UpdateStatusHandler([](const DownloadProgressWithNameArgs&) {}, [](const UnpackWithNameArgs&) {},
                                   [](const GenericWithNameArgs&) {}, [this](UpdateStepKind k) { steps.push_back(k); });
    }
    // The manifest is taken by value because ExecOs is filled in here; callers pass const
    // manifests from their loops.
    void Run(UpdateManifest manifest) {
        GlobalConfig cfg;
        cfg.Endpoints = RecordList<std::string>{std::string("dist.test")};
        manifest.ExecOs = ExecOs{{}, ExecTarget{"1.4.0/client", RecordList<std::string>{}}, {}};
        ExecutePostInstallHooks(*ctx, PlanRelease(ctx->folders, cfg, manifest, ctx->channel), Handler());
    }
    fs::path Version() const { return ctx->folders.VersionFolder("1.4.0"); }
};

TEST_F(PostInstallStepTest, EveryHookIsFollowedByATwoSecondPause) {
    // The copy reads what the first emit wrote, so "1.4.0" in b.txt also proves that hooks run in
    // list order.
    Run(Release({Entry("emit", "#version", std::nullopt, "@/a.txt"), Entry("cp", std::nullopt, "@/a.txt", "@/b.txt"),
                 Entry("emit", "#version", std::nullopt, "@/c.txt")}));
    EXPECT_THAT(steps, ElementsAre(UpdateStepKind::PostInstall));
    // Three hooks give three pauses, so the last one is followed by a pause too.
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(2000ms, 2000ms, 2000ms));
    EXPECT_EQ(ReadFile(Version() / "b.txt"), "1.4.0");
    EXPECT_TRUE(fs::exists(Version() / "c.txt"));
}

TEST_F(PostInstallStepTest, NoHooksReportsTheStepWithoutPause) {
    UpdateManifest absent = Release({});
    // Covers a manifest with no list, next to one whose list is empty.
    absent.PostInstallHooks.reset();
    for (const auto& manifest : {Release({}), absent}) {
        steps.clear();
        Run(manifest);
        EXPECT_THAT(steps, ElementsAre(UpdateStepKind::PostInstall));
    }
    EXPECT_TRUE(sleeper->Pauses().empty());
}

TEST_F(PostInstallStepTest, AFailingHookStopsTheStepAndKeepsEarlierWork) {
    // In both lists the second of three hooks fails while running: once for a missing origin, once
    // for a missing target folder.
    const std::vector<std::optional<PostInstallHook>> failing[] = {
        {Entry("emit", "#version", std::nullopt, "@/a.txt"), Entry("cp", std::nullopt, "@/absent.txt", "@/b.txt"),
         Entry("emit", "#version", std::nullopt, "@/c.txt")},
        {Entry("emit", "#version", std::nullopt, "@/a.txt"), Entry("emit", "#version", std::nullopt, "@/missing/b.txt"),
         Entry("emit", "#version", std::nullopt, "@/c.txt")},
    };
    for (const auto& hooks : failing) {
        // Removes the previous round's a.txt, so the check below sees only this round's work. Run
        // has to bring the folder back, since a hook does not create parents.
        fs::remove_all(Version());
        const std::size_t pausesBefore = sleeper->Pauses().size();
        EXPECT_THROW(Run(Release(hooks)), ZelvoError);
        // Pauses add up across rounds, hence the difference. The single one follows the first
        // hook; the failing hook gets none.
        EXPECT_EQ(sleeper->Pauses().size() - pausesBefore, 1u);
        EXPECT_EQ(ReadFile(Version() / "a.txt"), "1.4.0");
        EXPECT_FALSE(fs::exists(Version() / "c.txt"));
    }
    // An unknown tool or an empty entry refuses the list before the first hook runs.
    for (const auto& refused : {Release({Entry("emit", "#version", std::nullopt, "@/d.txt"), Entry("zip", std::nullopt, "@/a", "@/b")}),
                                Release({Entry("emit", "#version", std::nullopt, "@/d.txt"), std::nullopt})})
        EXPECT_THROW(Run(refused), ZelvoError);
    EXPECT_FALSE(fs::exists(Version() / "d.txt"));
}

// Emit and copy hooks alike: a path leaving the version folder refuses the list before the
// first hook runs, so nothing is written anywhere and no pause is taken.
TEST_F(PostInstallStepTest, AnEscapingPathRefusesEveryHookBeforeTheFirstRuns) {
    // Gives the second case a readable origin, so only its target path can be the reason for
    // refusal.
    WriteFile(Version() / "a.txt", "payload");
    const fs::path escaped = profile->DataHome() / "escape.txt";  // beside the installation root
    // Covers an emit target, a copy target and a copy origin, since each of them goes through the
    // path rule.
    const PostInstallHook escaping[] = {
        Entry("emit", "#version", std::nullopt, "@/../../escape.txt"),
        Entry("cp", std::nullopt, "@/a.txt", "@/../../escape.txt", true),
        Entry("cp", std::nullopt, "@/../../../../../../etc/hostname", "@/copied.txt", true),
    };
    for (const auto& bad : escaping) {
        SCOPED_TRACE(bad.Target.value_or(""));
        const auto before = testing::FilesUnder(profile->Root());
        try {
            // The valid hook goes first: if paths were checked only as each hook ran, first.txt
            // would be left behind and a pause recorded.
            Run(Release({Entry("emit", "#version", std::nullopt, "@/first.txt"), bad}));
            ADD_FAILURE() << "no failure";
        } catch (const InvalidDataError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("Hook 'hook' path '@/../../"));
        }
        EXPECT_EQ(testing::FilesUnder(profile->Root()), before);
        EXPECT_FALSE(fs::exists(escaped));
    }
    EXPECT_TRUE(sleeper->Pauses().empty());
}

}  // namespace
}  // namespace zelvo
