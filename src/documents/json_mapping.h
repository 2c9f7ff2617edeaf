#pragma once
// JSON mapping of the two documents. Network documents match member names without regard to
// case; the installed-manifest file matches them exactly. Unknown members are ignored, null or
// missing leaves a member absent, a wrong JSON type, a comment or a trailing comma makes the
// whole document unreadable (JsonError). The literal null gives nothing. A member given more
// than once (also in another letter case, where case is ignored) takes its last occurrence.
// Nesting deeper than limits::kMaxJsonDepth, more values than limits::kMaxJsonValues, and a
// release manifest with more packages or hooks than its limits are refused with a JsonError
// naming the limit.
#include <optional>
#include <string>
#include <string_view>

#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo::json {

enum class MemberMatch { IgnoreCase, Exact };

std::optional<GlobalConfig> ReadGlobalConfig(std::string_view text, MemberMatch match = MemberMatch::IgnoreCase);
std::optional<UpdateManifest> ReadUpdateManifest(std::string_view text, MemberMatch match);

// Compact UTF-8, members in declaration order; "tool" of a package and "query", "origin",
// "target" of a hook left out when absent; "override" only when true; other absent values null.
std::string WriteUpdateManifest(const UpdateManifest& manifest);
// Same rules for the bootstrap document (used by the release tool).
std::string WriteGlobalConfig(const GlobalConfig& cfg);

}  // namespace zelvo::json
