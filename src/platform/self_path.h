#pragma once
// The absolute path of the running executable (GetModuleFileNameW / /proc/self/exe).
#include <filesystem>

namespace zelvo::platform {

std::filesystem::path RunningExecutablePath();

// Whether two path components name the same entry: letter case aside on Windows, exactly on POSIX.
bool SamePathComponent(const std::filesystem::path& a, const std::filesystem::path& b);
// The path in a form that is equal for two paths exactly when they name the same file on a
// file system that ignores letter case (Windows); the path itself on POSIX.
std::filesystem::path PathCompareKey(const std::filesystem::path& path);

}  // namespace zelvo::platform
