/*
 * Converts text between UTF-8 and UTF-16 for the wide Windows API, and answers small questions
 * about the system, such as its folder, an error's text or whether Wine runs the process.
 */
#include "platform/win32_support.h"

#include "common/system_error.h"
#include "common/text.h"

namespace zelvo::platform::win32 {

std::wstring Wide(std::string_view utf8) {
    const std::u16string utf16 = text::Utf8ToUtf16(utf8);
    // wchar_t is 16 bits wide on Windows, so the units copy one to one.
    return std::wstring(utf16.begin(), utf16.end());
}

std::string Utf8(std::wstring_view wide) {
    return text::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string PathText(const std::filesystem::path& path) { return Utf8(path.native()); }

std::filesystem::path SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // When the buffer is too small, the call returns the size it needs, not a length written.
    if (length == 0 || length >= MAX_PATH) return LR"(C:\Windows\System32)";
    return std::wstring(folder, length);
}

bool RunningUnderWine() {
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::string ErrorText(DWORD code) { return std::error_code(static_cast<int>(code), SystemErrorCategory()).message(); }

}  // namespace zelvo::platform::win32
