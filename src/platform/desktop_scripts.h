#pragma once
// The scripts of desktop integration and launcher replacement. The PowerShell texts are built
// on every platform (and run on Windows); on POSIX equivalent /bin/sh scripts run instead.
// Lines are joined with CR LF (PowerShell) or LF (sh), with no line end after the last.
// Every path goes into a script as quoted data, so no character of it can change what the
// script does.
#include <cstdint>
#include <filesystem>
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
// "\"<powerShell>\" -NoProfile -ExecutionPolicy Bypass -EncodedCommand <base64>": the program by
// its full path, so the command never runs a powershell.exe from whatever folder it starts in.
std::string BuildUninstallCommandLine(const std::string& powerShell, const std::string& uninstallScript);
std::string BuildReplaceLauncherScript(const std::string& launcherPath, std::int64_t processId,
                                       const std::string& stagedLauncherPath);

// POSIX stand-ins, every value single-quoted for sh.
// 'a'"'"'b': the value between single quotes, each single quote closed, quoted and reopened.
std::string ShQuote(const std::string& value);
// Removes both shortcuts, stops every process whose executable lies inside the installation
// folder (whole path components; spelled as given or with its symbolic links resolved, which
// is how /proc/<pid>/exe names it), removes the folder and the uninstall entry's key-store file.
std::string BuildShUninstallScript(const std::string& startMenuShortcut, const std::string& desktopShortcut,
                                   const std::string& installLocation, const std::string& resolvedInstallLocation,
                                   const std::string& keyStoreFile);
// The command line stored as the uninstall string: "/bin/sh -c '<script>'".
std::string BuildShCommandLine(const std::string& script);
// Waits until `processId` has ended, renames the staged launcher over the installed one and
// starts the installed launcher (the old one when the rename failed).
std::string BuildShReplaceLauncherScript(const std::string& launcherPath, std::int64_t processId,
                                         const std::string& stagedLauncherPath);
// A freedesktop entry that opens `targetExe` with its folder as working folder.
std::string BuildDesktopEntry(const std::string& name, const std::string& targetExe,
                              const std::string& workingDirectory);
// One Exec argument in the freedesktop quoting, before the key-file escapes.
std::string DesktopExecArgument(const std::string& value);
// The key-file escapes of a string value (\\, \n, \t, \r, and \s for a leading space).
std::string DesktopStringValue(const std::string& value);

}  // namespace zelvo::scripts
