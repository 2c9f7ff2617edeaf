#pragma once
// Helpers shared by the engine's unit and integration suites: a log that keeps its lines, a
// recorder of status callbacks (or observer of a run), a sleeper with a hook, a network namespace
// of one's own, and a profile with the nginx host.
#include <spdlog/logger.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/sleeper.h"
#include "fixtures/network_namespace.h"
#include "fixtures/nginx_server.h"
#include "fixtures/temp_profile.h"
#include "documents/global_config.h"
#include "update/status/update_status_handler.h"
#include "update/download_manager.h"
#include "update/run_inputs.h"
#include "update/update_context.h"

namespace zelvo {
// Readable values in test failure messages.
inline void PrintTo(const DownloadProgressArgs& v, std::ostream* os) { *os << ToString(v); }
inline void PrintTo(const DownloadProgressWithNameArgs& v, std::ostream* os) { *os << ToString(v); }
inline void PrintTo(const UnpackWithNameArgs& v, std::ostream* os) { *os << ToString(v); }
inline void PrintTo(const GenericWithNameArgs& v, std::ostream* os) { *os << ToString(v); }
}  // namespace zelvo

namespace zelvo::testing {

struct LogLine {
    spdlog::level::level_enum level;
    std::string text;
};

// Installs a logger that keeps every line; puts the previous logger back when destroyed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> Lines() const;
    std::vector<std::string> At(spdlog::level::level_enum level) const;
    bool Has(const std::string& text) const;  // some line equals `text`

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Records every callback of a handler (or every event of a run it observes), in the order they
// were made. Download reports arrive through the run's task runner: Downloads(runner) first
// waits for it to run what was posted.
class StatusRecorder {
public:
    virtual ~StatusRecorder() = default;
    // The handler whose callbacks are the four below (the recorder must outlive it).
    UpdateStatusHandler Handler();
    virtual void OnDownload(const DownloadProgressWithNameArgs& args);
    virtual void OnUnpack(const UnpackWithNameArgs& args);
    virtual void OnGeneric(const GenericWithNameArgs& args);
    virtual void OnStep(UpdateStepKind kind);

    std::vector<DownloadProgressWithNameArgs> Downloads(TaskRunner& runner) const;
    std::vector<UnpackWithNameArgs> Unpacks() const;
    std::vector<GenericWithNameArgs> Generics() const;
    std::vector<UpdateStepKind> Steps() const;
    // Every callback but download reports, as text, in order: "step Download",
    // "unpack a.7z begin", "generic delete-old end".
    std::vector<std::string> Events() const;
    // Download reports of one name, in the order they were made (they may run out of order).
    std::vector<DownloadProgressWithNameArgs> DownloadsOf(TaskRunner& runner, const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<DownloadProgressWithNameArgs> downloads_;
    std::vector<UnpackWithNameArgs> unpacks_;
    std::vector<GenericWithNameArgs> generics_;
    std::vector<UpdateStepKind> steps_;
    std::vector<std::string> events_;
};

// The steps of a full update to `manifest` from `cfg` over the record on disk, with the release
// planned (no launcher question: nothing is logged), for tests that run a step on its own.
struct PlannedRun {
    PlannedRun(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest) : steps(ctx, inputs) {
        inputs.decision = LaunchDecision::FullUpdate;
        inputs.installed = InstalledRecord::Read(ctx.folders);
        inputs.release = PlanRelease(ctx.folders, cfg, manifest, ctx.channel);
        inputs.cfg = std::move(cfg);
        inputs.manifest = std::move(manifest);
    }
    RunInputs inputs;
    DownloadManager steps;
};
inline std::unique_ptr<PlannedRun> Planned(const UpdateContext& ctx, GlobalConfig cfg, UpdateManifest manifest) {
    return std::make_unique<PlannedRun>(ctx, std::move(cfg), std::move(manifest));
}

// Records pauses like RecordingSleeper and runs `hook` with the pause's number (1, 2, ...).
class HookSleeper final : public Sleeper {
public:
    explicit HookSleeper(std::function<void(int)> hook) : hook_(std::move(hook)) {}
    void Sleep(std::chrono::milliseconds duration) override;
    std::vector<std::chrono::milliseconds> Pauses() const;

private:
    std::function<void(int)> hook_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

// Binds an abstract Unix socket, by default "zelvo-pipe" as the running chat client does.
class ChatPipe {
public:
    explicit ChatPipe(const std::string& name = "zelvo-pipe");
    ~ChatPipe();

private:
    int fd_ = -1;
};

// Writes `files` (relative path -> content) into a fresh 7z archive (libarchive's writer).
void MakeArchive(const std::filesystem::path& archive, const std::map<std::string, std::string>& files);
// Copies a checked-in archive of tests/unit/engine/fixtures to `archive`, for suites that run
// without 7zz: first.7z {bin/same.txt: first, first.txt: 1}, last.7z {bin/same.txt: last,
// docs/last.txt: 3}, good.7z {a.txt: a}.
void PutArchive(const std::string& name, const std::filesystem::path& archive);

// Bootstrap configuration whose URLs point at `host` (host:port):
// packages at https://<host>/live/<version>/<package>, the launcher at https://<host>/launcher.bin.
GlobalConfig TestConfig(const std::string& host);

// `options` with clients that trust `caFile` beside the system CAs, and short download limits.
ContextOptions Trusting(ContextOptions options, const std::string& caFile);

// A profile with the nginx TLS host (in a network namespace of the test's own where one may
// be made, so that the chat client's pipe can be bound) and a context that trusts the host
// and names it the bootstrap host. The running program is a setup file in a download folder,
// outside the installation.
class HostedTest : public ProfileTest {
protected:
    void SetUp() override;
    void TearDown() override;  // the context goes first: no report outlives its recorder

    std::filesystem::path setupFile() const { return profile->Home() / "Downloads/ZelvoChat_Setup"; }
    // Makes the context anew with `self` as the running launcher, and `pauses` in place of the
    // profile's sleeper when given.
    void RunningFrom(const std::filesystem::path& self, std::shared_ptr<Sleeper> pauses = nullptr);

    bool ownNamespace = false;
    std::unique_ptr<NginxServer> server;
};

}  // namespace zelvo::testing
