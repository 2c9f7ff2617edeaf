/*
 * Looks up the user's default locale and returns its country code in UTF-8.
 */
#include "platform/locale_region.h"
#include "platform/win32_support.h"

namespace zelvo::platform {

std::string UserRegionCode() {
    wchar_t locale[LOCALE_NAME_MAX_LENGTH];
    if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0) return {};
    wchar_t country[16];
    const int length = GetLocaleInfoEx(locale, LOCALE_SISO3166CTRYNAME, country, 16);
    // The length counts the terminator: "US" gives 3, an empty code 1, a failure 0.
    if (length <= 1) return {};
    return win32::Utf8(std::wstring_view(country, static_cast<size_t>(length - 1)));
}

}  // namespace zelvo::platform
