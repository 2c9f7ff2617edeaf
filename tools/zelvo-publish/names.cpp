/*
 * Refuses unsuitable versions, channels, package names and paths by throwing; returning means the
 * value was accepted. Versions and package names go through Require, which applies the Windows
 * name rules before the stricter pattern. Paths are checked one component at a time, and case
 * collisions across a whole list.
 */
#include "names.h"

#include <fmt/format.h>

#include <regex>

#include "common/errors.h"
#include "common/windows_names.h"

namespace zelvo::publish {
namespace {

void RequireWindowsName(const std::string& what, const std::string& name) {
    if (auto problem = WindowsNameProblem(name)) throw InvalidDataError(fmt::format("{} '{}' {}", what, name, *problem));
}

void Require(const std::string& what, const std::string& value, const std::regex& rule, const char* rules) {
    RequireWindowsName(what, value);
    // The length test comes first, so the pattern never runs on more than 128 bytes. The pattern
    // allows single dots and would match "1..2", hence the separate search for "..".
    if (value.size() > 128 || !std::regex_match(value, rule) || value.find("..") != std::string::npos)
        throw InvalidDataError(what + " '" + value + "' is not a plain name (" + rules + ")");
}

}  // namespace

void RequirePlainVersion(const std::string& version) {
    static const std::regex rule("[0-9A-Za-z][0-9A-Za-z._+-]*");
    Require("version", version, rule, "letters, digits and . _ + - , starting with a letter or digit");
}

void RequireChannel(const std::string& channel) {
    // The comparison is exact, so "Live" is refused.
    for (auto known : kChannels)
        if (channel == known) return;
    throw InvalidDataError(fmt::format("channel '{}' is not one the launcher reads ({})", channel, fmt::join(kChannels, ", ")));
}

void RequirePlainPackageName(const std::string& name) {
    static const std::regex rule("[0-9A-Za-z][0-9A-Za-z._-]*");
    Require("package name", name, rule, "letters, digits and . _ - , starting with a letter or digit");
}

void RequireWindowsPath(const std::string& what, const std::string& path) {
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        // For the last component end is npos, and substr cuts the oversized length down to the
        // rest of the path. "a//b" yields an empty component, which is checked like the others.
        const std::string component = path.substr(start, end - start);
        if (auto problem = WindowsNameProblem(component))
            throw InvalidDataError(fmt::format("{} '{}': '{}' {}", what, path, component, *problem));
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

void RequireNoCaseCollision(const std::string& what, const std::vector<std::string>& paths) {
    if (auto collision = FirstCaseCollision(paths))
        throw InvalidDataError(fmt::format("{} '{}' and '{}' differ only in letter case: on Windows they are one file",
                                           what, collision->first, collision->second));
}

}  // namespace zelvo::publish
