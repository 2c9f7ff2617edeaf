#pragma once
// The end of every failed flow: the failure's full text in an error box, then the program ends
// with exit code -1 (255 on POSIX). No retry, no report, nothing saved or cleaned up first.
#include <cstdint>
#include <functional>
#include <string>

namespace zelvo::startup {

class WindowsCrashLocator {
public:
    static constexpr const char* kCaption = "Zelvo Installer Crashed";
    static constexpr std::uint32_t kBoxType = 16;  // MB_ICONERROR | MB_OK
    static constexpr int kExitCode = -1;

    // Shows a box; returns the button pressed, or 0 when no box could be shown.
    using Presenter = std::function<int(const std::string& text, const std::string& caption, std::uint32_t type)>;

    // Shows `message` (a failure's full text, see zelvo::FullText) in the crash box, blocking
    // until it is dismissed, and returns the exit code main returns with. The answer does not
    // matter: the program ends whether or not the box could be shown.
    static int PerformCrash(const std::string& message, const Presenter& present);
};

}  // namespace zelvo::startup
