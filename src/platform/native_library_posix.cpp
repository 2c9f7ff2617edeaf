#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

void* LoadNativeLibraryFromMemory(const std::string& name, std::span<const unsigned char> bytes) {
    const auto fail = [&](const std::string& reason) {
        return PlatformError("cannot load native library " + name + " from memory: " + reason);
    };
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) throw fail(std::strerror(errno));
    const auto failClosing = [&](const std::string& reason) {
        ::close(fd);
        return fail(reason);
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw failClosing(std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* error = ::dlerror();
        throw failClosing(error ? error : "unknown error");
    }
    // The descriptor stays open as long as the library is loaded (for the process): the loader
    // knows a library by its path, and a descriptor number used again would name another.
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
