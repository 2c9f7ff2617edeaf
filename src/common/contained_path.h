#pragma once
// One rule for a relative path that must stay inside a folder: copy targets and hook paths of
// a release, and the entries of its archives. Either slash separates (the paths come from
// Windows tools), "." parts are dropped and ".." parts resolved against the parts before them,
// without touching the disk.
#include <filesystem>
#include <optional>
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

// "@" marks the version folder of a release in the paths its manifest writes, in two forms.
enum class VersionMarker {
    CopyTarget,  // a copied package's target: every "@/" is removed, the rest is version-relative
    HookPath,    // a hook path beginning with "@": every "@" is removed, then the leading '/'
};

// A path the manifest gives as version-relative, with its marker removed (`remainder`) and
// checked: it stays inside the version folder and every part is a name Windows can hold.
struct VersionPlace {
    std::string remainder;
    ContainedPath resolved;
    // Why it is no place inside the version folder ("lies outside the version folder", "has a
    // part 'x' that ..."); nothing when it is one.
    std::optional<std::string> problem;
};

// `allowFolder`: whether the folder itself (an empty remainder) is a place.
VersionPlace ResolveVersionPlace(std::string_view path, VersionMarker marker, bool allowFolder);

}  // namespace zelvo
