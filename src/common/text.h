#pragma once
// Small text helpers shared by the documents, the scripts and the platform layer.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::text {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16 little-endian bytes without byte-order mark.
std::string Utf16LeBytes(std::string_view utf8);
// Standard alphabet with '=' padding.
std::string Base64(std::string_view bytes);
// Bytes as lower-case hexadecimal digits, two per byte (a SHA-256's hash text).
std::string LowerHex(const void* bytes, std::size_t size);

// Every occurrence of `from` replaced by `to` (ordinal, case-sensitive).
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
// ASCII-insensitive comparison, the culture-independent "ignore case" of versions and names.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string s);
// `s` with each control character written as "\u00XX", so that a name quoted in an error or a
// log line shows what it holds instead of cutting the text at a NUL or breaking the line.
std::string ShowControls(std::string_view s);

// The UTF-8 text of a path on every platform (what logs, scripts and key-store values hold),
// and the path of a UTF-8 text (archive entry names, manifest values).
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view utf8);

}  // namespace zelvo::text
