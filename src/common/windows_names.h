#pragma once
// What Windows accepts as one file or folder name, and letter-case collisions between paths:
// a release is installed on Windows, so a name that is fine on the vendor's Linux machine can
// still be one the launcher cannot create there, or two files can land on the same one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {

// Longest name accepted. NTFS takes 255 UTF-16 units; counting UTF-8 bytes is stricter for
// non-ASCII names, never looser, and needs no conversion.
inline constexpr std::size_t kMaxWindowsNameBytes = 255;

// nullopt when `name` (one path component, UTF-8) can be a Windows file or folder name, else
// a short reason such as "is a reserved device name" or "ends with a dot or a space".
std::optional<std::string> WindowsNameProblem(std::string_view name);

// The first two relative paths ('/'-separated) that are equal ignoring ASCII letter case, the
// later one second; nullopt when there are none.
std::optional<std::pair<std::string, std::string>> FirstCaseCollision(const std::vector<std::string>& paths);

}  // namespace zelvo
