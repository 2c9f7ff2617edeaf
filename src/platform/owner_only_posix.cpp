/*
 * Makes folders and files private with chmod, which ignores the umask and so sets exactly the mode
 * asked for. Failures become IoError with the errno text.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "platform/owner_only.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
namespace {

void Chmod(const fs::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0)
        throw IoError("cannot make " + path.string() + " private to this user: " + std::strerror(errno));
}

}  // namespace

void EnsureOwnerOnlyFolder(const fs::path& folder) {
    std::error_code ec;
    // A bare name such as "keys" has no parent, and create_directories would be handed an empty
    // path.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) throw IoError("cannot create " + folder.parent_path().string() + ": " + ec.message());
    // Created as 0700 from the start, so a new folder is at no moment open to others; an existing
    // one goes on to the chmod.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw IoError("cannot create " + folder.string() + ": " + std::strerror(errno));
    Chmod(folder, 0700);  // the umask may have taken bits from mkdir, never added: one made earlier is narrowed
}

void RestrictToOwner(const fs::path& file) { Chmod(file, 0600); }

}  // namespace zelvo::platform
