#pragma once
// Command-line front end of the release tool.
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::publish {

// Returns the exit code; throws on errors (the caller prints them and exits non-zero):
// InvalidDataError for a command line that does not parse.
int RunCli(const std::vector<std::string>& args, std::ostream& out);

}  // namespace zelvo::publish
