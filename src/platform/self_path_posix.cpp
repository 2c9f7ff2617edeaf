/*
 * Reads the /proc/self/exe link to find the running program, and compares paths exactly as they
 * are written.
 */
#include "common/errors.h"
#include "platform/self_path.h"

namespace zelvo::platform {

std::filesystem::path RunningExecutablePath() {
    std::error_code ec;
    // The error_code overload reports a failure through ec, so callers get a PlatformError and not
    // a filesystem_error.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw PlatformError("cannot find the running executable: " + ec.message());
    return path;
}

bool SamePathComponent(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

std::filesystem::path PathCompareKey(const std::filesystem::path& path) { return path; }

}  // namespace zelvo::platform
