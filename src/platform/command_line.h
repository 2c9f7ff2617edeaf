#pragma once
// Windows command lines: a process receives one string and splits it itself (CommandLineToArgvW
// and the C runtime use the same rules), so every argument must be quoted so that it comes
// back unchanged and as exactly one argument.
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::platform {

// One argument in the form the standard splitting rules turn back into exactly `argument`:
// unchanged when it has no blank and no double quote, otherwise in double quotes with
// backslashes doubled where they precede a quote or the closing quote.
std::string QuoteWindowsArgument(std::string_view argument);

// The arguments quoted and joined by single spaces (ShellExecuteExW's parameters).
std::string JoinWindowsArguments(const std::vector<std::string>& arguments);

// A full command line for CreateProcessW: the program in double quotes (it is split by other
// rules, where backslashes are plain), then the arguments.
std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace zelvo::platform
