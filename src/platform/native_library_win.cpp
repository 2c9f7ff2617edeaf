/*
 * Loads DLLs and finds their exports through the Win32 loader, with failures thrown as
 * PlatformError. A loaded module travels as a plain void*, which FindNativeSymbol casts back to
 * HMODULE, so it must be given a handle from one of the load functions. Nothing here frees a
 * module.
 */
#include "common/errors.h"
#include "platform/native_library.h"
#include "platform/win32_support.h"

namespace zelvo::platform {

void* LoadNativeLibrary(const std::filesystem::path& fullPath) {
    // The library's own folder is searched first for its dependencies; that needs an absolute
    // path with backslashes.
    const auto path = std::filesystem::absolute(fullPath).make_preferred();
    // The default folders are the program's own, System32 and those added with AddDllDirectory;
    // PATH and the current folder are not searched.
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        throw PlatformError("cannot load native library " + win32::PathText(path) + ": " + win32::ErrorText(GetLastError()));
    }
    return module;
}

void* LoadNativeLibraryFromMemory(const std::string& name, std::span<const unsigned char>) {
    throw PlatformError("cannot load native library " + name + " from memory: not supported on Windows");
}

void* LoadSystemLibrary(const std::string& fileName) {
    // Limits the search for a bare name to System32, so a DLL of the same name beside the program
    // is not picked up.
    HMODULE module = LoadLibraryExW(win32::Wide(fileName).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) throw PlatformError("cannot load system library " + fileName + ": " + win32::ErrorText(GetLastError()));
    return module;
}

void* FindNativeSymbol(void* library, const char* name) {
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!symbol) throw PlatformError(std::string("cannot find symbol ") + name + ": " + win32::ErrorText(GetLastError()));
    return reinterpret_cast<void*>(symbol);
}

}  // namespace zelvo::platform
