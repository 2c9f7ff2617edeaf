/*
 * Walks and removes folder trees with std::filesystem iterators. Removal goes depth first:
 * RemoveTree opens up the top folder's permissions, RemoveBelow empties it by recursion, and
 * RemoveItem then takes the emptied folder itself. Types are read with symlink_status, so a link
 * below the top counts as an item and its target stays untouched.
 */
#include "platform/file_tree.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& path, const std::error_code& ec) {
    const std::string message = fmt::format("cannot {} {}: {}", what, text::PathText(path), ec.message());
    // A mount point or a running program's text: nothing this process can change now.
    if (ec.value() == EBUSY || ec.value() == ETXTBSY) throw FileInUseError(message);
    throw IoError(message);
}

// A folder its owner may not write or search keeps its entries; the owner may change that.
void MakeOwnerWritable(const fs::path& folder, fs::perms perms) {
    constexpr fs::perms needed = fs::perms::owner_all;
    // Mode 0500 lacks the write bit, so 0200 is added and the folder becomes 0700; a folder at
    // 0755 passes unchanged.
    if ((perms & needed) == needed) return;
    std::error_code ec;
    fs::permissions(folder, needed, fs::perm_options::add | fs::perm_options::nofollow, ec);
    if (ec) Fail("make writable", folder, ec);
}

void RemoveItem(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // An item that vanished meanwhile is already in the wanted state.
    if (ec && ec != std::errc::no_such_file_or_directory) Fail("remove", path, ec);
}

void RemoveBelow(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const fs::file_status status = it->symlink_status(typeError);
        if (typeError) Fail("examine", it->path(), typeError);
        if (status.type() == fs::file_type::directory) {
            // Must precede the recursion: listing a folder needs its read bit, and removing
            // entries needs write and search.
            MakeOwnerWritable(it->path(), status.permissions());
            RemoveBelow(it->path());
        }
        RemoveItem(it->path());
    }
    // Reached with an error when opening or advancing the iterator failed; a folder that has
    // vanished counts as emptied.
    if (ec && ec != std::errc::no_such_file_or_directory) Fail("list folder", folder, ec);
}

}  // namespace

void ForEachFileInTree(const fs::path& folder, const std::function<void(const TreeFile&)>& visit) {
    std::error_code ec;
    // is_directory follows links, so a link given as `folder` itself is walked, unlike links found
    // below it.
    if (!fs::is_directory(folder, ec)) return;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const auto type = it->symlink_status(typeError).type();
        if (type == fs::file_type::directory) continue;
        const bool link = type == fs::file_type::symlink;
        const std::uintmax_t size = type == fs::file_type::regular ? it->file_size(typeError) : 0;
        if (typeError) throw IoError(fmt::format("cannot examine {}: {}", text::PathText(it->path()), typeError.message()));
        visit(TreeFile{it->path(), size, link});
    }
    if (ec) {
        // A failed open leaves the iterator at the end, with no entry to name, so the top folder
        // is named instead.
        const fs::path where = it == end ? folder : it->path();
        throw IoError(fmt::format("cannot list folder {}: {}", text::PathText(where), ec.message()));
    }
}

void RemoveTree(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    // A missing folder can show as an error or as the not_found type; both mean there is nothing
    // to remove.
    if (ec == std::errc::no_such_file_or_directory || status.type() == fs::file_type::not_found) return;
    if (ec) Fail("remove", folder, ec);
    if (status.type() == fs::file_type::directory) {
        MakeOwnerWritable(folder, status.permissions());
        RemoveBelow(folder);
    }
    // A link or plain file given as `folder` skips the branch above and is removed by itself.
    RemoveItem(folder);
}

}  // namespace zelvo::platform
