#include "common/contained_path.h"

#include <algorithm>

#include "common/text.h"

namespace zelvo {

ContainedPath ResolveContained(std::string_view relative) {
    ContainedPath out;
    const bool rooted = !relative.empty() && (relative[0] == '/' || relative[0] == '\\');
    if (rooted || relative.find(':') != std::string_view::npos) {
        out.result = Containment::Rooted;
        return out;
    }
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find_first_of("/\\", start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") {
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

}  // namespace zelvo
