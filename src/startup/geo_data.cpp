/*
 * Looks the platform's region code up in a fixed list, afresh on each call: "RU" gives true, "ru"
 * or "DE" false.
 */
#include "startup/geo_data.h"

#include <algorithm>

#include "platform/locale_region.h"

namespace zelvo::startup {

const std::vector<std::string> GeoData::LimitedRegionCodes{"RU"};

bool GeoData::IsLimitedRegion() {
    const std::string region = platform::UserRegionCode();
    return std::find(LimitedRegionCodes.begin(), LimitedRegionCodes.end(), region) != LimitedRegionCodes.end();
}

}  // namespace zelvo::startup
