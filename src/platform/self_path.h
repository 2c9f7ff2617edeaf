#pragma once
// The absolute path of the running executable (GetModuleFileNameW / /proc/self/exe).
#include <filesystem>

namespace zelvo::platform {

std::filesystem::path RunningExecutablePath();

}  // namespace zelvo::platform
