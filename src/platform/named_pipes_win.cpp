#include "common/errors.h"
#include "common/log.h"
#include "platform/named_pipes.h"
#include "platform/win32_support.h"

namespace zelvo::platform {

std::vector<std::string> ListNamedPipes() {
    // Wine has no listing of \\.\pipe\ (FindFirstFile fails with ERROR_BAD_DEV_TYPE): there the
    // check that the client is not running cannot be made, and the pipe namespace looks empty.
    if (win32::RunningUnderWine()) {
        Log().warn("the named pipes cannot be listed under Wine; the running client is not detected");
        return {};
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(L"\\\\.\\pipe\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return {};
        throw PlatformError("cannot list the named pipes: " + win32::ErrorText(error));
    }
    std::vector<std::u16string> names;
    do {
        const std::wstring_view name(entry.cFileName);
        names.emplace_back(name.begin(), name.end());
    } while (FindNextFileW(find, &entry));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) throw PlatformError("cannot list the named pipes: " + win32::ErrorText(error));
    return PipeNamesFromDirectoryEntries(names);
}

}  // namespace zelvo::platform
