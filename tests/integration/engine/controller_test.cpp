// One headless run of the program against a release served by nginx over TLS: the launch
// decision, and how an update run ends (its two pauses, the client's start, the launcher
// replacement, failures and cancellation), as an observer sees it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "config/zelvo_folders.h"
#include "documents/json_mapping.h"
#include "fixtures/signed_documents.h"
#include "platform/process.h"
#include "update/accepted_serials.h"
#include "engine_test_support.h"
#include "update/update_controller.h"
#include "update/zelvo_hashing.h"
#include "update/installed_record.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class ControllerTest : public HostedTest {
protected:
    void SetUp() override {
        HostedTest::SetUp();
        MakeArchive(server->Root() / "live/1.1.0/app.7z", {{"zelvo-chat-stub", "client"}});
        release.Version = "1.1.0";
        release.Packages = RecordList<UpdatePackage>{UpdatePackage{
            std::string("app.7z"), std::nullopt, ZelvoHashing::ComputeSha256Async(server->Root() / "live/1.1.0/app.7z"),
            std::nullopt}};
        release.ExecOs = ExecOs{{}, ExecTarget{"1.1.0/zelvo-chat-stub", RecordList<std::string>{"--tray"}}, {}};
    }

    // Serves the bootstrap document, with `launcher` as the current launcher, and `manifest`
    // as the live channel's release.
    void Publish(const UpdateManifest& manifest, const std::string& launcher = "published launcher") {
        WriteFile(server->Root() / "launcher.bin", launcher);
        GlobalConfig cfg = TestConfig(server->Host());
        cfg.Self->LatestHash = "sha256:" + ZelvoHashing::ComputeSha256Async(server->Root() / "launcher.bin");
        WriteFile(server->Root() / "manifest.json", json::WriteGlobalConfig(cfg));
        WriteFile(server->Root() / "live/manifest.json", json::WriteUpdateManifest(manifest));
    }
    // Decides, then runs what was decided; returns once every report has reached `observer`.
    RunOutcome DecideAndRun(StatusRecorder& observer) {
        UpdateController controller(*ctx);
        RunOutcome outcome = controller.Run(controller.Decide(InstalledRecord::Read(ctx->folders)), observer.Handler());
        ctx->Runner().Drain();
        return outcome;
    }

    UpdateManifest release;
    LogCapture log;
    StatusRecorder observer;
};

TEST_F(ControllerTest, TheDecisionFollowsTheInstalledReleaseAndTheRunningLauncher) {
    Publish(release);
    UpdateController first(*ctx);
    const RunInputs inputs = first.Decide(InstalledRecord::Read(ctx->folders));
    EXPECT_EQ(inputs.decision, LaunchDecision::FullUpdate);  // nothing installed
    EXPECT_TRUE(log.Has("Required to update, launch..."));
    ASSERT_EQ(first.Run(inputs, observer.Handler()).kind, RunOutcome::Kind::StartClient);

    EXPECT_EQ(UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders)).decision, LaunchDecision::StartClient);
    EXPECT_TRUE(log.Has("No need to update, launch app..."));
    // The decision goes by the record as the start read it: the file is not read a second time.
    const InstalledRecord installed = InstalledRecord::Read(ctx->folders);
    fs::remove(ctx->folders.LatestVersionHeader());
    EXPECT_EQ(UpdateController(*ctx).Decide(installed).decision, LaunchDecision::StartClient);
    WriteManifestAsync(ctx->folders, *installed.Manifest());

    // The installed launcher runs, and another one is published.
    RunningFrom(ctx->folders.LauncherEndFile());
    Publish(release, "a newer launcher");
    EXPECT_EQ(UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders)).decision, LaunchDecision::LauncherUpdate);
    EXPECT_TRUE(log.Has("Required to update self, launch..."));
}

