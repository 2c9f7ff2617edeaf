#pragma once
// The end of every failed flow: the failure's full text in an error box, then the process ends
// with exit code -1 (255 on POSIX). No retry, no report, nothing saved or cleaned up first.
#include <cstdint>
#include <string>

namespace zelvo::startup {

class WindowsCrashLocator {
public:
    static constexpr const char* kCaption = "Zelvo Installer Crashed";
    static constexpr std::uint32_t kBoxType = 16;  // MB_ICONERROR | MB_OK
    static constexpr int kExitCode = -1;

    // The message box without owner; blocks until dismissed. Returns the button pressed, or 0
    // when no box could be shown. `hWnd` is the owner window (null: none).
    static int MessageBox(void* hWnd, const std::string& text, const std::string& caption, std::uint32_t type);

    // Shows `message` (a failure's full text, see zelvo::FullText) and ends the process. Called
    // on whichever thread caught the failure; other threads end with the process.
    [[noreturn]] static void PerformCrash(const std::string& message);
};

}  // namespace zelvo::startup
