/*
 * Checks single names against the Windows naming rules, and finds paths that become equal once
 * their ASCII letters are lower-cased. Both checks stop at the first problem they meet.
 */
#include "common/windows_names.h"

#include <array>
#include <unordered_map>

#include "common/text.h"

namespace zelvo {
namespace {

// Device names Windows resolves in every folder, whatever the extension: "con.txt" opens
// the console too.
bool IsReservedDeviceName(std::string_view name) {
    // The stem ends at the first dot, so "nul.tar.gz" gives "nul"; without a dot, find returns
    // npos and substr keeps the whole name.
    const std::string stem = text::ToLowerAscii(std::string(name.substr(0, name.find('.'))));
    static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
    for (auto reserved : kPlain)
        if (stem == reserved) return true;
    // "com1" to "com9" match, while "com0" and "com10" pass.
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

std::optional<std::string> WindowsNameProblem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > kMaxWindowsNameBytes)
        return "is longer than " + std::to_string(kMaxWindowsNameBytes) + " characters";
    for (const char c : name) {
        // The cast keeps UTF-8 bytes of 0x80 and up from comparing as negative where char is
        // signed.
        if (static_cast<unsigned char>(c) < 0x20) return std::string("holds a control character");
        if (c == ':') return std::string("holds ':'");
        if (std::string_view("<>\"/\\|?*").find(c) != std::string_view::npos)
            return std::string("holds a character Windows does not allow in names");
    }
    if (name.back() == '.' || name.back() == ' ') return "ends with a dot or a space";
    if (IsReservedDeviceName(name)) return "is a reserved device name";
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> FirstCaseCollision(const std::vector<std::string>& paths) {
    std::unordered_map<std::string, const std::string*> seen;
    for (const auto& path : paths) {
        // emplace keeps the earlier entry when the key exists, so "Bin/a", "lib", "bin/A" gives
        // the pair "Bin/a" and "bin/A".
        auto [it, fresh] = seen.emplace(text::ToLowerAscii(path), &path);
        if (!fresh) return std::pair{*it->second, path};
    }
    return std::nullopt;
}

}  // namespace zelvo
