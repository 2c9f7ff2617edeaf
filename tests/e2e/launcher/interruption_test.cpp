// The real launcher cut short: killed (SIGKILL) at moments spread over a whole fresh install
// and a whole update, or stopped by a full disk at the download, the unpacking and the
// launcher copy. Every time, the next start must end with the whole release installed and the
// client started. ZELVO_KILL_RUNS sets the number of kills per scenario (a longer soak).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "fixtures/wait_until.h"
#include "launcher_fixture.h"
#include "platform/key_store.h"

namespace zelvo::e2e {
namespace {

using namespace std::chrono_literals;
using testing::FilesUnder;
using testing::ReadFile;

constexpr const char* kRunBegins = "zelvo pipe is not opened, its ok, next...";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat";

nlohmann::json WithoutNulls(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(WithoutNulls(item));
        return out;
    }
    if (!value.is_object()) return value;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items())
        if (!item.is_null()) out[key] = WithoutNulls(item);
    return out;
}

int KillRuns() {
    const char* v = std::getenv("ZELVO_KILL_RUNS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 8;
}

class InterruptionTest : public LauncherTest {
protected:
    // A release of two packages: the client, and a bulkier one of random data (so the download
    // and the unpacking take a measurable share of the run).
    void PublishRelease(const std::string& version, std::size_t dataBytes = 3 << 20) {
        const fs::path data = profile->Root() / "work" / ("data-" + version + ".bin");
        WriteRandomFile(data, dataBytes);
        Publish(version, {{"core.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB}}}, {"data.7z", {{"data.bin", data}}}});
        expected_ = {{"zelvo-chat-stub", ReadFile(ZELVO_CHAT_STUB)}, {"data.bin", ReadFile(data)}};
    }

    // Where in the run a kill landed, read from what it left on disk.
    std::string Landing() {
        const fs::path root = Root();
        const auto exists = [](const fs::path& p) { return fs::exists(fs::symlink_status(p)); };
        const bool recorded = exists(root / "integrity.xef") &&
                              nlohmann::json::parse(ReadFile(root / "integrity.xef"))["version"] == manifestVersion;
        if (exists(root / ".desktop-integration") &&
            ReadFile(root / ".desktop-integration") == manifestVersion)
            return "8 complete";
        if (exists(profile->Home() / "Desktop" / "Zelvo Chat.desktop") && recorded) return "7 shortcuts";
        if (platform::RegistryKey::OpenKey(kUninstallKey) && recorded) return "6 uninstall entry";
        if (exists(root / "ZelvoChat.exe") && recorded) return "5 launcher copy";
        if (recorded) return "4 recorded";
        if (exists(root / manifestVersion)) return "3 unpack, hooks, old version";
        // A failed download removes its file: the packages' folder shows that one began.
        if (exists(root / ".bundles")) return "2 download";
        return "1 start, documents, checks";
    }

    // What keeps the installation from being whole: the release's files, its record, the
    // launcher copy, the uninstall entry, the shortcuts, the client's start. Empty when whole.
    std::vector<std::string> InstallationFaults() {
        const fs::path root = Root();
        std::vector<std::string> faults;
        const auto check = [&](bool whole, const std::string& fault) {
            if (!whole) faults.push_back(fault);
        };
        check(FilesUnder(root / manifestVersion) == expected_, "the files of " + manifestVersion + " differ from the release");
        try {
            // The record holds the manifest (absent members written as null).
            const auto installed = WithoutNulls(nlohmann::json::parse(ReadFile(root / "integrity.xef")));
            const auto published =
                WithoutNulls(nlohmann::json::parse(ReadFile(host->Root() / "releases/live/manifest.json")));
            check(installed == published, "integrity.xef records " + installed.dump() + ", not the release");
            check(ReadFile(root / "ZelvoChat.exe") == ReadFile(SetupProgram()), "ZelvoChat.exe is not the launcher");
        } catch (const std::exception& e) {
            faults.push_back(e.what());
        }
        check(static_cast<bool>(platform::RegistryKey::OpenKey(kUninstallKey)), "no uninstall entry");
        check(fs::exists(profile->DataHome() / "applications" / "Zelvo Chat.desktop"), "no menu entry");
        check(fs::exists(profile->Home() / "Desktop" / "Zelvo Chat.desktop"), "no desktop shortcut");
        check(!WaitForClientRecord().is_null(), "the client did not start");
        return faults;
    }

    // Temporary files of a killed run, in any folder the program writes one into.
    std::vector<fs::path> Leftovers() {
        std::vector<fs::path> found;
        for (const fs::path& folder : {Root(), profile->ConfigHome() / "zelvo-keystore", profile->Temp() / "ZelvoInstaller"}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.ends_with(".tmp") || name.ends_with(".part") || name.ends_with(".old") ||
                    name.find(".partial-") != std::string::npos)
                    found.push_back(it->path());
            }
        }
        return found;
    }

    void ExpectWholeInstallation(const std::string& context) {
        EXPECT_THAT(InstallationFaults(), ::testing::IsEmpty()) << context;
        EXPECT_THAT(Leftovers(), ::testing::IsEmpty()) << context;
    }

    // How often the run's first step (the not-running check) has been logged so far.
    std::size_t RunsBegun() {
        std::error_code ec;
        if (!fs::exists(Root() / ".logs", ec)) return 0;
        const std::string log = LogText();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find(kRunBegins, at)) != std::string::npos; ++at) ++count;
        return count;
    }
    // Starts the launcher and, once its update run has begun, waits until `delay` has passed;
    // the kill lands there. Returns how long the run took to begin (nothing when it did not).
    std::optional<std::chrono::microseconds> StartAndAwaitRun(std::unique_ptr<ChildProcess>& launcher) {
        const std::size_t before = RunsBegun();
        const auto start = std::chrono::steady_clock::now();
        launcher = StartLauncher(std::nullopt, killedRunEnv_);
        if (!WaitUntil([&] { return RunsBegun() > before || !launcher->Running(); }, 30s) || RunsBegun() == before)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }

    // Kills the launcher `delay` after its update run began; the landing of the kill.
    std::string KillAfter(std::chrono::microseconds delay) {
        std::unique_ptr<ChildProcess> launcher;
        EXPECT_TRUE(StartAndAwaitRun(launcher)) << "the update run did not begin\n" << RunOutput();
        std::this_thread::sleep_for(delay);  // the moment of the kill, not a wait for an event
        ::kill(launcher->Pid(), SIGKILL);
        launcher->Wait();
        StopClients();
        return Landing();
    }

    // The rerun after an interruption: exit code 0, the whole release, the client started.
    void RerunAndExpectWhole(const std::string& context) {
        ASSERT_EQ(RunLauncher(), 0) << context << "\n" << RunOutput();
        ExpectWholeInstallation(context);
        StopClients();
    }

    // What the start after a kill came to. A crash box is dismissed so that the run ends.
    struct Rerun {
        std::optional<int> exitCode;
        bool box = false;
        std::vector<std::string> faults;
        std::vector<fs::path> leftovers;
        bool Recovered() const { return exitCode == 0 && !box && faults.empty(); }
    };
    Rerun RerunAfterKill() {
        Rerun rerun;
        watcher->TakeMapped();
        auto launcher = StartLauncher();
        std::optional<std::uint32_t> box;
        WaitUntil([&] {
            for (const std::uint32_t window : watcher->TakeMapped())
                if (watcher->Title(window) == kCrashCaption) box = window;
            return box || !launcher->Running();
        }, 60s);
        if (box) DismissCrashBox(*box);
        rerun.box = box.has_value();
        rerun.exitCode = launcher->Wait();
        rerun.faults = InstallationFaults();
        rerun.leftovers = Leftovers();
        StopClients();
        return rerun;
    }

    // Kills spread evenly over a run that takes `span`, each followed by a start that must
    // finish the installation; every kill is tried even after one that was not recovered, and
    // a table per landing shows kills, recoveries, crash boxes and leftover files.
    // `prepare` puts the installation back into the state before the run.
    void KillAcross(std::chrono::microseconds span, const std::function<void()>& prepare, const char* scenario,
                    int runs = KillRuns()) {
        struct Tally {
            int kills = 0, recovered = 0, boxes = 0, leftovers = 0;
        };
        std::map<std::string, Tally> landings;
        Tally all;
        for (int i = 0; i < runs; ++i) {
            prepare();
            if (HasFatalFailure()) return;
            const auto delay = span * (2 * i + 1) / (2 * runs);
            const std::string landing = KillAfter(delay);
            const Rerun rerun = RerunAfterKill();
            for (Tally* tally : {&landings[landing], &all}) {
                ++tally->kills;
                tally->recovered += rerun.Recovered();
                tally->boxes += rerun.box;
                tally->leftovers += static_cast<int>(rerun.leftovers.size());
            }
            if (!rerun.Recovered() || !rerun.leftovers.empty()) {
                std::string what = std::string(scenario) + " killed after " + std::to_string(delay.count()) +
                                   " us (" + landing + "): the next start exited " +
                                   (rerun.exitCode ? std::to_string(*rerun.exitCode) : "not in time") +
                                   (rerun.box ? ", with the crash box" : "");
                for (const auto& fault : rerun.faults) what += "\n  " + fault;
                for (const auto& file : rerun.leftovers) what += "\n  left over " + file.string();
                ADD_FAILURE() << what << "\n" << TailOf(RunOutput(), 4096);
            }
        }
        std::printf("%s: %d kills\n  %-30s %6s %10s %6s %10s\n", scenario, runs, "where the kill landed", "kills",
                    "recovered", "boxes", "leftovers");
        const auto row = [](const std::string& where, const Tally& t) {
            std::printf("  %-30s %6d %10d %6d %10d\n", where.c_str(), t.kills, t.recovered, t.boxes, t.leftovers);
        };
        for (const auto& [where, tally] : landings) row(where, tally);
        row("all", all);
        std::fflush(stdout);
    }

    // Runs the launcher to its end as the killed runs go; the time from the beginning of its
    // update run to its end.
    std::chrono::microseconds TimedRun() {
        std::unique_ptr<ChildProcess> launcher;
        const auto begun = StartAndAwaitRun(launcher);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(begun) << "the update run did not begin\n" << RunOutput();
        EXPECT_EQ(launcher->Wait(), 0) << RunOutput();
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    }

    void RemoveInstallation() {
        KillProcessesUnder(profile->Root());
        fs::remove_all(Root());
        fs::remove_all(profile->DataHome() / "applications");
        fs::remove_all(profile->Home() / "Desktop");
        fs::remove_all(platform::RegistryKey::BackingFile(kUninstallKey).parent_path());
    }

    std::map<std::string, std::string> expected_;
    // The environment of the runs that are killed; the reruns always skip the pauses.
    std::map<std::string, std::string> killedRunEnv_;
};

