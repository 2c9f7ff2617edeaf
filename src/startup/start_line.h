#pragma once
// The first log line of every run: what support needs to place a log: which launcher build
// ran, on which system, on which channel, against which host, over which installed release.
#include <string>

#include "update/installed_record.h"
#include "update/update_context.h"

namespace zelvo::startup {

struct StartFacts {
    std::string version;        // informational version
    std::string build;          // build number
    std::string commit;         // short commit
    std::string os;             // platform::OsDescription
    std::string channel;
    std::string bootstrapHost;  // host[:port]
    std::string installed;      // installed release's version, "none", or why it is unknown
};

// "ZelvoChat_Setup 1.0.0.7-main+abc1234 (build 7, commit abc1234) on Linux 6.1.0 x86_64,
//  channel live, bootstrap https://dist.zelvo.chat/manifest.json, installed version 1.2.0"
std::string StartLine(const StartFacts& facts);

// The facts of this run, over the record the start read. Never throws: an installed-manifest
// file that cannot be read is named with its reason (the launch decision then fails on it with
// the crash box).
StartFacts CollectStartFacts(const UpdateContext& ctx, const InstalledRecord& installed);

// Logs StartLine of this run at information level.
void LogStart(const UpdateContext& ctx, const InstalledRecord& installed);

}  // namespace zelvo::startup
