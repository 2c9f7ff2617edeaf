#pragma once
// What the program entry does before its failure guard: the region check, the process-wide
// logger, and the run's context options (every setting read here, once). Failures here are not
// caught: they end the process unhandled.
#include <filesystem>
#include <string>
#include <vector>

#include "update/update_context.h"

namespace zelvo::startup {

// <roaming application data>/.zelvo-chat/.logs
std::filesystem::path LogFolder();

// 1. The log folder is created and the process-wide logger (console + rolling file) installed.
// 2. The run's context options: the installation root, the channel (command line and marker
//    files), the bootstrap host and extra CA file (ZELVO_BOOTSTRAP_HOST, ZELVO_CA_FILE), the
//    running launcher, TLS 1.3 off in a limited region, the downloads' minimum rate
//    (ZELVO_MINIMUM_RATE) and instant pauses under ZELVO_SKIP_PAUSES (tests).
ContextOptions SetUpProcess(const std::vector<std::string>& commandLine);

}  // namespace zelvo::startup
