#pragma once
// The two-letter region of the user's formatting locale. Windows: the user default locale's
// ISO 3166 country. POSIX: the territory of the effective LC_NUMERIC (LC_ALL, LC_NUMERIC, LANG).
#include <optional>
#include <string>

namespace zelvo::platform {

// Empty when the locale names no region (C, POSIX, unset).
std::string UserRegionCode();

// The POSIX rule on given values, for tests: "ru_RU.UTF-8" -> "RU", "de_DE@euro" -> "DE".
std::string RegionFromLocaleSettings(const std::optional<std::string>& lcAll,
                                     const std::optional<std::string>& lcNumeric,
                                     const std::optional<std::string>& lang);

}  // namespace zelvo::platform
