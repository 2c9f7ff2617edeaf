#pragma once
// The user's special folders. Windows: the shell's known folders. POSIX: XDG stand-ins
// (roaming data = $XDG_DATA_HOME or ~/.local/share, Start menu = <data>/applications,
// desktop = $XDG_DESKTOP_DIR or ~/Desktop, temp = the user's own: $TMPDIR, else
// $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME or ~/.cache).
#include <filesystem>

namespace zelvo::platform {

// The Windows special-folder numbers the program uses.
enum class SpecialFolder : int { Desktop = 0, StartMenu = 11, ApplicationData = 26 };

// Empty path when the platform reports no such folder for the user.
std::filesystem::path GetFolderPath(SpecialFolder folder);
std::filesystem::path RoamingAppData();
std::filesystem::path TempFolder();

}  // namespace zelvo::platform
