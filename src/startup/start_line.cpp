#include "startup/start_line.h"

#include <fmt/format.h>

#include <exception>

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

StartFacts CollectStartFacts(const UpdateContext& ctx) {
    StartFacts f{GlobalVersion::InformationalVersion(), GlobalVersion::BuildNumber(), GlobalVersion::Commit(),
                 platform::OsDescription(), ctx.channel, ctx.bootstrapHost, "none"};
    try {
        if (const auto installed = ctx.folders.ReadManifestAsync())
            f.installed = installed->Version.value_or("(none recorded)");
    } catch (const std::exception& e) {
        f.installed = std::string("unreadable: ") + e.what();
    }
    return f;
}

void LogStart(const UpdateContext& ctx) { Log().info(StartLine(CollectStartFacts(ctx))); }

}  // namespace zelvo::startup
