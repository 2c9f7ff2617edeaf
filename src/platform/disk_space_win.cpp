/*
 * Asks Windows for the space open to this user, climbing to the parent folder while the path is
 * missing.
 */
#include "platform/disk_space.h"

#include <fmt/format.h>

#include "common/errors.h"
#include "platform/long_path.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

std::uint64_t FreeDiskSpace(const fs::path& path) {
    fs::path at = FullPath(path);
    for (;;) {
        ULARGE_INTEGER available{};
        if (GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) return available.QuadPart;
        const DWORD error = GetLastError();
        // A root is its own parent, so the climb ends there with an error instead of looping;
        // errors other than a missing path end it at once.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || at == at.parent_path())
            throw IoError(fmt::format("cannot read the free space of {}: {}", win32::PathText(PlainPath(at)),
                                      win32::ErrorText(error)));
        at = at.parent_path();
    }
}

}  // namespace zelvo::platform
