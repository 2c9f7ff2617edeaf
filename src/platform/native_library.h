#pragma once
// Loading a native library by its full path (LoadLibraryExW with the library's own folder
// first for its dependencies / dlopen with RTLD_NOW | RTLD_GLOBAL). Throws PlatformError.
#include <filesystem>

namespace zelvo::platform {

void* LoadNativeLibrary(const std::filesystem::path& fullPath);

}  // namespace zelvo::platform
