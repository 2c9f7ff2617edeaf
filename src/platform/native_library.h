#pragma once
// Loading a native library by its full path (LoadLibraryExW with the library's own folder
// first for its dependencies / dlopen with RTLD_NOW | RTLD_GLOBAL). Throws PlatformError.
#include <filesystem>
#include <span>
#include <string>

namespace zelvo::platform {

void* LoadNativeLibrary(const std::filesystem::path& fullPath);

// Loading a library from bytes in memory, nothing written to any folder, for when no folder
// can take it (POSIX: an anonymous memory file; `name` shows in the process's maps, and the
// library's own file name, its soname, still satisfies the libraries that ask for it).
// Windows has no such loading: PlatformError (its window is linked in and needs none).
void* LoadNativeLibraryFromMemory(const std::string& name, std::span<const unsigned char> bytes);

// Loading a library of the system by its file name, from the system's own folder only on Windows
// (never the program's folder or the working folder) / through the loader's search path.
// Throws PlatformError.
void* LoadSystemLibrary(const std::string& fileName);

// The address of an exported symbol of a loaded library. Throws PlatformError when missing.
void* FindNativeSymbol(void* library, const char* name);

}  // namespace zelvo::platform
