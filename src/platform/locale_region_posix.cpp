/*
 * Reads the three locale variables and leaves the choice between them to RegionFromLocaleSettings;
 * an unset one is passed as nullopt.
 */
#include <cstdlib>

#include "platform/locale_region.h"

namespace zelvo::platform {
namespace {
std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
}  // namespace

std::string UserRegionCode() {
    return RegionFromLocaleSettings(Env("LC_ALL"), Env("LC_NUMERIC"), Env("LANG"));
}

}  // namespace zelvo::platform