TEST_F(ControllerTest, AFullUpdateEndsInTheClientsStartBetweenOneSecondPauses) {
    Publish(release);
    const RunOutcome outcome = DecideAndRun(observer);

    ASSERT_EQ(outcome.kind, RunOutcome::Kind::StartClient) << outcome.failure;
    // The client is started as the manifest describes: from the root folder.
    const fs::path root = profile->InstallRoot();
    EXPECT_EQ(outcome.startInfo.file, root / "1.1.0" / "zelvo-chat-stub");
    EXPECT_EQ(outcome.startInfo.arguments, std::vector<std::string>{"--tray"});
    EXPECT_EQ(outcome.startInfo.workingDirectory, root);
    EXPECT_EQ(ReadFile(root / "1.1.0" / "zelvo-chat-stub"), "client");
    // One second before the flow and one after it; the shortcut step's own pause between.
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(1s, 4s, 1s));
    EXPECT_THAT(observer.Events(),
                ElementsAre("step Download", "step Verify", "step Install", "unpack app.7z begin", "unpack app.7z end",
                            "step PostInstall", "generic create-shortcut begin", "generic create-shortcut end",
                            "step Complete"));
    EXPECT_TRUE(log.Has("every is ok, launch app..."));
    EXPECT_THAT(log.At(spdlog::level::err), IsEmpty());
}

TEST_F(ControllerTest, AStagedLauncherEndsInTheReplacementInsteadOfTheClient) {
    Publish(release);
    ASSERT_EQ(DecideAndRun(observer).kind, RunOutcome::Kind::StartClient);
    RunningFrom(ctx->folders.LauncherEndFile());
    Publish(release, "a newer launcher");
    StatusRecorder launcherRun;
    LogCapture lines;

    const RunOutcome outcome = DecideAndRun(launcherRun);

    EXPECT_EQ(outcome.kind, RunOutcome::Kind::ReplaceLauncher) << outcome.failure;
    EXPECT_EQ(ReadFile(ctx->folders.LauncherEndFileNew()), "a newer launcher");
    EXPECT_TRUE(lines.Has("started flow for update launcher..."));
    EXPECT_THAT(launcherRun.Events(), ElementsAre("generic self-update begin", "generic self-update end", "step Complete"));
    EXPECT_FALSE(launcherRun.DownloadsOf(ctx->Runner(), "Launcher").empty());
    EXPECT_TRUE(lines.Has("IsRequiredReloadLauncherAfterUpdate flagged, run script for replace launcher..."));
    EXPECT_FALSE(lines.Has("every is ok, launch app..."));
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(1s, 4s, 1s, 1s, 4s, 1s));  // the self-update's own pause
}

// A replacement script that did nothing leaves the staged launcher beside the old one: the next
// start swaps them itself and hands over, instead of staging and handing over again forever;
// when that swap fails too, the client starts and the launcher update waits.
TEST_F(ControllerTest, AStagedLauncherTheScriptLeftIsSwappedInAtTheNextStart) {
    const fs::path installed = ctx->folders.LauncherEndFile();
    const fs::path staged = ctx->folders.LauncherEndFileNew();
    const fs::path aside = fs::path(installed).concat("." + std::to_string(platform::CurrentProcessId()) + ".old");
    struct Case {
        const char* what;
        bool blockAside;  // a folder where the old launcher would be moved
        LaunchDecision decision;
        std::string installedAfter;
        std::string logged;
    } cases[] = {
        {"swapped", false, LaunchDecision::RestartLauncher, "a newer launcher", "launcher swapped without the script: "},
        {"swap fails", true, LaunchDecision::StartClient, "the old launcher",
         "cannot swap the staged launcher " + staged.string() + " into place; the launcher update waits for a later start"},
    };
    Publish(release);
    ASSERT_EQ(DecideAndRun(observer).kind, RunOutcome::Kind::StartClient);
    RunningFrom(installed);
    Publish(release, "a newer launcher");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(aside);
        WriteFile(installed, "the old launcher");
        WriteFile(staged, "a newer launcher");
        if (c.blockAside) WriteFile(aside / "in-the-way", "");
        LogCapture lines;

        EXPECT_EQ(UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders)).decision, c.decision);

        EXPECT_EQ(ReadFile(installed), c.installedAfter);
        EXPECT_EQ(fs::exists(staged), c.blockAside);
        if (!c.blockAside) EXPECT_EQ(ReadFile(aside), "the old launcher");
        bool logged = false;
        for (const auto& line : lines.Lines()) logged = logged || line.text.starts_with(c.logged);
        EXPECT_TRUE(logged) << c.logged;
    }
    // A staged file of an older publication is left alone: the launcher update replaces it.
    fs::remove_all(aside);
    WriteFile(installed, "the old launcher");
    WriteFile(staged, "an older launcher");
    EXPECT_EQ(UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders)).decision, LaunchDecision::LauncherUpdate);
    EXPECT_EQ(ReadFile(installed), "the old launcher");
}

