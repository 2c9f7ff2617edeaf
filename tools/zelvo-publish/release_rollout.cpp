/*
 * Builds the rollout record for a release about to become current, after checking the share and
 * that the channel's present release is no longer only partly offered.
 */
#include "release_rollout.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "common/errors.h"
#include "platform/random_bytes.h"

namespace zelvo::publish {

double RequireShare(double percent, const std::string& option) {
    // Written so that NaN fails too.
    if (percent >= 0.0 && percent <= 100.0) return percent;
    throw InvalidDataError(fmt::format("{} takes the share of installations, a number from 0 to 100; got {}", option,
                                       percent));
}

std::string NewSalt() {
    std::array<std::uint8_t, 16> bytes{};
    platform::FillRandom(bytes.data(), bytes.size());
    std::string salt;
    // Two digits per byte, so 0x0a gives "0a" and 16 bytes make 32 characters whatever their
    // values.
    for (const std::uint8_t b : bytes) salt += fmt::format("{:02x}", b);
    return salt;
}

ReleaseRollout RolloutReplacing(const std::optional<UpdateManifest>& current, const std::string& channel,
                                double percent) {
    ReleaseRollout rollout{RequireShare(percent, "the rollout"), NewSalt(), std::nullopt};
    if (!current || !current->Version) return rollout;
    // A rollout without a percent counts as 100, so only a present value below 100 gets in here;
    // the message relies on that when it dereferences Percent. 100 passes, 99.5 is refused.
    if (current->Rollout && current->Rollout->Percent.value_or(100.0) < 100.0)
        throw InvalidDataError(fmt::format(
            "channel {} still offers {} to {}% of its installations, the others run {}: finish it (zelvo-publish "
            "rollout --channel {} --percent 100) or take it back (zelvo-publish rollback --channel {}) first; nothing "
            "was written",
            channel, *current->Version, *current->Rollout->Percent,
            current->Rollout->Previous ? current->Rollout->Previous->Version.value_or("(no version)")
                                       : std::string("what they have"),
            channel, channel));
    // Taken from the current release itself. The Previous inside its own rollout is not carried
    // over, so the record reaches one release back.
    rollout.Previous = PreviousRelease{current->Version, current->Packages, current->PostInstallHooks, current->ExecOs};
    return rollout;
}

}  // namespace zelvo::publish
