/*
 * Lets the engine's tests see what a run did and control what surrounds it. LogCapture swaps the
 * current logger for one that fills a sink, and StatusRecorder turns handler callbacks into lists
 * and short event texts; both hand out copies made under a lock, so a test can read while other
 * threads still report. Download reports pass through the task runner, so reading them drains it
 * first. HostedTest depends on order: profile, network namespace, server, then the context, which
 * takes its CA file and host from the server; TearDown releases the context before the server.
 */
#include "engine_test_support.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/log.h"
#include "fixtures/seven_zip_writer.h"
#include "fixtures/temp_profile.h"

namespace zelvo::testing {

// base_sink holds `mutex_` while it calls sink_it_ and flush_, so those must not lock it again,
// whereas Copy is called from outside and has to.
struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<LogLine> Copy() {
        std::lock_guard lock(mutex_);
        return lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload is a view that is valid only during this call, hence the copy. It is the
        // bare message, without the time or level a formatter would add.
        lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines;
};

// The old logger is saved before SetLog replaces it. Captures may nest, as a local one inside a
// fixture's: the inner one then gets the lines, and it must be destroyed first so that each puts
// back the right logger.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(LogPtr()) {
    auto logger = std::make_shared<spdlog::logger>("test", sink_);
    // A new spdlog logger starts at info and would drop debug and trace lines.
    logger->set_level(spdlog::level::trace);
    SetLog(logger);
}

LogCapture::~LogCapture() { SetLog(previous_); }

std::vector<LogLine> LogCapture::Lines() const { return sink_->Copy(); }

std::vector<std::string> LogCapture::At(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (auto& line : Lines())
        if (line.level == level) out.push_back(line.text);
    return out;
}

bool LogCapture::Has(const std::string& text) const {
    for (auto& line : Lines())
        if (line.text == text) return true;
    return false;
}

UpdateStatusHandler StatusRecorder::Handler() {
    // The callbacks go through the virtual methods, so a subclass that overrides one also sees the
    // calls made through this handler.
    return UpdateStatusHandler([this](const DownloadProgressWithNameArgs& a) { OnDownload(a); },
                               [this](const UnpackWithNameArgs& a) { OnUnpack(a); },
                               [this](const GenericWithNameArgs& a) { OnGeneric(a); },
                               [this](UpdateStepKind k) { OnStep(k); });
}

void StatusRecorder::OnDownload(const DownloadProgressWithNameArgs& a) {
    std::lock_guard lock(mutex_);
    downloads_.push_back(a);
}

void StatusRecorder::OnUnpack(const UnpackWithNameArgs& a) {
    std::lock_guard lock(mutex_);
    unpacks_.push_back(a);
    // A missing name becomes an empty string, which leaves two spaces: "unpack  begin".
    events_.push_back("unpack " + a.name.value_or("") + (a.isCompleted ? " end" : " begin"));
}

void StatusRecorder::OnGeneric(const GenericWithNameArgs& a) {
    std::lock_guard lock(mutex_);
    generics_.push_back(a);
    events_.push_back("generic " + a.name.value_or("") + (a.isCompleted ? " end" : " begin"));
}

void StatusRecorder::OnStep(UpdateStepKind kind) {
    std::lock_guard lock(mutex_);
    steps_.push_back(kind);
    events_.push_back(std::string("step ") + ToString(kind));
}

std::vector<DownloadProgressWithNameArgs> StatusRecorder::Downloads(TaskRunner& runner) const {
    // Must come before the lock: the drained tasks call OnDownload, which takes the same mutex,
    // and holding it here would deadlock.
    runner.Drain();
    std::lock_guard lock(mutex_);
    return downloads_;
}

std::vector<DownloadProgressWithNameArgs> StatusRecorder::DownloadsOf(TaskRunner& runner, const std::string& name) const {
    std::vector<DownloadProgressWithNameArgs> out;
    for (auto& d : Downloads(runner))
        if (d.name == name) out.push_back(d);
    return out;
}

