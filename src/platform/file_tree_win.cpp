#include "platform/file_tree.h"

#include <fmt/format.h>

#include "common/errors.h"
#include "platform/long_path.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
using win32::ErrorText;

namespace {

std::string Shown(const fs::path& path) { return win32::PathText(PlainPath(path)); }

// The closing of a FindFirstFileExW search.
struct Search {
    HANDLE handle;
    ~Search() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

// Calls `item` for each entry of `folder` (an extended-length path) except "." and "..". A
// missing folder lists nothing when `missingIsEmpty`.
template <class Item>
void ListFolder(const fs::path& folder, bool missingIsEmpty, Item item) {
    WIN32_FIND_DATAW data;
    Search search{FindFirstFileExW((folder.native() + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH)};
    if (search.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (missingIsEmpty && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return;
        throw IoError(fmt::format("cannot list folder {}: {}", Shown(folder), ErrorText(error)));
    }
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        item(folder / data.cFileName, data);
    } while (FindNextFileW(search.handle, &data));
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES)
        throw IoError(fmt::format("cannot list folder {}: {}", Shown(folder), ErrorText(error)));
}

bool IsFolder(const WIN32_FIND_DATAW& data) { return data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY; }
bool IsLink(const WIN32_FIND_DATAW& data) { return data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT; }

void Walk(const fs::path& folder, bool top, const std::function<void(const TreeFile&)>& visit) {
    ListFolder(folder, top, [&](const fs::path& path, const WIN32_FIND_DATAW& data) {
        if (IsFolder(data) && !IsLink(data)) return Walk(path, false, visit);
        const std::uintmax_t size = IsLink(data) ? 0 : (std::uintmax_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        visit(TreeFile{path, size, IsLink(data)});
    });
}

// Another process holds the item: open without delete sharing, a running program, a file
// already deleted but open elsewhere (its folder is then not empty). Read-only attributes are
// cleared before, so a denied access is one of these too.
bool InUse(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_DIR_NOT_EMPTY || error == ERROR_USER_MAPPED_FILE;
}

void Remove(const fs::path& path, DWORD attributes) {
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A read-only file refuses deletion, a read-only folder its removal.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;  // gone meanwhile
    const std::string message = fmt::format("cannot remove {}: {}", Shown(path), ErrorText(error));
    if (InUse(error)) throw FileInUseError(message);
    throw IoError(message);
}

void RemoveBelow(const fs::path& folder, bool top) {
    ListFolder(folder, top, [](const fs::path& path, const WIN32_FIND_DATAW& data) {
        // A link to a folder is itself a folder entry: it goes with RemoveDirectoryW, its target stays.
        if (IsFolder(data) && !IsLink(data)) RemoveBelow(path, false);
        Remove(path, data.dwFileAttributes);
    });
}

}  // namespace

void ForEachFileInTree(const fs::path& folder, const std::function<void(const TreeFile&)>& visit) {
    const fs::path full = FullPath(folder);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    Walk(full, true, visit);
}

void RemoveTree(const fs::path& folder) {
    const fs::path full = FullPath(folder);
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        throw IoError(fmt::format("cannot remove {}: {}", Shown(full), ErrorText(error)));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Remove(full, attributes);
    RemoveBelow(full, true);
    Remove(full, attributes);
}

}  // namespace zelvo::platform
