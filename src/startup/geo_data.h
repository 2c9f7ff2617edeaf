#pragma once
// Regions where the process keeps its HTTPS connections at TLS 1.2 or lower. The check runs
// before any document is fetched, so the list is built in.
#include <string>
#include <vector>

namespace zelvo::startup {

class GeoData {
public:
    static const std::vector<std::string> LimitedRegionCodes;

    // True when the region of the user's formatting locale is in LimitedRegionCodes
    // (exact, case-sensitive). A locale without a region is never limited.
    static bool IsLimitedRegion();
};

}  // namespace zelvo::startup