TEST_F(ControllerTest, AFailedFlowIsLoggedAndReturnedWithItsFullText) {
    UpdateManifest unusable = release;
    unusable.Version = "..";
    struct Case {
        const char* what;
        const UpdateManifest& published;
        bool chatClientRunning;
        std::string failure;
    } cases[] = {
        {"unusable version", unusable, false, "zelvo::InvalidDataError: The release version '..' is not a plain folder name"},
        {"chat client running", release, true, "zelvo::NotSupportedError: Please close zelvo before update"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.chatClientRunning && !ownNamespace) continue;  // binding zelvo-pipe needs a namespace of its own
        std::unique_ptr<ChatPipe> chatClient = c.chatClientRunning ? std::make_unique<ChatPipe>() : nullptr;
        Publish(c.published);
        LogCapture lines;
        auto pauses = std::make_shared<RecordingSleeper>();
        RunningFrom(setupFile(), pauses);

        const RunOutcome outcome = DecideAndRun(observer);

        EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
        EXPECT_THAT(outcome.failure, StartsWith(c.failure));
        const auto errors = lines.At(spdlog::level::err);
        ASSERT_FALSE(errors.empty());
        EXPECT_THAT(errors.back(), StartsWith("failed update\r\n" + c.failure));
        EXPECT_THAT(pauses->Pauses(), ElementsAre(1s));  // the run ended before its second pause
        EXPECT_FALSE(lines.Has("every is ok, launch app..."));
        EXPECT_EQ(ReadManifestAsync(ctx->folders), std::nullopt);  // nothing recorded as installed
    }
}

// With signed documents the bootstrap serial counts once verified, the manifest's only once its
// release was installed or found current: a run that failed leaves the release installed before
// it acceptable at the next start.
TEST_F(ControllerTest, AManifestSerialIsRecordedOnceItsReleaseIsInstalledOrCurrent) {
    const SecretKey vendor = SecretKey::Generate();
    ContextOptions options = Trusting(Options(), server->CaFile().string());
    options.bootstrapHost = server->Host();
    options.ownFile = setupFile();
    options.trustedKeys = {vendor.Public()};
    UseContext(options);
    const auto publishSigned = [&](const UpdateManifest& manifest, std::uint64_t serial) {
        Publish(manifest);
        SignHostDocument(server->Root(), "manifest.json", vendor,
                         {SignedDocument::Bootstrap, ctx->bootstrapHost, serial, std::nullopt});
        SignHostDocument(server->Root(), "live/manifest.json", vendor,
                         {SignedDocument::ReleaseManifest, "live", serial, std::nullopt});
    };
    const auto accepted = [&](SignedDocument kind, const std::string& scope) {
        return AcceptedSerials(profile->InstallRoot()).Highest(kind, scope);
    };
    UpdateManifest unusable = release;
    unusable.Version = "..";

    publishSigned(unusable, 5);
    EXPECT_EQ(DecideAndRun(observer).kind, RunOutcome::Kind::Failed);
    EXPECT_EQ(accepted(SignedDocument::Bootstrap, ctx->bootstrapHost), 5u);
    EXPECT_EQ(accepted(SignedDocument::ReleaseManifest, "live"), std::nullopt);

    publishSigned(release, 6);
    EXPECT_EQ(DecideAndRun(observer).kind, RunOutcome::Kind::StartClient);
    EXPECT_EQ(accepted(SignedDocument::ReleaseManifest, "live"), 6u);

    // Current at the next start with a newer serial: recorded by the decision alone.
    publishSigned(release, 7);
    EXPECT_EQ(UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders)).decision, LaunchDecision::StartClient);
    EXPECT_EQ(accepted(SignedDocument::ReleaseManifest, "live"), 7u);
}

