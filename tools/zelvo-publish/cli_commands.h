#pragma once
// The subcommands of zelvo-publish. Each is registered on the program's CLI11 app by one
// function: it declares the subcommand's own options and, once they are parsed, leaves what
// the subcommand does in `run`.
#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>

namespace zelvo::publish {

// Returns the exit code; throws on failures (the caller prints them).
using CliCommand = std::function<int(std::ostream& out)>;

void AddReleaseCommand(CLI::App& app, CliCommand& run);
void AddPromoteCommand(CLI::App& app, CliCommand& run);
void AddLauncherCommand(CLI::App& app, CliCommand& run);
void AddUploadCommand(CLI::App& app, CliCommand& run);
void AddKeygenCommand(CLI::App& app, CliCommand& run);
void AddSignCommand(CLI::App& app, CliCommand& run);
void AddVerifyCommand(CLI::App& app, CliCommand& run);

}  // namespace zelvo::publish
