#include "startup/process_setup.h"

#include "common/log.h"
#include "common/log_setup.h"
#include "net/tls_policy.h"
#include "platform/known_folders.h"
#include "startup/geo_data.h"

namespace zelvo::startup {

std::filesystem::path LogFolder() { return platform::RoamingAppData() / ".zelvo-chat" / ".logs"; }

void SetUpProcess() {
    if (GeoData::IsLimitedRegion()) net::DisableTls13();
    SetLog(logging::BuildProcessLogger(LogFolder()));
}

}  // namespace zelvo::startup
