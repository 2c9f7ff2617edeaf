/*
 * Asks the shell for a special folder by its number and the system for the temp folder; a failed
 * lookup gives an empty path.
 */
#include <shlobj.h>

#include "platform/known_folders.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

fs::path GetFolderPath(SpecialFolder folder) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, static_cast<int>(folder), nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return {};
    return fs::path(path);
}

fs::path RoamingAppData() { return GetFolderPath(SpecialFolder::ApplicationData); }

fs::path TempFolder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    // The result is the length without the terminator, or the size needed when the buffer is too
    // small, so a value over MAX_PATH means nothing usable was written.
    if (length == 0 || length > MAX_PATH) return {};
    std::wstring folder(path, length);
    // "C:\Users\u\AppData\Local\Temp\" -> without the closing separator, like the other folders.
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return fs::path(folder);
}

}  // namespace zelvo::platform
