#pragma once
// What one run of the program works with, made once at start and passed in: the installation
// folders, the channel, the bootstrap host, the fetchers, the sleeper, the task runner and
// the running launcher's own file. Nothing below reads a setting or a global of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/sleeper.h"
#include "common/task_runner.h"
#include "config/zelvo_folders.h"
#include "documents/document_signature.h"
#include "net/fetcher.h"
#include "net/http_client.h"
#include "update/progress_pacer.h"
#include "update/transfer_guard.h"

namespace zelvo {

struct ContextOptions {
    std::filesystem::path root;           // the installation's root folder
    std::string channel = "live";         // resolved once (ZelvoUpdateChannel::GetChannel)
    std::string bootstrapHost;            // host[:port] of the bootstrap document
    std::filesystem::path ownFile;        // the running launcher
    std::string extraCaFile;              // trusted beside the system CAs
    TrustedKeys trustedKeys;              // empty: documents are not signature-checked
    // This launcher's place in the key history (only rises with each key rotation) and the
    // lowest bootstrap serial it accepts (its build time); see README "Signed releases".
    std::int64_t trustGeneration = 0;
    std::uint64_t serialFloor = 0;
    bool tls12Only = false;               // the limited regions
    std::shared_ptr<Sleeper> sleeper;     // null: real pauses
    net::HttpSettings documentSettings = net::DocumentSettings();
    net::HttpSettings downloadSettings = net::DownloadSettings();
    unsigned threads = 0;                 // task runner size; 0: see TaskRunner
    // In place of the HttpClients made from the settings above (tests script the host).
    std::shared_ptr<const net::Fetcher> documentFetcher;
    std::shared_ptr<const net::Fetcher> downloadFetcher;
    ProgressPace progressPace;            // how often a transfer reports its bytes
    MinimumRate minimumRate;              // below it a download fails (ZELVO_MINIMUM_RATE)
    TransferGuard::Clock transferClock;   // null: the steady clock; tests pass their own
    // Free bytes on the volume of a path; null: the platform's (tests give a nearly full disk).
    std::function<std::uint64_t(const std::filesystem::path&)> freeSpace;
    // Makes a shortcut (shortcut, target, working folder); null: the platform's shell (tests give
    // one that fails or reports success without a file).
    std::function<void(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&)>
        createShortcut;
};

// Thrown at the next step boundary or download piece once the run was cancelled (the user
// closed the window): the run stops, nothing is recorded as installed.
struct RunCancelled : std::exception {
    const char* what() const noexcept override { return "the update run was cancelled"; }
};

class UpdateContext {
public:
    explicit UpdateContext(ContextOptions options);
    UpdateContext(const UpdateContext&) = delete;
    UpdateContext& operator=(const UpdateContext&) = delete;

    const ZelvoFolders folders;
    const std::string channel;
    const std::string bootstrapHost;
    const std::filesystem::path ownFile;
    const TrustedKeys trustedKeys;
    const std::int64_t trustGeneration;
    const std::uint64_t serialFloor;
    const ProgressPace progressPace;
    const MinimumRate minimumRate;
    const TransferGuard::Clock transferClock;

    const net::Fetcher& Documents() const { return *documents_; }
    const net::Fetcher& Downloads() const { return *downloads_; }
    TaskRunner& Runner() const { return *runner_; }

    // A fixed pause of the flow; ends at once when the run is cancelled (the steps check for
    // that at their boundaries).
    void Pause(std::chrono::milliseconds duration) const;

    // Free bytes on the volume of `path` (see platform::FreeDiskSpace).
    std::uint64_t FreeSpace(const std::filesystem::path& path) const { return freeSpace_(path); }

    // Makes the shortcut file `shortcut` to `target` (see platform::CreateShortcut).
    void CreateShortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                        const std::filesystem::path& workingFolder) const {
        createShortcut_(shortcut, target, workingFolder);
    }

    void Cancel() const;
    bool IsCancelled() const { return cancelled_->load(); }
    void ThrowIfCancelled() const;

private:
    std::shared_ptr<Sleeper> sleeper_;
    std::function<std::uint64_t(const std::filesystem::path&)> freeSpace_;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&, const std::filesystem::path&)>
        createShortcut_;
    std::shared_ptr<const net::Fetcher> documents_;
    std::shared_ptr<const net::Fetcher> downloads_;
    std::unique_ptr<std::atomic<bool>> cancelled_;
    std::unique_ptr<TaskRunner> runner_;  // last: its threads end first
};

}  // namespace zelvo
