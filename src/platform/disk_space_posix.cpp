/*
 * Asks statvfs about the path, climbing one folder at a time while the path is missing.
 */
#include "platform/disk_space.h"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

std::uint64_t FreeDiskSpace(const fs::path& path) {
    fs::path at = fs::absolute(path);
    for (;;) {
        struct statvfs info {};
        // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. Widening
        // first keeps the product from overflowing a narrower type.
        if (::statvfs(at.c_str(), &info) == 0) return std::uint64_t(info.f_bavail) * info.f_frsize;
        const int error = errno;
        if ((error != ENOENT && error != ENOTDIR) || at == at.root_path())
            throw IoError(fmt::format("cannot read the free space of {}: {}", text::PathText(at),
                                      std::generic_category().message(error)));
        at = at.parent_path();
    }
}

}  // namespace zelvo::platform
