/*
 * Keeps Win32 error codes intact through std::error_code, so a failed runtime file call is
 * reported in the system's own words. CrtFileError picks the category, and Win32Category words the
 * code when message() is called.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "common/system_error.h"
#include "common/text.h"

namespace zelvo {
namespace {

class Win32Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override {
        wchar_t* buffer = nullptr;
        // The system allocates the buffer, which LocalFree must release. Inserts are ignored
        // because no arguments are supplied for placeholders such as %1.
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::u16string text = buffer ? std::u16string(buffer, buffer + length) : std::u16string();
        if (buffer) LocalFree(buffer);
        // System messages end in a full stop and a line break; trimmed, code 5 reads "Access is
        // denied (error 5)" on an English system.
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ' || text.back() == u'.'))
            text.pop_back();
        const std::string number = std::to_string(static_cast<DWORD>(code));
        if (text.empty()) return "error " + number;
        return text::Utf16ToUtf8(text) + " (error " + number + ")";
    }
};

}  // namespace

const std::error_category& SystemErrorCategory() {
    // Error codes compare categories by address, so there must be a single instance.
    static const Win32Category category;
    return category;
}

std::error_code CrtFileError(int error) {
    const unsigned long system = _doserrno;
    _doserrno = 0;
    if (system != 0) return {static_cast<int>(system), SystemErrorCategory()};
    return {error, std::generic_category()};
}

}  // namespace zelvo
