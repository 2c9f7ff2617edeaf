/*
 * Picks the one release a start acts on when a manifest is offered to a share of installations.
 * SelectRelease checks the share, hashes the installation's id with the release's salt into a
 * bucket, and compares that bucket with the share. The result, combined with what is installed,
 * selects the new, the previous or the installed release. A manifest without a rollout passes
 * through untouched, with no id read and nothing logged.
 */
#include "update/rollout_selection.h"

#include <fmt/format.h>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/sha256.h"
#include "update/installation_id.h"

namespace zelvo {

// The id must be hashed before the salt and the bytes read big-endian; changing either would move
// installations to other buckets in the middle of a rollout. Digest bytes 40 00 00 00 (hex) give
// 1073741824.
std::uint32_t RolloutBucket(const std::string& installationId, const std::string& salt) {
    platform::Sha256 digest;
    digest.Update(installationId.data(), installationId.size());
    digest.Update(salt.data(), salt.size());
    const platform::Sha256::Digest d = digest.Final();
    return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
}

// At 25 percent the bound is 1073741824, so bucket 1073741823 is in and 1073741824 is out. At 0 no
// bucket is below the bound; at 100 the bound is 2^32, above every 32-bit bucket.
bool InRollout(std::uint32_t bucket, double percent) {
    // Exact in a double: the bucket has 32 bits, the bound is a share of 2^32.
    return static_cast<double>(bucket) < percent * 4294967296.0 / 100.0;
}

void CheckRolloutShare(const UpdateManifest& manifest, const std::string& channel) {
    if (!manifest.Rollout) return;
    const std::optional<double>& percent = manifest.Rollout->Percent;
    // Written so that NaN fails too.
    if (percent && *percent >= 0.0 && *percent <= 100.0) return;
    throw InvalidDataError(fmt::format(
        "the release manifest of channel {} (release {}) is refused: its rollout share {} is not a number from 0 to 100",
        channel, manifest.Version.value_or("(no version)"), percent ? fmt::format("{}", *percent) : "(missing)"));
}

UpdateManifest SelectRelease(UpdateManifest fetched, const std::optional<UpdateManifest>& installed,
                             const ZelvoFolders& folders, const std::string& channel) {
    if (!fetched.Rollout) return fetched;
    CheckRolloutShare(fetched, channel);
    // Moving the value out leaves the optional engaged, so the reset is what makes the returned
    // manifest free of its rollout.
    const ReleaseRollout rollout = std::move(*fetched.Rollout);
    fetched.Rollout.reset();

    // Copied because `fetched` may be moved from before the log line needs the version.
    const std::string version = fetched.Version.value_or("");
    const bool in = InRollout(RolloutBucket(ReadOrMakeInstallationId(folders), rollout.Salt.value_or("")), *rollout.Percent);
    const std::optional<std::string> installedVersion = installed ? installed->Version : std::nullopt;
    std::string choice;
    UpdateManifest chosen;
    // Tested before the bucket, so an installation already on this release stays on it even at 0
    // percent. An installed record without a version counts as nothing installed.
    if (installedVersion && text::EqualsIgnoreCase(*installedVersion, version)) {
        choice = "runs it already and keeps it";
        chosen = std::move(fetched);
    } else if (in) {
        choice = "takes it";
        chosen = std::move(fetched);
    } else if (rollout.Previous) {
        chosen = AsManifest(*rollout.Previous);
        choice = "takes the previous release " + chosen.Version.value_or("(no version)");
    } else if (installedVersion) {
        chosen = *installed;
        chosen.Rollout.reset();
        choice = "no previous release is named: keeps the installed release " + *installedVersion;
    } else {
        choice = "no previous release is named and nothing is installed: takes it";
        chosen = std::move(fetched);
    }
    Log().info("release {version} of channel {channel} is rolled out to {percent}% of installations: this one is "
               "{inout}, {choice}",
               fmt::arg("version", version), fmt::arg("channel", channel), fmt::arg("percent", *rollout.Percent),
               fmt::arg("inout", in ? "in" : "out"), fmt::arg("choice", choice));
    return chosen;
}

}  // namespace zelvo
