#pragma once
// One rule for a relative path that must stay inside a folder: copy targets and hook paths of
// a release, and the entries of its archives. Either slash separates (the paths come from
// Windows tools), "." parts are dropped and ".." parts resolved against the parts before them,
// without touching the disk.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

enum class Containment {
    Inside,   // `parts` hold the path, at least one part
    Rooted,   // begins with a slash or names a drive (any ':'): never relative to the folder
    Climbs,   // a ".." leaves the folder
    Empty,    // names the folder itself, or nothing
};

struct ContainedPath {
    Containment result = Containment::Empty;
    std::vector<std::string> parts;  // set when Inside

    bool Inside() const { return result == Containment::Inside; }
    // `folder` joined with the parts; only for a path that is Inside.
    std::filesystem::path Under(const std::filesystem::path& folder) const;
};

ContainedPath ResolveContained(std::string_view relative);

}  // namespace zelvo
