// Launcher self-update end to end: the new launcher comes from nginx over TLS, is checked
// against the published hash before it is staged, and the replacement script swaps it in
// after the process that asked for it has exited.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <regex>

#include "common/errors.h"
#include "common/log.h"
#include "config/zelvo_folders.h"
#include "fixtures/nginx_server.h"
#include "fixtures/temp_profile.h"
#include "update/steps/desktop_integration.h"
#include "update/launcher_replacement.h"
#include "update/steps/launcher_self_update.h"
#include "update/zelvo_hashing.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

const std::string kPublished = "#!/bin/sh\necho \"new $#\" > launcher-started\n";

class LauncherUpdateTest : public testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        // The running launcher is the installed one, and it is out of date.
        self = ctx->folders.RootFolder() / "ZelvoChat.exe";
        WriteFile(self, "#!/bin/sh\necho \"old $#\" > launcher-started\n");
        ContextOptions options = Options();
        options.extraCaFile = server.CaFile().string();
        options.ownFile = self;
        UseContext(options);

        WriteFile(profile->Root() / "published", kPublished);
        cfg.Endpoints = RecordList<std::string>{server.Host()};
        cfg.Self = UpdaterManifestInfo{"sha256:" + ZelvoHashing::ComputeSha256Async(profile->Root() / "published"),
                                       "{domain}/launcher/ZelvoChat.exe"};
    }

    UpdateStatusHandler Handler() {
        // Download reports arrive on the task runner's threads.
        return UpdateStatusHandler(
            [this](const DownloadProgressWithNameArgs& a) {
                std::lock_guard lock(eventsMutex);
                downloads.push_back(a);
            },
            [](const UnpackWithNameArgs&) {}, [this](const GenericWithNameArgs& a) { generic.push_back(a); },
            [](UpdateStepKind) {});
    }
    void Publish(const std::string& launcher) { WriteFile(server.Root() / "launcher" / "ZelvoChat.exe", launcher); }

    testing::NginxServer server;
    fs::path self;
    GlobalConfig cfg;
    std::mutex eventsMutex;
    std::vector<DownloadProgressWithNameArgs> downloads;
    std::vector<GenericWithNameArgs> generic;
};

TEST_F(LauncherUpdateTest, AVerifiedLauncherIsStagedExecutable) {
    Publish(kPublished);
    EXPECT_TRUE(SelfUpdateIfNeededAsync(*ctx, PlanLauncher(*ctx, cfg), Handler()));

    const fs::path staged = ctx->folders.LauncherEndFileNew();
    EXPECT_EQ(ReadFile(staged), kPublished);
    struct stat st {};
    ASSERT_EQ(::stat(staged.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(sleeper->Pauses(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(4000)});
    const std::string title = "Downloading update for launcher...";
    EXPECT_EQ(generic, (std::vector<GenericWithNameArgs>{{"self-update", title, false}, {"self-update", title, true}}));
    ctx->Runner().Drain();  // progress reports may be posted to the runner
    std::lock_guard lock(eventsMutex);
    ASSERT_FALSE(downloads.empty());
    for (const auto& d : downloads) EXPECT_EQ(d.name, "Launcher");
}

TEST_F(LauncherUpdateTest, ALauncherThatDoesNotMatchThePublishedHashIsNotStaged) {
    Publish("#!/bin/sh\necho tampered > launcher-started\n");

    EXPECT_THROW(SelfUpdateIfNeededAsync(*ctx, PlanLauncher(*ctx, cfg), Handler()), IntegrityError);

    EXPECT_FALSE(fs::exists(ctx->folders.LauncherEndFileNew()));
    EXPECT_EQ(generic.size(), 1u);  // no completion row
    EXPECT_EQ(ReadFile(self), "#!/bin/sh\necho \"old $#\" > launcher-started\n");
}

TEST_F(LauncherUpdateTest, TheReplacementScriptTakesOverWhenTheProgramHasEnded) {
    Publish(kPublished);
    ASSERT_TRUE(SelfUpdateIfNeededAsync(*ctx, PlanLauncher(*ctx, cfg), Handler()));

    // The script outlives the process that started it; as subreaper this test collects it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path logFile = profile->Root() / "launcher.log";
    auto previous = LogPtr();
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(logFile.string());
    auto logger = std::make_shared<spdlog::logger>("test", sink);
    logger->set_pattern("%v");
    SetLog(logger);
    ctx->Runner().Drain();  // nothing of ours runs on another thread at the fork
    // The program returns from main after starting the script.
    EXPECT_EXIT(
        {
            StartLauncherReplacement(ctx->folders);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    SetLog(previous);

    const std::string log = ReadFile(logFile);
    std::smatch started;
    ASSERT_TRUE(std::regex_search(log, started, std::regex("\npsScript started, pid: (\\d+)\nand exit for me...\n$")))
        << log;
    EXPECT_THAT(log, ::testing::StartsWith("psScript for replace launcher file: launcher=" ));
    // The script execs the launcher: when that process ends, the new launcher has run.
    int status = 0;
    ASSERT_EQ(::waitpid(std::stoi(started[1]), &status, 0), std::stoi(started[1]));
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(profile->WorkDir() / "launcher-started"), "new 0\n");
    EXPECT_EQ(ReadFile(self), kPublished);
    EXPECT_FALSE(fs::exists(ctx->folders.LauncherEndFileNew()));
}

}  // namespace
}  // namespace zelvo
