/*
 * Builds the command-line parser, runs the one command that was chosen and reports how it went.
 * The Add functions all receive the same run object, which is called once parsing has succeeded.
 * Command lines that do not parse are turned into UsageError. Failures are printed as JSON when
 * that was asked for and then rethrown, so that the caller still prints its message and picks the
 * exit code.
 */
#include "publish_cli.h"

#include <algorithm>

#include "cli_commands.h"
#include "common/errors.h"
#include "update/global_version.h"

namespace zelvo::publish {
namespace {

// The exit codes promised in this text are set in main and repeated in printError; all three have
// to change together.
constexpr const char* kFooter = R"(
The host tree (serve it with any static HTTPS server):
  manifest.json                      bootstrap document (endpoints, URL templates, launcher hash)
  releases/<channel>/manifest.json   release manifest of each channel (live, beta, canary)
  packages/<version>/<package>       packages of each published version
  launcher/<sha256>/ZelvoChat_Setup  each published launcher, at an address of its own
  launcher/ZelvoChat_Setup           newest launcher (a download link; launchers use the above)
  signatures/bootstrap/<sha256>.sig, signatures/releases/<channel>/<sha256>.sig
                                     signatures of the documents, by the SHA-256 of their
                                     bytes (with --signing-key); launchers fetch these
  manifest.json.sig, releases/<channel>/manifest.json.sig
                                     the same signatures beside the documents, for people

Every command checks everything before its first write; on any error it prints a message on
standard error and leaves the host tree as it was. One command runs per host tree at a time
(the lock .zelvo-publish.lock names its holder). --json prints one JSON object on standard
output: what the command wrote or found, or {"ok": false, "error": ...}.
Exit codes: 0 done, 1 refused or failed, 2 usage (a command line that cannot run).
"zelvo-publish <command> --help" lists the options of one command.)";

// "--arg --minimized" passes "--minimized" to the client: the value of --arg may look like an
// option, which a parser would take for one of ours.
std::vector<std::string> BindArgValues(const std::vector<std::string>& args) {
    std::vector<std::string> bound;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // {"--arg", "--minimized"} becomes the single element "--arg=--minimized". An --arg at the
        // very end has no value to join and is left for the parser to judge.
        if (args[i] == "--arg" && i + 1 < args.size())
            bound.push_back("--arg=" + args[++i]);
        else
            bound.push_back(args[i]);
    }
    return bound;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out) {
    CLI::App app("zelvo-publish: lays out the distribution-host tree that ZelvoChat_Setup installs from.",
                 "zelvo-publish");
    app.set_version_flag("--version", std::string("zelvo-publish ") + GlobalVersion::InformationalVersion());
    // Exactly one command must be given, which is what makes front() valid after a successful
    // parse.
    app.require_subcommand(1);
    CliCommand run;
    bool json = false;
    AddReleaseCommand(app, run);
    AddPromoteCommand(app, run);
    AddRolloutCommand(app, run);
    AddRollbackCommand(app, run);
    AddLauncherCommand(app, run);
    AddUploadCommand(app, run);
    AddKeygenCommand(app, run);
    AddSignCommand(app, run);
    AddVerifyCommand(app, run);
    // With an empty filter get_subcommands returns every defined command, not just the parsed
    // ones. A command added after this loop would lack --json.
    for (CLI::App* command : app.get_subcommands({}))
        command->add_flag("--json", json, "print one JSON object with what the command wrote or found (for CI)");
    app.footer(kFooter);  // after the subcommands: only the program's own help shows it

    const std::vector<std::string> bound = BindArgValues(args);
    // With --json every outcome is one JSON object, a command line that does not parse too.
    const bool wantsJson = std::find(bound.begin(), bound.end(), "--json") != bound.end();
    auto printError = [&](const std::string& command, const std::exception& e) {
        if (!wantsJson) return;
        std::string error = e.what();
        // Adds the nested cause to the message as "outer: inner", since the JSON object has a
        // single error field.
        try {
            std::rethrow_if_nested(e);
        } catch (const std::exception& inner) {
            error += ": " + std::string(inner.what());
        } catch (...) {
        }
        const bool usage = dynamic_cast<const UsageError*>(&e) != nullptr;
        out << nlohmann::json{{"command", command}, {"ok", false}, {"exitCode", usage ? 2 : 1}, {"error", error}}.dump(2)
            << std::endl;
    };
    // The pointers refer to the strings in bound, which must stay unchanged until parsing is over.
    // The parser skips the first element as the program's name.
    std::vector<const char*> argv{"zelvo-publish"};
    for (const auto& arg : bound) argv.push_back(arg.c_str());
    try {
        // Two levels are needed: a UsageError thrown by one of the inner handlers is not seen by
        // the handlers beside it, only by the outer try.
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::CallForHelp&) {
            // Help and version requests arrive as exceptions derived from CLI::ParseError, so
            // their handlers have to stand before the general one.
            out << app.help();
            return 0;
        } catch (const CLI::CallForAllHelp&) {
            out << app.help("", CLI::AppFormatMode::All);
            return 0;
        } catch (const CLI::CallForVersion& e) {
            out << e.what() << '\n';
            return 0;
        } catch (const CLI::ExtrasError&) {
            // Arguments a command does not take, named in the order they were given.
            const CLI::App* command = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
            std::string extras;
            for (const auto& extra : command->remaining()) extras += (extras.empty() ? "" : " ") + extra;
            throw UsageError(command->get_name() + " does not take " + extras + " (see zelvo-publish " +
                             (command == &app ? std::string() : command->get_name() + " ") + "--help)");
        } catch (const CLI::ParseError& e) {
            // A word that names no command leaves the list of parsed commands empty but stays in
            // remaining(), so "frob" is reported as an unknown command rather than as a missing
            // one.
            if (app.get_subcommands().empty() && !app.remaining().empty())
                throw UsageError("unknown command '" + app.remaining().front() + "' (see zelvo-publish --help)");
            throw UsageError(std::string(e.what()) + " (see zelvo-publish --help)");
        }
    } catch (const UsageError& e) {
        // Parsing can fail before any command is recognised; the JSON object then carries an empty
        // command name.
        printError(app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name(), e);
        throw;
    }
    const std::string name = app.get_subcommands().front()->get_name();
    CommandIo io{out, json};
    int code = 0;
    try {
        code = run(io);
    } catch (const std::exception& e) {
        printError(name, e);
        throw;
    }
    if (json) {
        // Set after the command has run, so these two fields replace anything it stored under the
        // same keys. A command that returns a nonzero code without throwing still prints its full
        // result, with ok false.
        io.result["command"] = name;
        io.result["ok"] = code == 0;
        out << io.result.dump(2) << std::endl;
    }
    return code;
}

}  // namespace zelvo::publish
