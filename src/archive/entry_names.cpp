/*
 * Refuses a 7z package whose entry names Windows cannot hold, or whose names differ only in letter
 * case from others in the same package or in earlier ones of the release. CheckEntryNames tests
 * the names part by part, collects the contained paths with their parent folders, then looks for a
 * collision among them and those already in the release. The release record gains this package's
 * paths after the checks pass, so a refused package leaves it unchanged.
 */
#include "archive/detail/entry_names.h"

#include <fmt/format.h>

#include "common/contained_path.h"
#include "common/errors.h"
#include "common/text.h"
#include "common/windows_names.h"

namespace zelvo::archive {
namespace {

using text::ShowControls;

[[noreturn]] void Refuse(const std::string& package, const std::string& entry, const std::string& why) {
    throw ArchiveError(fmt::format("Package '{}' has an entry '{}' that {}", ShowControls(package), ShowControls(entry), why));
}

// Each component as written (either slash separates); "." and ".." are left to the
// containment rule, which resolves them.
void CheckComponents(const std::string& package, const std::string& entry) {
    std::size_t begin = 0;
    while (begin <= entry.size()) {
        // Without the clamp, npos on the last part would make `end + 1` wrap to 0 and the scan
        // would start over without end.
        const std::size_t end = std::min(entry.find_first_of("/\\", begin), entry.size());
        const std::string part = entry.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == "." || part == "..") continue;
        if (const auto problem = WindowsNameProblem(part)) {
            if (part == entry) Refuse(package, entry, *problem);
            Refuse(package, entry, fmt::format("has a part '{}' that {}", ShowControls(part), *problem));
        }
    }
}

// The entry's path inside the destination and every folder above it, shortest first. None for
// an entry that does not stay inside: the unpacker refuses those as it resolves them.
std::vector<std::string> PathsOf(const std::string& entry) {
    const ContainedPath resolved = ResolveContained(entry);
    if (!resolved.Inside()) return {};
    std::vector<std::string> paths;
    std::string path;
    // For "a/b/c.txt" this yields "a", "a/b" and "a/b/c.txt", so folders are compared for case as
    // well as files.
    for (const std::string& part : resolved.parts) {
        path += path.empty() ? part : "/" + part;
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

void CheckEntryNames(const std::string& package, const std::vector<SevenZipEntry>& entries, ReleaseEntryNames& release) {
    std::vector<std::string> paths = release.paths;
    std::map<std::string, ReleaseEntryNames::Owner> added;
    for (const SevenZipEntry& e : entries) {
        if (e.isAnti) continue;
        CheckComponents(package, e.name);
        for (std::string& path : PathsOf(e.name)) {
            // The same spelling again is no collision: two files in "data" both yield "data", and
            // the first entry to bring it stays its owner.
            if (release.owners.contains(path) || added.contains(path)) continue;
            added.emplace(path, ReleaseEntryNames::Owner{e.name, package});
            paths.push_back(std::move(path));
        }
    }
    if (const auto collision = FirstCaseCollision(paths)) {
        const auto& [first, second] = *collision;
        const auto earlier = release.owners.contains(first) ? release.owners.at(first) : added.at(first);
        const auto& later = added.at(second);
        Refuse(package, later.entry,
               fmt::format("differs only in letter case from '{}' of package '{}' ('{}' and '{}' are one name on Windows)",
                           ShowControls(earlier.entry), ShowControls(earlier.package), ShowControls(first),
                           ShowControls(second)));
    }
    release.paths = std::move(paths);
    release.owners.merge(added);
}

}  // namespace zelvo::archive
