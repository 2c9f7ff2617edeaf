#include <mutex>

#include "platform/message_box.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace {

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Bound on first use, so that a process that never shows a box never loads user32.
MessageBoxWFunction MessageBoxWBinding() {
    static std::once_flag once;
    static MessageBoxWFunction function = nullptr;
    std::call_once(once, [] {
        if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
            // Through a generic function pointer: FARPROC has no matching signature.
            function = reinterpret_cast<MessageBoxWFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(user32, "MessageBoxW")));
        }
    });
    return function;
}

}  // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t type) {
    MessageBoxWFunction messageBox = MessageBoxWBinding();
    if (!messageBox) return 0;
    return messageBox(nullptr, win32::Wide(text).c_str(), win32::Wide(caption).c_str(), type);
}

}  // namespace zelvo::platform
