/*
 * Tells whether a path lies below a folder by comparing normalised components, and whether the
 * running program does once links are resolved.
 */
#include "update/self_location.h"

#include <vector>

#include "platform/long_path.h"
#include "platform/self_path.h"

namespace zelvo {
namespace fs = std::filesystem;

bool IsInsideFolder(const fs::path& file, const fs::path& root) {
    // A trailing separator leaves an empty last component after normalisation; drop it.
    auto components = [](const fs::path& p) {
        const fs::path normal = p.lexically_normal();
        std::vector<fs::path> parts(normal.begin(), normal.end());
        if (!parts.empty() && parts.back().empty()) parts.pop_back();
        return parts;
    };
    auto fileParts = components(file);
    auto rootParts = components(root);
    // The root itself is not inside itself, and an empty root contains nothing. For root
    // /opt/app/, /opt/app/run has one component more and passes on to the comparison.
    if (rootParts.empty() || fileParts.size() <= rootParts.size()) return false;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (!platform::SamePathComponent(fileParts[i], rootParts[i])) return false;
    return true;
}

// weakly_canonical also accepts a path whose last parts do not exist, but throws filesystem_error
// on other failures.
bool RunsFromRootFolder(const fs::path& self, const fs::path& root) {
    return IsInsideFolder(fs::weakly_canonical(platform::PlainPath(self)), fs::weakly_canonical(platform::PlainPath(root)));
}

}  // namespace zelvo
