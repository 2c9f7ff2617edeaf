#include "startup/process_setup.h"

#include <cstdlib>

#include "common/log.h"
#include "common/log_setup.h"
#include "config/zelvo_update_channel.h"
#include "platform/known_folders.h"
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
    SetLog(logging::BuildProcessLogger(LogFolder()));
    o.root = ZelvoFolders::FromRoamingAppData().RootFolder();
    o.channel = ZelvoUpdateChannel::GetChannel(commandLine);
    o.bootstrapHost = net::BootstrapHost();
    o.extraCaFile = Env("ZELVO_CA_FILE");
    o.ownFile = platform::RunningExecutablePath();
    // End-to-end tests run the real program without waiting out its fixed pauses.
    if (!Env("ZELVO_SKIP_PAUSES").empty()) o.sleeper = std::make_shared<RecordingSleeper>();
    return o;
}

}  // namespace zelvo::startup
