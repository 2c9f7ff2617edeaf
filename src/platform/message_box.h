#pragma once
// A modal message box without owner that blocks the calling thread until it is dismissed.
// Windows: MessageBoxW of user32, resolved on first use. POSIX: the box the UI layer installs
// with SetMessageBoxPresenter (shown on the UI thread); without one, the text goes to stderr.
#include <cstdint>
#include <functional>
#include <string>

namespace zelvo::platform {

inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbIconError = 0x10;

// Returns the button the user pressed (IDOK = 1), or 0 when no box could be shown.
int ShowMessageBox(const std::string& text, const std::string& caption, std::uint32_t type);

using MessageBoxPresenter = std::function<int(const std::string& text, const std::string& caption, std::uint32_t type)>;
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace zelvo::platform