TEST_F(InterruptionTest, KilledFreshInstallIsFinishedByTheNextStart) {
    PublishRelease("1.0.0");
    WriteBootstrap();
    const auto span = TimedRun();
    ExpectWholeInstallation("uninterrupted");
    StopClients();
    KillAcross(span, [&] { RemoveInstallation(); }, "fresh install");
}

// A few kills with the real pauses, where a user's run spends most of its time (about 8 s).
// About 30 s of real pauses: runs under scripts/fault-soak, not in the default suite.
TEST_F(InterruptionTest, DISABLED_KilledInstallWithTheRealPausesIsFinishedByTheNextStart) {
    PublishRelease("1.0.0");
    WriteBootstrap();
    killedRunEnv_ = {{"ZELVO_SKIP_PAUSES", ""}};
    const auto span = TimedRun();
    ExpectWholeInstallation("uninterrupted, real pauses");
    StopClients();
    KillAcross(span, [&] { RemoveInstallation(); }, "fresh install, real pauses", 3);
}

TEST_F(InterruptionTest, KilledUpdateIsFinishedByTheNextStart) {
    PublishRelease("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    StopClients();
    PublishRelease("1.1.0");
    const auto span = TimedRun();
    ExpectWholeInstallation("uninterrupted update");
    StopClients();
    EXPECT_FALSE(fs::exists(Root() / "1.0.0"));
    // Back to an installed 1.0.0 before each kill. (The steps after the record leave nothing new
    // on disk in an update, so their landings show as one.)
    KillAcross(span, [&] {
        PublishRelease("1.0.0");
        RemoveInstallation();
        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        StopClients();
        PublishRelease("1.1.0");
    }, "update");
}

// A full disk: the installation's folder is a small tmpfs in this test's own mount namespace.
class FullDiskTest : public InterruptionTest {
protected:
    void SetUp() override {
        InterruptionTest::SetUp();
        if (IsSkipped()) return;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
        fs::create_directories(Root());
    }
    void Resize(std::uintmax_t bytes, bool remount) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        ASSERT_EQ(::mount("tmpfs", Root().c_str(), "tmpfs", remount ? MS_REMOUNT : 0, options.c_str()), 0)
            << std::strerror(errno);
    }
    // The run fails with the crash box (dismissed) and exit code 255, at the step `landing`,
    // its log holding `failure` (the system's reason and the file) when given; then, with
    // space, the next start recovers.
    void FailThenRecover(std::uintmax_t size, const char* where, const std::string& landing,
                         const std::string& failure = {}) {
        Resize(size, false);
        auto launcher = StartLauncher();
        const auto box = WaitForCrashBox();
        ASSERT_TRUE(box) << where << ": no crash box\n" << RunOutput();
        DismissCrashBox(*box);
        EXPECT_EQ(launcher->Wait(), 255) << where;
        EXPECT_EQ(Landing(), landing) << "disk full at " << where << "\n" << LogText();
        if (!failure.empty()) {
            EXPECT_THAT(LogText(), ::testing::HasSubstr(failure)) << where;
        }
        Resize(std::uintmax_t{1} << 30, true);
        RerunAndExpectWhole(std::string("after a full disk at ") + where);
    }
    std::uintmax_t PackagesSize() {
        return fs::file_size(host->Root() / "pkgs" / manifestVersion / "core.7z") +
               fs::file_size(host->Root() / "pkgs" / manifestVersion / "data.7z");
    }
    std::uintmax_t UnpackedSize() {
        std::uintmax_t total = 0;
        for (const auto& [name, content] : expected_) total += content.size();
        return total;
    }
};

