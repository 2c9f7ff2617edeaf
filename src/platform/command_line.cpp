#include "platform/command_line.h"

namespace zelvo::platform {

std::string QuoteWindowsArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a double quote follows them: then each one must be
        // doubled, and the quote itself escaped with one more.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that it still closes the argument.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string JoinWindowsArguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += ' ';
        out += QuoteWindowsArgument(arguments[i]);
    }
    return out;
}

std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
    std::string out = "\"";
    out += program;
    out += '"';
    for (const auto& argument : arguments) {
        out += ' ';
        out += QuoteWindowsArgument(argument);
    }
    return out;
}

}  // namespace zelvo::platform
