/*
 * Converts paths between the plain and the extended-length form by working on their text. Plain
 * strips either prefix and tells whether a UNC path is left; Extended starts from that text,
 * insists on an absolute path, resolves the steps after the root and puts the matching prefix in
 * front. The public functions differ in how they treat a relative path (refused, normalised as it
 * is, or made absolute first) and in whether a trailing separator survives.
 */
#include "platform/long_path.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDriveRoot(std::wstring_view s) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so C: and c: both pass. "C:x"
    // does not: without the separator it is relative to the drive's working folder.
    return s.size() >= 3 && ((s[0] | 0x20) >= L'a' && (s[0] | 0x20) <= L'z') && s[1] == L':' && IsSeparator(s[2]);
}

// The plain text and whether it is a UNC path (\\server\share\...), from either form.
std::wstring Plain(std::wstring_view s, bool* unc = nullptr) {
    std::wstring plain;
    // The longer prefix has to be tested first because it begins with the shorter one; otherwise
    // \\?\UNC\srv\x would come out as UNC\srv\x.
    if (s.size() >= kExtendedUnc.size() && _wcsnicmp(s.data(), kExtendedUnc.data(), kExtendedUnc.size()) == 0)
        plain = L"\\\\" + std::wstring(s.substr(kExtendedUnc.size()));
    else if (s.starts_with(kExtended))
        plain = std::wstring(s.substr(kExtended.size()));
    else
        plain = std::wstring(s);
    if (unc) *unc = plain.size() > 2 && IsSeparator(plain[0]) && IsSeparator(plain[1]);
    return plain;
}

// The extended form; a trailing separator after the root is kept only when asked.
fs::path Extended(const fs::path& path, bool keepTrailing) {
    bool unc = false;
    const std::wstring plain = Plain(path.native(), &unc);
    if (!unc && !IsDriveRoot(plain))
        throw InvalidDataError("path " + win32::PathText(path) + " is not absolute; the extended-length form needs a full path");

    // The root (C:\ or \\server\share\) stays; the rest is split at either slash and resolved.
    std::size_t restStart = 3;
    std::wstring root;
    if (unc) {
        std::size_t server = plain.find_first_of(L"\\/", 2);
        std::size_t share = server == std::wstring::npos ? server : plain.find_first_of(L"\\/", server + 1);
        if (server == std::wstring::npos || server == 2 || share == server + 1)
            throw InvalidDataError("path " + win32::PathText(path) + " names no server and share");
        root = std::wstring(kExtendedUnc) + plain.substr(2, server - 2) + L"\\" +
               plain.substr(server + 1, share == std::wstring::npos ? std::wstring::npos : share - server - 1);
        restStart = share == std::wstring::npos ? plain.size() : share + 1;
        root += L"\\";
    } else {
        root = std::wstring(kExtended) + plain.substr(0, 2) + L"\\";
    }

    std::vector<std::wstring_view> parts;
    const std::wstring_view rest = std::wstring_view(plain).substr(std::min(restStart, plain.size()));
    bool trailing = false;
    // The bound includes rest.size() so that a closing separator yields one last empty part:
    // "a\b\" gives a, b and an empty part, which leaves trailing set.
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::wstring_view part = rest.substr(at, end - at);
        trailing = part.empty() || part == L"." || part == L"..";
        if (part == L"..") {
            // At the root there is nothing to pop, so C:\..\a becomes C:\a and no step climbs
            // above the drive or share.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::wstring out = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += L'\\';
        out += parts[i];
    }
    // Without parts the root already ends in a separator, and a second one would be doubled.
    if (keepTrailing && trailing && !parts.empty()) out += L'\\';
    return fs::path(out);
}

}  // namespace

fs::path ExtendedLengthPath(const fs::path& path) { return Extended(path, true); }

fs::path PlainPath(const fs::path& path) { return fs::path(Plain(path.native())); }

fs::path NormalPath(const fs::path& path) {
    bool unc = false;
    const std::wstring plain = Plain(path.native(), &unc);
    return unc || IsDriveRoot(plain) ? ExtendedLengthPath(path) : path.lexically_normal();
}

fs::path FullPath(const fs::path& path) {
    bool unc = false;
    const std::wstring plain = Plain(path.native(), &unc);
    // GetFullPathNameW (behind absolute) resolves C:x, \x and x against the working folder.
    return Extended(unc || IsDriveRoot(plain) ? path : fs::absolute(path), false);
}

}  // namespace zelvo::platform
