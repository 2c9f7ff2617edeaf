#pragma once
// The desktop shell: shortcuts, the uninstall command and the launcher-replacement start.
// Windows: .lnk files and scripts through Windows PowerShell (-EncodedCommand). POSIX:
// freedesktop .desktop entries written directly and /bin/sh scripts with every value quoted.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace zelvo::platform {

// "Zelvo Chat.lnk" / "Zelvo Chat.desktop"
std::string ShortcutFileName();

// Makes the shortcut at `shortcut` (its folder is created when missing) that opens `targetExe`
// in `workingDirectory`. Throws PlatformError with the reason when it cannot.
void CreateShortcut(const std::filesystem::path& shortcut, const std::filesystem::path& targetExe,
                    const std::filesystem::path& workingDirectory);

// The uninstall command stored in the uninstall entry: removes both shortcuts, stops what runs
// from the installation, removes the installation folder and the entry `uninstallKey`.
std::string UninstallCommandLine(const std::filesystem::path& startMenuShortcut,
                                 const std::filesystem::path& desktopShortcut,
                                 const std::filesystem::path& installLocation, const std::string& uninstallKey);

// The start of the script that waits for `processId` to end, moves `staged` over `launcher`
// and starts the launcher. `script` receives the script's text (for the log).
DirectStartInfo ReplaceLauncherStart(const std::filesystem::path& launcher, ProcessId processId,
                                     const std::filesystem::path& staged, std::string& script);

}  // namespace zelvo::platform
