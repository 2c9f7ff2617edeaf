#pragma once
// Loading a native library by its full path (LoadLibraryExW with the library's own folder
// first for its dependencies / dlopen with RTLD_NOW | RTLD_GLOBAL). Throws PlatformError.
#include <filesystem>

namespace zelvo::platform {

void* LoadNativeLibrary(const std::filesystem::path& fullPath);

// The address of an exported symbol of a loaded library. Throws PlatformError when missing.
void* FindNativeSymbol(void* library, const char* name);

}  // namespace zelvo::platform
