#pragma once
// Command-line front end of the release tool.
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::publish {

// Returns the exit code; throws on errors (the caller prints them and exits non-zero).
int RunCli(const std::vector<std::string>& args, std::ostream& out);
std::string HelpText();

}  // namespace zelvo::publish
