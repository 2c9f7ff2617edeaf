#include "startup/process_setup.h"

#include <cstdlib>

#include "common/log.h"
#include "common/log_setup.h"
#include "config/zelvo_update_channel.h"
#include "platform/known_folders.h"
#include "platform/private_folder.h"
#include "platform/self_path.h"
#include "startup/geo_data.h"
#include "startup/harfbuzz_loader.h"

namespace zelvo::startup {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::filesystem::path LogFolder() { return platform::RoamingAppData() / ".zelvo-chat" / ".logs"; }

std::filesystem::path FallbackLogFolder() {
    // Made private step by step: the library folder is checked as its own loader checks it.
    const std::filesystem::path folder = HarfBuzzFolder() / "logs";
    platform::EnsurePrivateFolder(folder.parent_path());
    platform::EnsurePrivateFolder(folder);
    return folder;
}

ContextOptions SetUpProcess(const std::vector<std::string>& commandLine) {
    ContextOptions o;
    o.tls12Only = GeoData::IsLimitedRegion();
    SetLog(logging::BuildProcessLogger(LogFolder(), &FallbackLogFolder));
    o.root = ZelvoFolders::FromRoamingAppData().RootFolder();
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
