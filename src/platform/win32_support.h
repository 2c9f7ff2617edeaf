#pragma once
// Helpers of the Win32 backend only: UTF-8 <-> UTF-16 for the wide API, and error texts.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
std::string PathText(const std::filesystem::path& path);

// The system folder (C:\Windows\System32) as the system itself reports it (GetSystemDirectoryW),
// never from an environment variable the user or a parent process can change.
std::filesystem::path SystemFolder();

// Wine exports wine_get_version from its ntdll; Windows does not.
bool RunningUnderWine();

// "text of the system message (code N)" for a Win32 error code.
std::string ErrorText(DWORD code);

// Closes a kernel handle when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    ~Handle() { Reset(); }
    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE h = handle_;
        handle_ = nullptr;
        return h;
    }
    void Reset(HANDLE handle = nullptr) {
        if (*this) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace zelvo::platform::win32
