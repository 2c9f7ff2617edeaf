#pragma once
// Paths past the classic 260-character limit. On Windows every path the launcher works on is in
// the extended-length form (\\?\C:\... or \\?\UNC\server\share\...), which the wide file API
// takes at any length without a machine-wide switch; the plain form is what leaves the process
// (other programs, the registry, scripts, shortcuts). On POSIX both forms are the path itself.
//
// std::filesystem of mingw's libstdc++ knows neither form: lexically_normal and absolute turn
// \\?\ and \\server into other paths. Normalise through NormalPath and FullPath instead.
#include <filesystem>

namespace zelvo::platform {

// Windows: the extended-length form of an absolute path (a drive path, a UNC path, or one that
// is extended already), with "." and ".." steps resolved and backslashes throughout; a trailing
// separator is kept. Throws InvalidDataError naming a path that is not absolute. POSIX: `path`.
std::filesystem::path ExtendedLengthPath(const std::filesystem::path& path);

// The inverse: \\?\C:\x -> C:\x, \\?\UNC\server\share\x -> \\server\share\x; any other path as it is.
std::filesystem::path PlainPath(const std::filesystem::path& path);

// Lexically normal like path::lexically_normal; an absolute path on Windows comes out in the
// extended-length form.
std::filesystem::path NormalPath(const std::filesystem::path& path);

// Absolute (taken from the working folder when relative), normal, no trailing separator, and
// in the extended-length form on Windows: what a folder that others are derived from is made of.
std::filesystem::path FullPath(const std::filesystem::path& path);

}  // namespace zelvo::platform
