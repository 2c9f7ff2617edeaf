#pragma once
// The subcommands of zelvo-publish. Each is registered on the program's CLI11 app by one
// function: it declares the subcommand's own options and, once they are parsed, leaves what
// the subcommand does in `run`.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <ostream>
#include <string>

#include "common/errors.h"

namespace zelvo::publish {

// A command line that cannot be run as given (exit code 2); refusals of what it asks for are
// InvalidDataError (exit code 1).
class UsageError : public InvalidDataError {
public:
    using InvalidDataError::InvalidDataError;
};

// Where a command reports. Without --json its lines go to `out`; with --json they go to
// standard error and `out` gets one JSON object at the end: `result`, what the command wrote
// or found.
struct CommandIo {
    std::ostream& out;
    bool json = false;
    nlohmann::json result = nlohmann::json::object();

    void Say(const std::string& line) const;
    std::function<void(const std::string&)> Printer() const {
        return [this](const std::string& line) { Say(line); };
    }
};

// Returns the exit code; throws on failures (the caller prints them).
using CliCommand = std::function<int(CommandIo& io)>;

void AddReleaseCommand(CLI::App& app, CliCommand& run);
void AddPromoteCommand(CLI::App& app, CliCommand& run);
void AddRolloutCommand(CLI::App& app, CliCommand& run);
void AddRollbackCommand(CLI::App& app, CliCommand& run);
void AddLauncherCommand(CLI::App& app, CliCommand& run);
void AddUploadCommand(CLI::App& app, CliCommand& run);
void AddKeygenCommand(CLI::App& app, CliCommand& run);
void AddSignCommand(CLI::App& app, CliCommand& run);
void AddVerifyCommand(CLI::App& app, CliCommand& run);

}  // namespace zelvo::publish
