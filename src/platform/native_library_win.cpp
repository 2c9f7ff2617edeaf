#include "common/errors.h"
#include "platform/native_library.h"
#include "platform/win32_support.h"

namespace zelvo::platform {

void* LoadNativeLibrary(const std::filesystem::path& fullPath) {
    // The library's own folder is searched first for its dependencies; that needs an absolute
    // path with backslashes.
    const auto path = std::filesystem::absolute(fullPath).make_preferred();
    HMODULE module =
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        throw PlatformError("cannot load native library " + win32::PathText(path) + ": " + win32::ErrorText(GetLastError()));
    }
    return module;
}

}  // namespace zelvo::platform
