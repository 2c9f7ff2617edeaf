#include "startup/process_setup.h"

#include <cstdlib>
#include <exception>

#include "common/log.h"
#include "common/log_setup.h"
#include "config/zelvo_update_channel.h"
#include "platform/known_folders.h"
#include "platform/owner_only.h"
#include "platform/self_path.h"
#include "startup/geo_data.h"

namespace zelvo::startup {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::filesystem::path LogFolder() { return platform::RoamingAppData() / ".zelvo-chat" / ".logs"; }

ContextOptions SetUpProcess(const std::vector<std::string>& commandLine) {
    ContextOptions o;
    o.tls12Only = GeoData::IsLimitedRegion();
    o.root = ZelvoFolders::FromRoamingAppData().RootFolder();
    // Before anything makes it (the log folder lies inside): the user's alone, whatever the
    // umask. A file system that keeps no permissions must not cost the user the client: logged.
    std::exception_ptr notPrivate;
    try {
        platform::EnsureOwnerOnlyFolder(o.root);
    } catch (const std::exception&) {
        notPrivate = std::current_exception();
    }
    SetLog(logging::BuildProcessLogger(LogFolder()));
    if (notPrivate) LogFailure("the installation folder could not be made private to this user", notPrivate);
    o.channel = ZelvoUpdateChannel::GetChannel(commandLine);
    o.bootstrapHost = net::BootstrapHost();
    o.extraCaFile = Env("ZELVO_CA_FILE");
    o.ownFile = platform::RunningExecutablePath();
    // End-to-end tests run the real program without waiting out its fixed pauses.
    if (!Env("ZELVO_SKIP_PAUSES").empty()) o.sleeper = std::make_shared<RecordingSleeper>();
    // A text that is not "<bytes per second>/<seconds>" keeps the default floor.
    if (const std::string rate = Env("ZELVO_MINIMUM_RATE"); !rate.empty()) {
        if (const auto parsed = ParseMinimumRate(rate)) o.minimumRate = *parsed;
        else Log().warn("ZELVO_MINIMUM_RATE={rate} is not <bytes per second>/<seconds>; the default applies",
                        fmt::arg("rate", rate));
    }
    return o;
}

}  // namespace zelvo::startup
