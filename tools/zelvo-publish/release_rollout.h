#pragma once
// The rollout member of a channel's release manifest as the tool writes it: the share of
// installations offered the release, a salt of the release's own (a new one for each release,
// kept while the share changes, so an installation in at 10% is in at 20%), and the release
// the others keep or get, the channel's previous one in full.
#include <optional>
#include <string>

#include "documents/update_manifest.h"

namespace zelvo::publish {

// Throws InvalidDataError naming `option` unless `percent` is a number from 0 to 100.
double RequireShare(double percent, const std::string& option);

// 128 random bits as 32 hex digits.
std::string NewSalt();

// The rollout of a release that becomes current on `channel` over `current` (the channel's
// manifest now, if any) at `percent`. Refuses while `current` is itself offered to only part of
// the channel: the installations outside it run the release before, which the new release's
// previous release would not name.
ReleaseRollout RolloutReplacing(const std::optional<UpdateManifest>& current, const std::string& channel,
                                double percent);

}  // namespace zelvo::publish
