#include "platform/locale_region.h"

namespace zelvo::platform {

std::string RegionFromLocaleSettings(const std::optional<std::string>& lcAll,
                                     const std::optional<std::string>& lcNumeric,
                                     const std::optional<std::string>& lang) {
    // The C library's precedence: LC_ALL overrides the category, the category overrides LANG;
    // an empty value counts as unset.
    std::string_view name;
    for (const auto* setting : {&lcAll, &lcNumeric, &lang}) {
        if (*setting && !(*setting)->empty()) {
            name = **setting;
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    const size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return {};  // "C", "POSIX", "C.UTF-8", "en"
    std::string region(name.substr(underscore + 1));
    for (auto& c : region) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return region;
}

}  // namespace zelvo::platform
