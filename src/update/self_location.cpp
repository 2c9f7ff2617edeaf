#include "update/self_location.h"

#include <mutex>
#include <vector>

#include "common/text.h"
#include "platform/self_path.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {
std::mutex overrideMutex;
fs::path& OwnFileOverride() {
    static fs::path path;
    return path;
}

bool SameComponent(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    return text::EqualsIgnoreCase(a.string(), b.string());
#else
    return a == b;
#endif
}
}  // namespace

fs::path OwnFile() {
    {
        std::lock_guard lock(overrideMutex);
        if (!OwnFileOverride().empty()) return fs::absolute(OwnFileOverride());
    }
    return fs::absolute(platform::RunningExecutablePath());
}

void SetOwnFileForTests(const fs::path& path) {
    std::lock_guard lock(overrideMutex);
    OwnFileOverride() = path;
}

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
    if (rootParts.empty() || fileParts.size() <= rootParts.size()) return false;
    for (size_t i = 0; i < rootParts.size(); ++i)
        if (!SameComponent(fileParts[i], rootParts[i])) return false;
    return true;
}

}  // namespace zelvo
