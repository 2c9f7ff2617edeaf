#pragma once
// What the release tool accepts as a version, a channel or a package name: plain names that
// can stand in a URL and as one folder or file name without escaping or leaving their folder.
#include <string>

namespace zelvo::publish {

// Throws InvalidDataError("<what> '<value>' is not a plain name ...") otherwise.
void RequirePlainVersion(const std::string& version);
void RequirePlainChannel(const std::string& channel);
void RequirePlainPackageName(const std::string& name);

}  // namespace zelvo::publish
