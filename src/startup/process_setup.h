#pragma once
// What the program entry does before its failure guard: the region check, the process-wide
// logger, and the run's context options (every setting read here, once). Nothing here writes
// anything a start needs: a log folder that cannot be written moves the log elsewhere.
#include <filesystem>
#include <string>
#include <vector>

#include "update/update_context.h"

namespace zelvo::startup {

// <roaming application data>/.zelvo-chat/.logs
std::filesystem::path LogFolder();

// <temp>/ZelvoInstaller/logs, made the user's own (platform/private_folder.h): where the log
// goes when LogFolder cannot take it. Throws when it cannot be used either.
std::filesystem::path FallbackLogFolder();

// 1. The process-wide logger (console + rolling file) is installed: in LogFolder, created
//    when missing, else in FallbackLogFolder, else on the console alone.
// 2. The run's context options: the installation root, the channel (command line and marker
//    files), the bootstrap host and extra CA file (ZELVO_BOOTSTRAP_HOST, ZELVO_CA_FILE), the
//    running launcher, TLS 1.3 off in a limited region, the downloads' minimum rate
//    (ZELVO_MINIMUM_RATE) and instant pauses under ZELVO_SKIP_PAUSES (tests).
ContextOptions SetUpProcess(const std::vector<std::string>& commandLine);

}  // namespace zelvo::startup
