#pragma once
// Which release a start acts on when the channel's manifest offers its release to a share of
// installations first (its `rollout`).
//
// The installation's bucket is the first four bytes of SHA-256(id text, then salt), read
// big-endian as a number below 2^32; it is in the rollout when that number is below
// share x 2^32 / 100. The salt stays when the vendor changes the share, so an installation in
// at 10% is in at every higher share; each release has a salt of its own, so the same
// installations are not always the first.
//
//   in                           the new release
//   out                          the previous release the rollout names (a fresh install too)
//   runs the new release         keeps it, in or out: a halt (0%) takes nothing back
//   out, no previous named       keeps what it has; with nothing installed it takes the new
//                                release, since a user who just downloaded the setup program
//                                must get a client, and a release with no previous one is
//                                the first of its channel
#include <cstdint>
#include <optional>
#include <string>

#include "config/zelvo_folders.h"
#include "documents/update_manifest.h"

namespace zelvo {

std::uint32_t RolloutBucket(const std::string& installationId, const std::string& salt);
bool InRollout(std::uint32_t bucket, double percent);

// Throws InvalidDataError naming the channel, the release and the value when the share is
// missing, not a number or outside 0-100.
void CheckRolloutShare(const UpdateManifest& manifest, const std::string& channel);

// The release manifest the start acts on: `fetched` itself without a rollout; otherwise the
// new or the previous release (or the installed one) by the table above, without its rollout
// member, so that what is planned and recorded is one release. Reads (or makes) the
// installation's id and writes the one log line of the choice. `installed` is the installed
// record, nothing when none is installed or it cannot be read.
UpdateManifest SelectRelease(UpdateManifest fetched, const std::optional<UpdateManifest>& installed,
                             const ZelvoFolders& folders, const std::string& channel);

}  // namespace zelvo
