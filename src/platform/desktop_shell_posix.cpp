#include <fstream>

#include "common/errors.h"
#include "common/text.h"
#include "platform/desktop_scripts.h"
#include "platform/desktop_shell.h"
#include "platform/key_store.h"

namespace zelvo::platform {
namespace fs = std::filesystem;
using text::PathText;

std::string ShortcutFileName() { return "Zelvo Chat.desktop"; }

void CreateShortcut(const fs::path& shortcut, const fs::path& targetExe, const fs::path& workingDirectory) {
    try {
        // XDG leaves the applications and desktop folders to be made by whoever needs them.
        if (shortcut.has_parent_path()) fs::create_directories(shortcut.parent_path());
        std::ofstream out(shortcut, std::ios::binary | std::ios::trunc);
        out << scripts::BuildDesktopEntry("Zelvo Chat", PathText(targetExe), PathText(workingDirectory));
        out.close();
        if (!out) throw IoError("cannot write " + PathText(shortcut));
        // Desktop environments launch a desktop-folder entry only when it is marked executable.
        fs::permissions(shortcut, fs::perms::owner_exec, fs::perm_options::add);
    } catch (const std::exception& e) {
        throw PlatformError(e.what());
    }
}

std::string UninstallCommandLine(const fs::path& startMenuShortcut, const fs::path& desktopShortcut,
                                 const fs::path& installLocation, const std::string& uninstallKey) {
    return scripts::BuildShCommandLine(scripts::BuildShUninstallScript(
        PathText(startMenuShortcut), PathText(desktopShortcut), PathText(installLocation),
        PathText(fs::weakly_canonical(installLocation)), PathText(RegistryKey::BackingFile(uninstallKey))));
}

DirectStartInfo ReplaceLauncherStart(const fs::path& launcher, ProcessId processId, const fs::path& staged,
                                     std::string& script) {
    script = scripts::BuildShReplaceLauncherScript(PathText(launcher), processId, PathText(staged));
    DirectStartInfo start;
    start.captureOutput = false;
    // setsid gives the script a session of its own, so that nothing sent to ours (a closed
    // terminal) reaches it after we are gone; it execs the shell, keeping the same pid.
    start.file = "setsid";
    start.arguments = {"/bin/sh", "-c", script};
    return start;
}

}  // namespace zelvo::platform
