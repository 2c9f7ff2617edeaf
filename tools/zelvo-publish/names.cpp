#include "names.h"

#include <regex>

#include "common/errors.h"

namespace zelvo::publish {
namespace {

void Require(const std::string& what, const std::string& value, const std::regex& rule, const char* rules) {
    if (value.size() > 128 || !std::regex_match(value, rule) || value.find("..") != std::string::npos)
        throw InvalidDataError(what + " '" + value + "' is not a plain name (" + rules + ")");
}

}  // namespace

void RequirePlainVersion(const std::string& version) {
    static const std::regex rule("[0-9A-Za-z][0-9A-Za-z._+-]*");
    Require("version", version, rule, "letters, digits and . _ + - , starting with a letter or digit");
}

void RequirePlainChannel(const std::string& channel) {
    static const std::regex rule("[a-z0-9][a-z0-9-]*");
    Require("channel", channel, rule, "lower-case letters, digits and -");
}

void RequirePlainPackageName(const std::string& name) {
    static const std::regex rule("[0-9A-Za-z][0-9A-Za-z._-]*");
    Require("package name", name, rule, "letters, digits and . _ - , starting with a letter or digit");
}

}  // namespace zelvo::publish
