#include <vector>

#include "common/errors.h"
#include "platform/self_path.h"
#include "platform/win32_support.h"

namespace zelvo::platform {

std::filesystem::path RunningExecutablePath() {
    // The length is only known once the buffer was big enough: grow until it is.
    for (DWORD size = MAX_PATH;; size *= 2) {
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) throw PlatformError("cannot find the running executable: " + win32::ErrorText(GetLastError()));
        if (length < size) return std::filesystem::path(std::wstring(buffer.data(), length));
    }
}

bool SamePathComponent(const std::filesystem::path& a, const std::filesystem::path& b) {
    // NTFS compares names without regard to letter case.
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::filesystem::path PathCompareKey(const std::filesystem::path& path) {
    std::wstring key = path.native();
    // Upper case without regard to the locale, as NTFS compares names.
    if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace zelvo::platform
