#include <dlfcn.h>

#include "common/errors.h"
#include "platform/native_library.h"

namespace zelvo::platform {

void* LoadNativeLibrary(const std::filesystem::path& fullPath) {
    // A bare file name would make dlopen search the system's library folders instead.
    const auto path = std::filesystem::absolute(fullPath);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* error = ::dlerror();
        throw PlatformError("cannot load native library " + path.string() + ": " + (error ? error : "unknown error"));
    }
    return handle;
}

void* LoadSystemLibrary(const std::string& fileName) {
    void* handle = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* error = ::dlerror();
        throw PlatformError("cannot load system library " + fileName + ": " + (error ? error : "unknown error"));
    }
    return handle;
}

void* FindNativeSymbol(void* library, const char* name) {
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (!symbol) {
        const char* error = ::dlerror();
        throw PlatformError(std::string("cannot find symbol ") + name + ": " + (error ? error : "unknown error"));
    }
    return symbol;
}

}  // namespace zelvo::platform
