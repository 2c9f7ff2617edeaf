#pragma once
// A modal message box without owner that blocks the calling thread until it is dismissed.
// Windows: MessageBoxW of user32, resolved on first use. POSIX: the toolkit's box belongs to
// the window module; this stand-in is what remains without a display: the text on stderr.
#include <cstdint>
#include <string>

namespace zelvo::platform {

inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbIconError = 0x10;

// Returns the button the user pressed (IDOK = 1), or 0 when no box could be shown.
int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t type);

}  // namespace zelvo::platform
