#pragma once
// The absolute path of the running executable (GetModuleFileNameW / /proc/self/exe).
#include <filesystem>

namespace zelvo::platform {

std::filesystem::path RunningExecutablePath();

// Whether two path components name the same entry: letter case aside on Windows, exactly on POSIX.
bool SamePathComponent(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zelvo::platform
