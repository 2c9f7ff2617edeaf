/*
 * Splits a path into parts by its text alone and sorts it into inside, rooted, climbing or empty.
 * ResolveVersionPlace removes the marker first, so the check sees the path that will be used, and
 * then turns the result into a problem text. Under joins the parts to a folder and does no
 * checking of its own.
 */
#include "common/contained_path.h"

#include <algorithm>

#include "common/text.h"
#include "common/windows_names.h"

namespace zelvo {

ContainedPath ResolveContained(std::string_view relative) {
    ContainedPath out;
    const bool rooted = !relative.empty() && (relative[0] == '/' || relative[0] == '\\');
    if (rooted || relative.find(':') != std::string_view::npos) {
        out.result = Containment::Rooted;
        return out;
    }
    std::size_t start = 0;
    // The last part has no slash after it, so its end is cut to size() and start then passes
    // size(). "a/b" gives parts at 0 and 2, then start is 4 and the loop ends.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") {
            // Tested at each step, not on the final sum: "a/../b" gives "b", but "../a" fails at
            // once although a part follows.
            if (out.parts.empty()) {
                out.result = Containment::Climbs;
                out.parts.clear();
                return out;
            }
            out.parts.pop_back();
        } else if (!part.empty() && part != ".") {
            out.parts.emplace_back(part);
        }
        start = end + 1;
    }
    out.result = out.parts.empty() ? Containment::Empty : Containment::Inside;
    return out;
}

std::filesystem::path ContainedPath::Under(const std::filesystem::path& folder) const {
    std::filesystem::path target = folder;
    for (const auto& part : parts) target /= text::PathFromUtf8(part);
    return target;
}

VersionPlace ResolveVersionPlace(std::string_view path, VersionMarker marker, bool allowFolder) {
    VersionPlace place;
    if (marker == VersionMarker::CopyTarget) {
        place.remainder = text::ReplaceAll(std::string(path), "@/", "");
    } else {
        for (char c : path)
            if (c != '@') place.remainder += c;
        // "@/hooks/x" is "/hooks/x" by now and would count as rooted with its slash. When only
        // slashes are left, the search gives npos and erase empties the string.
        place.remainder.erase(0, place.remainder.find_first_not_of('/'));
    }
    place.resolved = ResolveContained(place.remainder);
    switch (place.resolved.result) {
        case Containment::Rooted: place.problem = "is rooted or names a drive"; break;
        case Containment::Climbs: place.problem = "lies outside the version folder"; break;
        case Containment::Empty:
            if (!allowFolder) place.problem = "names no file inside the version folder";
            break;
        case Containment::Inside:
            // Every folder and the file itself are made on Windows, whatever machine published them.
            for (const std::string& part : place.resolved.parts)
                if (const auto why = WindowsNameProblem(part)) {
                    place.problem = "has a part '" + text::ShowControls(part) + "' that " + *why;
                    // Leaves the loop over the parts, not the switch, so the first bad part is the
                    // one reported.
                    break;
                }
            break;
    }
    return place;
}

}  // namespace zelvo
