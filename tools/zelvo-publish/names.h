#pragma once
// What the release tool accepts as a version, a channel or a package name: plain names that
// can stand in a URL and as one folder or file name on the host and on Windows without
// escaping or leaving their folder.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::publish {

// The channels the launcher reads.
inline constexpr std::array<std::string_view, 3> kChannels{"live", "beta", "canary"};

// Each throws InvalidDataError naming the item, its value and what is wrong with it.
void RequirePlainVersion(const std::string& version);
void RequireChannel(const std::string& channel);
void RequirePlainPackageName(const std::string& name);
// Every component of the '/'-separated relative path `path` can be a Windows name.
void RequireWindowsPath(const std::string& what, const std::string& path);
// No two of `paths` are one file on Windows (equal ignoring letter case).
void RequireNoCaseCollision(const std::string& what, const std::vector<std::string>& paths);

}  // namespace zelvo::publish
