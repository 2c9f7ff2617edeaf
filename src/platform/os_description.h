#pragma once
// The operating system the program runs on, as one line for the log: what support needs to
// reproduce a report (system, version, architecture; on Windows also Wine when it is Wine).
#include <string>

namespace zelvo::platform {

// "Linux 6.1.0-18-amd64 x86_64", "Windows 10.0.19045 x64", "Windows 10.0.19045 x64 (Wine 8.0)".
// Never throws: a part that cannot be read is left out.
std::string OsDescription();

}  // namespace zelvo::platform