std::vector<UnpackWithNameArgs> StatusRecorder::Unpacks() const {
    std::lock_guard lock(mutex_);
    return unpacks_;
}

std::vector<GenericWithNameArgs> StatusRecorder::Generics() const {
    std::lock_guard lock(mutex_);
    return generics_;
}

std::vector<UpdateStepKind> StatusRecorder::Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

std::vector<std::string> StatusRecorder::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void HookSleeper::Sleep(std::chrono::milliseconds duration) {
    int number;
    {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
        number = static_cast<int>(pauses_.size());
    }
    // Called after the lock is released, so the hook may itself call Pauses(). No time is spent
    // sleeping.
    if (hook_) hook_(number);
}

std::vector<std::chrono::milliseconds> HookSleeper::Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

ChatPipe::ChatPipe(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof addr.sun_path) throw std::runtime_error("socket name too long");
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // leading NUL: abstract name
    // In an abstract name every byte within the length counts, trailing NULs included, so the
    // length must end with the name. For "zelvo-pipe" that is 2 + 1 + 10 = 13; with sizeof addr it
    // would be a different name.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0) {
        // Read before close, which may change errno.
        const std::string why = std::strerror(errno);
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot bind " + name + ": " + why);
    }
}

ChatPipe::~ChatPipe() {
    // Closing the socket frees the abstract name; there is no file to unlink.
    if (fd_ >= 0) close(fd_);
}

void MakeArchive(const std::filesystem::path& archive, const std::map<std::string, std::string>& files) {
    namespace fs = std::filesystem;
    // Made absolute first, because the parent path of a bare file name is empty and cannot be
    // created.
    fs::create_directories(fs::absolute(archive).parent_path());
    std::vector<SevenZipItem> items;
    for (const auto& [name, content] : files) items.push_back({name, content});
    WriteSevenZip(archive, items);
}

void PutArchive(const std::string& name, const std::filesystem::path& archive) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::absolute(archive).parent_path());
    // Without overwrite_existing the copy would fail when the archive is already there.
    fs::copy_file(SourceDir() / "tests/unit/engine/fixtures" / name, archive, fs::copy_options::overwrite_existing);
}

GlobalConfig TestConfig(const std::string& host) {
    GlobalConfig cfg;
    cfg.Endpoints = RecordList<std::string>{host};
    cfg.baseUrl = "{domain}/{channel}/{version}/{package}";
    cfg.Manifest = "{channel}/manifest.json";
    cfg.Self = UpdaterManifestInfo{std::string(64, '0'), std::string("{domain}/launcher.bin")};
    return cfg;
}

ContextOptions Trusting(ContextOptions options, const std::string& caFile) {
    options.extraCaFile = caFile;
    // Short limits make a stalled transfer fail the test instead of holding up the suite.
    options.downloadSettings.headerTimeout = std::chrono::seconds(10);
    options.downloadSettings.stallTimeout = std::chrono::seconds(10);
    return options;
}

void HostedTest::SetUp() {
    ProfileTest::SetUp();
    // Before the server starts, so that it listens in the same namespace.
    ownNamespace = EnterOwnNetworkNamespace();
    server = std::make_unique<NginxServer>();
    WriteFile(setupFile(), "setup program");
    RunningFrom(setupFile());
}

void HostedTest::TearDown() {
    ctx.reset();
    server.reset();
    ProfileTest::TearDown();
}

void HostedTest::RunningFrom(const std::filesystem::path& self, std::shared_ptr<Sleeper> pauses) {
    // Starts from the profile's options each time, so a sleeper given to an earlier call does not
    // carry over.
    ContextOptions options = Trusting(Options(), server->CaFile().string());
    options.bootstrapHost = server->Host();
    options.ownFile = self;
    if (pauses) options.sleeper = std::move(pauses);
    UseContext(options);
}

}  // namespace zelvo::testing