// Too little room for the packages, or for their content beside them: refused as the packages'
// answers tell their sizes, before their bytes are written, naming the room and where.
TEST_F(FullDiskTest, TooLittleRoomIsRefusedBeforeTheDownloadWritesIt) {
    PublishRelease("1.0.0");
    WriteBootstrap();
    const std::string refusal = "Not enough free space in " + Root().string() + " to install 1.0.0: it needs at least ";
    const struct {
        const char* where;
        std::uintmax_t size;
    } cases[] = {{"the download", PackagesSize() / 2}, {"the unpacking", PackagesSize() + UnpackedSize() / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        FailThenRecover(c.size, c.where, "2 download", refusal);  // each on a fresh filesystem
    }
}

// The new release fits alone but not beside the old one: the update ends with the box naming
// the room it needs, before its first byte is written; the old release stays whole, and nothing
// of the new one is left half-written. With room, the next start installs it.
TEST_F(FullDiskTest, AnUpdateThatFitsOnlyWithoutTheOldReleaseNamesTheRoomAndLeavesNothingOver) {
    // Room for the launcher copy (larger than the release) and more.
    Resize(fs::file_size(SetupProgram()) + (std::uintmax_t{64} << 20), false);
    PublishRelease("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    StopClients();
    const auto installed = FilesUnder(Root() / "1.0.0");
    PublishRelease("1.1.0");
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(Root().c_str(), &disk), 0);
    const std::uintmax_t used = (disk.f_blocks - disk.f_bfree) * disk.f_frsize;
    // Room for the new packages and half their content: with the old release gone, all of it.
    ASSERT_GT(UnpackedSize() / 2, std::uintmax_t{1} << 20);
    Resize(used + PackagesSize() + UnpackedSize() / 2, true);

    auto launcher = StartLauncher();
    const auto box = WaitForCrashBox();
    ASSERT_TRUE(box) << RunOutput();
    DismissCrashBox(*box);
    EXPECT_EQ(launcher->Wait(), 255);
    EXPECT_THAT(LogText(), ::testing::HasSubstr("Not enough free space in " + Root().string() +
                                                " to install 1.1.0: it needs at least "));
    EXPECT_FALSE(fs::exists(Root() / "1.1.0"));
    EXPECT_EQ(FilesUnder(Root() / "1.0.0"), installed);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["version"], "1.0.0");
    for (const auto& entry : fs::directory_iterator(Root() / ".bundles"))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << "half-written: " << entry.path();

    Resize(std::uintmax_t{1} << 30, true);
    RerunAndExpectWhole("after room was made");
}

TEST_F(FullDiskTest, DiskFullAtTheLauncherCopy) {
    // A small release: a launcher built without debug data is only a few MiB.
    PublishRelease("1.0.0", 512 << 10);
    WriteBootstrap();
    // The unpacking may park decoded blocks in scratch files as large as the release: room for
    // them, but not for the launcher (several times larger than the release).
    const std::uintmax_t launcher = fs::file_size(SetupProgram()), unpacked = UnpackedSize();
    ASSERT_GT(launcher, unpacked + (1 << 20)) << "the launcher is too small to tell its copy from the unpacking";
    FailThenRecover(PackagesSize() + (unpacked + launcher) / 2, "the launcher copy", "4 recorded",
                    "No space left on device: " + (Root() / "ZelvoChat.exe").string());
}

}  // namespace
}  // namespace zelvo::e2e
