/*
 * Settles the options of a run into the objects it works with, putting the real clock, sleeper,
 * disk, shell and HTTP client where an option was left empty. Pausing and cancelling then share
 * one atomic flag and the sleeper.
 */
#include "update/update_context.h"

#include "platform/desktop_shell.h"
#include "platform/disk_space.h"

namespace zelvo {
namespace {

// A given fetcher is returned as it is, and the settings go unused. Otherwise the TLS and CA
// options are written into `s`, a copy, so the caller's settings stay unchanged.
std::shared_ptr<const net::Fetcher> FetcherFor(std::shared_ptr<const net::Fetcher> given, net::HttpSettings s,
                                               const ContextOptions& o) {
    if (given) return given;
    s.tls12Only = o.tls12Only;
    s.extraCaFile = o.extraCaFile;
    return std::make_shared<net::HttpClient>(s);
}

}  // namespace

UpdateContext::UpdateContext(ContextOptions o)
    : folders(o.root),
      channel(o.channel),
      bootstrapHost(o.bootstrapHost),
      ownFile(o.ownFile.empty() ? o.ownFile : std::filesystem::absolute(o.ownFile)),
      trustedKeys(o.trustedKeys),
      trustGeneration(o.trustGeneration),
      serialFloor(o.serialFloor),
      progressPace(o.progressPace),
      minimumRate(o.minimumRate),
      transferClock(o.transferClock ? o.transferClock : TransferGuard::Clock(&std::chrono::steady_clock::now)),
      sleeper_(o.sleeper ? o.sleeper : std::make_shared<RealSleeper>()),
      freeSpace_(o.freeSpace ? o.freeSpace : platform::FreeDiskSpace),
      createShortcut_(o.createShortcut ? o.createShortcut : platform::CreateShortcut),
      documents_(FetcherFor(o.documentFetcher, o.documentSettings, o)),
      downloads_(FetcherFor(o.downloadFetcher, o.downloadSettings, o)),
      cancelled_(std::make_unique<std::atomic<bool>>(false)),
      runner_(std::make_unique<TaskRunner>(o.threads)) {}

void UpdateContext::Pause(std::chrono::milliseconds duration) const {
    if (!IsCancelled()) sleeper_->Sleep(duration);
}

void UpdateContext::Cancel() const {
    // Set before the interrupt, so that a pause it ends finds the run already cancelled, and later
    // pauses return at once.
    cancelled_->store(true);
    sleeper_->Interrupt();
}

void UpdateContext::ThrowIfCancelled() const {
    if (IsCancelled()) throw RunCancelled();
}

}  // namespace zelvo
