#include "update/launcher_replacement.h"

#include <string>

#include "common/log.h"
#include "platform/desktop_shell.h"
#include "platform/process.h"

namespace zelvo {

void StartLauncherReplacement(const ZelvoFolders& folders) {
    std::string script;
    const platform::DirectStartInfo start = platform::ReplaceLauncherStart(
        folders.LauncherEndFile(), platform::CurrentProcessId(), folders.LauncherEndFileNew(), script);
    Log().info("psScript for replace launcher file: {psScript}", fmt::arg("psScript", script));
    const platform::ProcessId started = platform::StartDetached(start);
    Log().info("psScript started, pid: {pid}", fmt::arg("pid", started));
    Log().info("and exit for me...");
    // The log is closed when the program returns from main, before the script's first look.
    Log().flush();
}

}  // namespace zelvo
