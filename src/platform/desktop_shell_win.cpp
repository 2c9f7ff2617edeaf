/*
 * Hands generated script texts to Windows PowerShell to make shortcuts, uninstall and replace the
 * launcher. The functions differ in who runs the script: CreateShortcut runs it at once and waits,
 * UninstallCommandLine returns a command line to be stored, and ReplaceLauncherStart returns a
 * start for its caller to launch. Paths enter the scripts through the local PathText, which hides
 * the common one inside this namespace.
 */
#include "common/errors.h"
#include "common/text.h"
#include "platform/desktop_scripts.h"
#include "platform/desktop_shell.h"
#include "platform/long_path.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

namespace {

// Scripts name paths in the plain form: PowerShell's providers do not take the extended one.
std::string PathText(const fs::path& path) { return text::PathText(PlainPath(path)); }

// Windows PowerShell by its full path in the system folder (see DirectStartInfo::file).
fs::path PowerShellProgram() { return win32::SystemFolder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe"; }

// The script travels as one Base64 argument, so its quotes, spaces and line ends need no
// command-line quoting.
DirectStartInfo PowerShell(const std::string& script, bool captureOutput) {
    DirectStartInfo start;
    start.file = PowerShellProgram();
    start.arguments = {"-NoProfile", "-EncodedCommand", scripts::EncodePsCommand(script)};
    start.captureOutput = captureOutput;
    return start;
}

}  // namespace

std::string ShortcutFileName() { return "Zelvo Chat.lnk"; }

void CreateShortcut(const fs::path& shortcut, const fs::path& targetExe, const fs::path& workingDirectory) {
    const auto result = RunAndWait(PowerShell(
        scripts::BuildShortcutScript(PathText(shortcut), PathText(targetExe), PathText(workingDirectory)), true));
    // Joined before the two checks because both errors quote it: a run can fail by its exit code
    // or by leaving no file.
    const std::string output = "PowerShell's output: " + result.standardOutput + result.standardError;
    if (result.exitCode != 0)
        throw PlatformError("PowerShell exited with " + std::to_string(result.exitCode) + " making " +
                            PathText(shortcut) + "; " + output);
    // A PowerShell that exits 0 without the file (a stub, a broken one) made nothing.
    if (GetFileAttributesW(FullPath(shortcut).c_str()) == INVALID_FILE_ATTRIBUTES)
        throw PlatformError("PowerShell ended without making " + PathText(shortcut) + "; " + output);
}

std::string UninstallCommandLine(const fs::path& startMenuShortcut, const fs::path& desktopShortcut,
                                 const fs::path& installLocation, const std::string& /*uninstallKey*/) {
    return scripts::BuildUninstallCommandLine(PathText(PowerShellProgram()), scripts::BuildUninstallScript(
        PathText(startMenuShortcut), PathText(desktopShortcut), PathText(installLocation)));
}

DirectStartInfo ReplaceLauncherStart(const fs::path& launcher, ProcessId processId, const fs::path& staged,
                                     std::string& script) {
    // `script` is filled before the start is built, so the caller can log the very text that the
    // encoded argument hides.
    script = scripts::BuildReplaceLauncherScript(PathText(launcher), processId, PathText(staged));
    return PowerShell(script, false);
}

}  // namespace zelvo::platform
