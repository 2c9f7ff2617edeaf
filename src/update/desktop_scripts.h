#pragma once
// The scripts of desktop integration and launcher replacement. The PowerShell texts are built
// on every platform (and run on Windows); on POSIX equivalent /bin/sh scripts run instead.
// Lines are joined with CR LF (PowerShell) or LF (sh), with no line end after the last.
#include <cstdint>
#include <string>

namespace zelvo::scripts {

// Backtick before every backtick, '$', and double quote (plain, U+201C, U+201D, U+201E).
std::string EscapePsDoubleQuoted(const std::string& value);
// Every single quote (plain, U+2018, U+2019, U+201A, U+201B) doubled.
std::string EscapePsSingleQuoted(const std::string& value);
// Base64 of the UTF-16LE bytes (no BOM).
std::string EncodePsCommand(const std::string& script);

std::string BuildShortcutScript(const std::string& shortcutPath, const std::string& targetExe,
                                const std::string& workingDirectory);
std::string BuildUninstallScript(const std::string& startMenuShortcut, const std::string& desktopShortcut,
                                 const std::string& installLocation);
// "powershell.exe -NoProfile -ExecutionPolicy Bypass -EncodedCommand <base64>"
std::string BuildUninstallCommandLine(const std::string& uninstallScript);
std::string BuildReplaceLauncherScript(const std::string& launcherPath, std::int64_t processId,
                                       const std::string& stagedLauncherPath);

// POSIX stand-ins, every value single-quoted for sh.
std::string ShQuote(const std::string& value);
std::string BuildShUninstallScript(const std::string& startMenuShortcut, const std::string& desktopShortcut,
                                   const std::string& installLocation, const std::string& keyStoreKey);
std::string BuildShReplaceLauncherScript(const std::string& launcherPath, std::int64_t processId,
                                         const std::string& stagedLauncherPath);
// A freedesktop entry that opens `targetExe` with its folder as working folder.
std::string BuildDesktopEntry(const std::string& name, const std::string& targetExe,
                              const std::string& workingDirectory);

}  // namespace zelvo::scripts
