/*
 * Converts text between UTF-8, UTF-16, Base64 and hexadecimal, and offers small string helpers.
 * The functions keep no state between calls. Malformed UTF-8 does not throw: Utf8ToUtf16 puts
 * U+FFFD in its place, and Utf16LeBytes inherits that by building on it. Case handling covers
 * ASCII letters alone and does not depend on the locale.
 */
#include "common/text.h"

#include <stdexcept>

namespace zelvo::text {

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len;
        // The lead byte's high bits give the sequence length, and the mask keeps its payload bits.
        // A stray continuation byte or an invalid lead matches no branch and becomes one U+FFFD.
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 0x1E) { cp = c & 0x07; len = 4; }
        else { out.push_back(u'\uFFFD'); ++i; continue; }
        if (i + len > s.size()) { out.push_back(u'\uFFFD'); break; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 0x2) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is skipped, so a valid character right after a broken sequence is
        // still decoded.
        if (!ok) { out.push_back(u'\uFFFD'); ++i; continue; }
        i += len;
        // An overlong form (C0 A2 for '"') would slip a character past every check made on the
        // UTF-8 text, and nothing lies beyond U+10FFFF: both decode to the replacement character.
        static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The whole sequence has been passed by now, so it yields one replacement. The table is
        // indexed by length: C0 A2 decodes to 0x22, below the 0x80 that two bytes require.
        if (cp < kShortest[len] || cp > 0x10FFFF) { out.push_back(u'\uFFFD'); continue; }
        if (cp >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper
            // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            // The extra step of i consumes the second unit.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The low byte goes first whatever the machine's byte order, and no byte order mark is added: "A"
// becomes 41 00.
std::string Utf16LeBytes(std::string_view utf8) {
    std::u16string w = Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(w.size() * 2);
    for (char16_t c : w) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::string Base64(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three, four characters each: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 because size() - 2 would wrap for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes may remain, and padding fills the group to four characters: "M" becomes
    // "TQ==" and "Ma" becomes "TWE=". An exact multiple of three skips both branches.
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop would never end.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains the pattern, such as
        // "a" by "aa", is not replaced again.
        pos += to.size();
    }
    return s;
}

// substr shortens the count to what is there, so a prefix longer than the text compares unequal
// without throwing.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
    // The size test must come first, or the subtraction would wrap and substr would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// u8string gives UTF-8 on every platform, whereas string() on Windows follows the narrow code
// page. The copy only changes char8_t to char.
std::string PathText(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// The char8_t string tells the path that its input is UTF-8; plain char would be read in the
// platform's narrow encoding.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string ToLowerAscii(std::string s) {
    for (auto& c : s) c = Lower(c);
    return s;
}

std::string ShowControls(std::string_view s) {
    std::string shown;
    shown.reserve(s.size());
    for (const char c : s) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        shown += "\\u00";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xf];
    }
    return shown;
}

std::string LowerHex(const void* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Each byte takes two digits, high half first, so leading zeros stay: 0x0f gives "0f".
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0x0f];
    }
    return out;
}

}  // namespace zelvo::text