// Everything a release names is checked before the first download: a hostile or broken
// manifest costs no transfer and leaves no file, no folder and no record behind.
TEST_F(ControllerTest, AnUnusableReleaseIsRefusedBeforeAnyDownload) {
    const auto with = [&](auto change) {
        UpdateManifest m = release;
        change(m);
        return m;
    };
    const UpdatePackage copy{std::string("tool.dll"), std::string("../../x"), std::string(64, 'a'), std::string("cp")};
    struct Case {
        const char* what;
        UpdateManifest published;
        const char* failure;
    } cases[] = {
        {"version climbing out", with([](UpdateManifest& m) { m.Version = "../../x"; }),
         "zelvo::InvalidDataError: The release version '../../x' is not a plain folder name"},
        {"package name with a folder", with([](UpdateManifest& m) { (*m.Packages)[0]->PackageName = "../app.7z"; }),
         "zelvo::InvalidDataError: package name \"../app.7z\" is not a plain file name"},
        {"copy target outside the version folder", with([&](UpdateManifest& m) { m.Packages->push_back(copy); }),
         "zelvo::InvalidDataError: Package 'tool.dll' has a target path '../../x' that lies outside the version folder"},
        {"hook path leaving the version folder",
         with([](UpdateManifest& m) {
             m.PostInstallHooks = RecordList<PostInstallHook>{
                 PostInstallHook{std::string("v"), std::string("emit"), std::string("{version}"), {},
                                 std::string("@/../../escape.txt"), false}};
         }),
         "zelvo::InvalidDataError: Hook 'v' path '@/../../escape.txt' leaves the version folder"},
        {"no start target", with([](UpdateManifest& m) { m.ExecOs.reset(); }),
         "zelvo::InvalidDataError: cannot start the chat client: execTarget is absent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Publish(c.published);
        StatusRecorder run;
        const RunOutcome outcome = DecideAndRun(run);
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
        EXPECT_THAT(outcome.failure, StartsWith(c.failure));
        EXPECT_THAT(run.Steps(), IsEmpty());  // not even the download step began
        EXPECT_THAT(FilesUnder(profile->InstallRoot()), IsEmpty());
        EXPECT_FALSE(fs::exists(profile->InstallRoot() / ".bundles"));
        EXPECT_FALSE(fs::exists(profile->InstallRoot() / "1.1.0"));
    }
}

// Closing the window cancels the run: it stops at the next step boundary, unlogged as a
// failure, and nothing is recorded as installed.
TEST_F(ControllerTest, ACancelledRunStopsAtTheNextStepAndRecordsNothing) {
    struct Cancelling : StatusRecorder {
        const UpdateContext* run = nullptr;
        void OnStep(UpdateStepKind kind) override {
            StatusRecorder::OnStep(kind);
            if (kind == UpdateStepKind::Verify) run->Cancel();  // the user closed the window
        }
    } cancelling;
    cancelling.run = ctx.get();
    Publish(release);

    const RunOutcome outcome = DecideAndRun(cancelling);

    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Cancelled);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_THAT(cancelling.Events(), ElementsAre("step Download", "step Verify"));
    EXPECT_TRUE(log.Has("update cancelled, the window was closed"));
    EXPECT_THAT(log.At(spdlog::level::err), IsEmpty());
    EXPECT_THAT(sleeper->Pauses(), ElementsAre(1s));
    EXPECT_EQ(ReadManifestAsync(ctx->folders), std::nullopt);
    EXPECT_FALSE(fs::exists(profile->InstallRoot() / "1.1.0"));
}

}  // namespace
}  // namespace zelvo::testing
