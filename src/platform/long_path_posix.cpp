/*
 * One path form serves here, so the two conversions return their argument and the other two
 * functions normalise.
 */
#include "platform/long_path.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

fs::path ExtendedLengthPath(const fs::path& path) { return path; }

fs::path PlainPath(const fs::path& path) { return path; }

fs::path NormalPath(const fs::path& path) { return path.lexically_normal(); }

fs::path FullPath(const fs::path& path) {
    fs::path full = fs::absolute(path).lexically_normal();
    // "/a/b/" becomes "/a/b"; "/" has no relative part and stays.
    if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
    return full;
}

}  // namespace zelvo::platform
