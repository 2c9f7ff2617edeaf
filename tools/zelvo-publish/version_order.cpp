/*
 * Orders dotted version strings and uses that order to guard publishing. Both versions are split
 * into components, which are compared pairwise from the left until the first difference decides.
 * The guard throws unless the new version is strictly higher.
 */
#include "version_order.h"

#include <fmt/format.h>

#include <cctype>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace zelvo::publish {
namespace {

// The views point into the caller's characters, which must outlive the result. Empty pieces are
// kept: "1." gives "1" and "", and an empty string gives one empty component.
std::vector<std::string_view> Components(std::string_view version) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

int CompareComponents(std::string_view a, std::string_view b) {
    auto digits = [](std::string_view s) {
        std::size_t n = 0;
        while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
        return n;
    };
    const std::size_t na = digits(a), nb = digits(b);
    std::string_view numberA = a.substr(0, na), numberB = b.substr(0, nb);
    // Numbers of any length: without leading zeros the longer one is larger.
    while (numberA.size() > 1 && numberA.front() == '0') numberA.remove_prefix(1);
    while (numberB.size() > 1 && numberB.front() == '0') numberB.remove_prefix(1);
    // A component without leading digits has an empty number here, so "beta" orders below "0".
    if (numberA.size() != numberB.size()) return numberA.size() < numberB.size() ? -1 : 1;
    if (const int c = numberA.compare(numberB)) return c < 0 ? -1 : 1;
    const std::string_view restA = a.substr(na), restB = b.substr(nb);
    if (restA.empty() != restB.empty()) return restA.empty() ? 1 : -1;
    // Suffixes compare character by character, so "-rc10" orders before "-rc2".
    const int c = restA.compare(restB);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
    const auto partsA = Components(a), partsB = Components(b);
    for (std::size_t i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        // The padding "0" has no suffix, so "2.0" ranks above "2.0.0-rc1": the third pair is "0"
        // against "0-rc1".
        const std::string_view x = i < partsA.size() ? partsA[i] : "0";
        const std::string_view y = i < partsB.size() ? partsB[i] : "0";
        if (const int c = CompareComponents(x, y)) return c;
    }
    return 0;
}

void RequireNewerThanChannel(const std::string& version, const std::string& channel, const std::string& current) {
    // Equality is by order, not spelling: "1.2" is refused when the current version is "1.2.0".
    const int order = CompareVersions(version, current);
    if (order > 0) return;
    throw InvalidDataError(fmt::format(
        "version {} is {} the current version {} of channel {}: launchers would {}; publish a higher version, "
        "or go back with zelvo-publish rollback; nothing was written",
        version, order == 0 ? "the same as" : "lower than", current, channel,
        order == 0 ? "see no new release" : "move their users back to an older release"));
}

}  // namespace zelvo::publish
