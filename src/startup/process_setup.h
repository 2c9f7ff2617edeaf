#pragma once
// What the program entry does before its failure guard: the region's TLS restriction and the
// process-wide logger. Failures here are not caught: they end the process unhandled.
#include <filesystem>

namespace zelvo::startup {

// <roaming application data>/.zelvo-chat/.logs
std::filesystem::path LogFolder();

// 1. In a limited region, TLS 1.3 is switched off for the whole process (before any request).
// 2. The log folder is created and the process-wide logger (console + rolling file) installed.
void SetUpProcess();

}  // namespace zelvo::startup
