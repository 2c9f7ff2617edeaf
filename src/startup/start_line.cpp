/*
 * Gathers the facts from the build, the system, the context and the installed record, formats them
 * into one line and logs it; the formatting depends on its argument alone.
 */
#include "startup/start_line.h"

#include <fmt/format.h>

#include "common/log.h"
#include "platform/os_description.h"
#include "update/global_version.h"

namespace zelvo::startup {

std::string StartLine(const StartFacts& f) {
    return fmt::format(
        "ZelvoChat_Setup {} (build {}, commit {}) on {}, channel {}, bootstrap https://{}/manifest.json, "
        "installed version {}",
        f.version, f.build, f.commit, f.os, f.channel, f.bootstrapHost, f.installed);
}

StartFacts CollectStartFacts(const UpdateContext& ctx, const InstalledRecord& installed) {
    // Filled by position, so the order must follow the fields of StartFacts: all are strings, and
    // two swapped values would compile and mislabel the line.
    return {GlobalVersion::InformationalVersion(), GlobalVersion::BuildNumber(), GlobalVersion::Commit(),
            platform::OsDescription(), ctx.channel, ctx.bootstrapHost, installed.VersionText()};
}

void LogStart(const UpdateContext& ctx, const InstalledRecord& installed) {
    Log().info(StartLine(CollectStartFacts(ctx, installed)));
}

}  // namespace zelvo::startup
