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

void Remove(const fs::path& path, bool folder) {
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;  // gone meanwhile
    throw IoError(fmt::format("cannot remove {}: {}", Shown(path), ErrorText(error)));
}

void RemoveBelow(const fs::path& folder, bool top) {
    ListFolder(folder, top, [](const fs::path& path, const WIN32_FIND_DATAW& data) {
        // A link to a folder is itself a folder entry: it goes with RemoveDirectoryW, its target stays.
        if (IsFolder(data) && !IsLink(data)) RemoveBelow(path, false);
        Remove(path, IsFolder(data));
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
        return Remove(full, attributes & FILE_ATTRIBUTE_DIRECTORY);
    RemoveBelow(full, true);
    Remove(full, true);
}

}  // namespace zelvo::platform
