#pragma once
// Command-line front end of the release tool.
#include <ostream>
#include <string>
#include <vector>

namespace zelvo::publish {

// Returns the exit code; throws on errors (the caller prints them and exits non-zero):
// UsageError (cli_commands.h) for a command line that does not parse or cannot run as given
// (exit code 2), any other error for a refusal or a failure (exit code 1). With --json, the
// command's JSON object (or the error's) is written to `out` first.
int RunCli(const std::vector<std::string>& args, std::ostream& out);

}  // namespace zelvo::publish
