/*
 * Creates a private folder when needed and checks folders and files before use, refusing an
 * unsuitable one instead of repairing it. Both public functions rely on RequireOwn, which tests
 * type, then owner, then write permission, and throws IoError at the first mismatch.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "platform/private_folder.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
namespace {

// lstat, so that a planted symbolic link is judged itself and never followed.
void RequireOwn(const fs::path& path, mode_t type, const char* kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw IoError("cannot examine " + path.string() + ": " + std::strerror(errno));
    const std::string refused = "refused " + std::string(kind) + " " + path.string() + ": ";
    if ((st.st_mode & S_IFMT) != type) throw IoError(refused + "not a plain " + kind);
    if (st.st_uid != ::geteuid())
        throw IoError(refused + "owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
                            std::to_string(::geteuid()) + ")");
    // Only write bits matter: 0755 passes, while 0775 is refused because its group write bit
    // (0020) is set. Reading by others is allowed.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw IoError(refused + "writable by group or others");
}

}  // namespace

void EnsurePrivateFolder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) throw IoError("cannot create " + folder.parent_path().string() + ": " + ec.message());
    // EEXIST also comes back when a file or symbolic link has this name; the check below then
    // refuses it by its type.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw IoError("cannot create " + folder.string() + ": " + std::strerror(errno));
    RequireOwn(folder, S_IFDIR, "folder");
}

void RequirePrivateFile(const fs::path& file) { RequireOwn(file, S_IFREG, "file"); }

}  // namespace zelvo::platform
