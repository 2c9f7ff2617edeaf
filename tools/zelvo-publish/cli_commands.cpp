/*
 * Declares the publishing tool's commands with CLI11 and connects them to the code that does the
 * work. Each command binds its options to a shared object, and its parse callback only stores a
 * function in `run`, which the caller invokes later with a CommandIo and whose return value is the
 * exit code. The stored function turns option texts into requests, does the work and fills
 * io.result. Commands that change or upload a host tree hold its lock from before they open the
 * tree until they are done.
 */
#include "cli_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <iostream>

#include "common/errors.h"
#include "common/sleeper.h"
#include "host_lock.h"
#include "host_prune.h"
#include "host_signing.h"
#include "host_verify.h"
#include "key_files.h"
#include "names.h"
#include "publisher.h"
#include "release_rollout.h"
#include "update/zelvo_hashing.h"
#include "upload.h"

namespace zelvo::publish {
namespace {

namespace fs = std::filesystem;

// Options every command that writes a host tree takes.
struct HostOptions {
    std::string hostDir;
    std::string signingKey;  // empty: none
    std::optional<std::string> expiresIn;
    bool dryRun = false;
    // Kept as text and parsed by LockHost when the command runs. The value set here is also the
    // default that the help shows, so it must be in place before the option is declared.
    std::string lockWait = "10m";
};

// CLI11 keeps a reference to `lockWait` and fills it while parsing, so the string has to live
// longer than this call; the commands keep it in their shared options.
void AddLockOption(CLI::App& cmd, std::string& lockWait) {
    cmd.add_option("--lock-wait", lockWait,
                   "while another command holds the host's lock, wait up to TIME for it (\"0\": not at all), then "
                   "refuse naming the holder")
        ->type_name("TIME")
        ->capture_default_str();
}

// One command per host at a time (host_lock.h).
std::unique_ptr<HostLock> LockHost(const CommandIo& io, const fs::path& hostDir, const std::string& command,
                                   const std::string& lockWait) {
    // "0" has no unit and skips ParseDuration, leaving a wait of zero; "10m" becomes 600000 ms.
    // The parser's own error is replaced by one that names the option.
    std::chrono::milliseconds wait{0};
    if (lockWait != "0") {
        try {
            wait = ParseDuration(lockWait);
        } catch (const InvalidDataError&) {
            throw UsageError("--lock-wait takes 0 or a whole number and d, h, m or s (\"10m\"), got '" + lockWait + "'");
        }
    }
    // Static, so that it still exists should the returned lock refer to it after this function has
    // ended.
    static RealSleeper sleeper;
    // The caller must keep the result for as long as it works on the host. The publishing commands
    // declare it before their Publisher, so the lock is the last of the two to go.
    return std::make_unique<HostLock>(hostDir, command, wait, sleeper, io.Printer());
}

// Paths of the host tree as JSON, relative to its root.
nlohmann::json Relative(const std::vector<fs::path>& paths, const fs::path& root) {
    // Made an array explicitly, so that no paths give [] and not null. generic_string writes
    // forward slashes on Windows too.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : paths) list.push_back(fs::relative(p, root).generic_string());
    return list;
}

// Describes one file of the host by its address relative to the root. The size is read from the
// disk through an error code, so a file that is not there, as after a dry run, gets a null size
// and no exception; an absent hash is null as well.
nlohmann::json FileJson(const fs::path& root, const std::string& address, const std::optional<std::string>& sha256) {
    nlohmann::json file{{"address", address}, {"sha256", sha256 ? nlohmann::json(*sha256) : nlohmann::json()}};
    std::error_code ec;
    const auto size = fs::file_size(root / address, ec);
    file["size"] = ec ? nlohmann::json() : nlohmann::json(size);
    return file;
}

// What a release or promotion put on its channel.
nlohmann::json PackagesJson(const HostTree& tree, const UpdateManifest& manifest) {
    // Entries that are null or have no name are passed over, and a manifest without a package list
    // gives []. A package's address is put together from version and name, for example
    // "packages/1.1.0/core.7z", so it must follow the layout in which the publisher places
    // packages; a delta brings its own path.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& pkg : manifest.Packages.value_or(RecordList<UpdatePackage>{}))
        if (pkg && pkg->PackageName) {
            nlohmann::json file = FileJson(tree.Root(), "packages/" + manifest.Version.value_or("") + "/" + *pkg->PackageName,
                                           pkg->Hash);
            file["name"] = *pkg->PackageName;
            nlohmann::json deltas = nlohmann::json::array();
            for (const auto& delta : pkg->Deltas.value_or(RecordList<PackageDelta>{}))
                if (delta && delta->Path) {
                    nlohmann::json entry = FileJson(tree.Root(), *delta->Path, delta->Hash);
                    // Tells which package file the delta starts from; a delta without a base hash
                    // is still listed, with an empty text.
                    entry["base"] = delta->BaseHash.value_or("");
                    deltas.push_back(entry);
                }
            file["deltas"] = deltas;
            list.push_back(file);
        }
    return list;
}

// The bootstrap document's endpoint and launcher as the host has them now.
void AddBootstrapJson(nlohmann::json& result, const HostTree& tree) {
    // Reads the document back from the host and does not take the values from the command's
    // options, so a command that changed only one of endpoint and launcher still reports both.
    // Whatever the host lacks is left out of the result and not set to null.
    const auto cfg = tree.ReadBootstrap();
    if (!cfg) return;
    if (cfg->Endpoints && !cfg->Endpoints->empty() && (*cfg->Endpoints)[0]) result["endpoint"] = *(*cfg->Endpoints)[0];
    if (const auto launcher = tree.CurrentLauncher()) {
        std::string hash = cfg->Self->LatestHash.value_or("");
        // Cuts the 7 characters of the prefix: "sha256:ab12" is reported as "ab12", and a hash
        // without a prefix stays as it is.
        if (hash.starts_with("sha256:")) hash.erase(0, 7);
        result["launcher"] = FileJson(tree.Root(), *launcher, hash);
    }
}

// Called after the publisher has done its work, since Written() is read here. A dry run leaves the
// bootstrap values out, because the document on the disk would not show the change that was only
// tried.
void AddWriteJson(nlohmann::json& result, const HostOptions& o, const Publisher& publisher) {
    result["host"] = o.hostDir;
    result["dryRun"] = o.dryRun;
    result["written"] = Relative(publisher.Written(), publisher.Tree().Root());
    if (!o.dryRun) AddBootstrapJson(result, publisher.Tree());
}

void AddExpiryOption(CLI::App& cmd, std::optional<std::string>& expiresIn) {
    cmd.add_option("--expires-in", expiresIn,
                   "signatures stop counting after TIME (\"30d\", \"12h\", \"45m\", \"90s\"); default: 30d")
        ->type_name("TIME");
}

// The key and expiry to sign with; none without --signing-key.
std::optional<SigningSettings> ReadSigning(const std::string& signingKey, const std::optional<std::string>& expiresIn,
                                           const CommandIo& io) {
    // An expiry without a key is refused and not ignored, since the user would otherwise believe
    // the documents were signed. With neither, the result is empty and the host is opened without
    // signing settings. With a key alone, kDefaultExpiry applies.
    if (signingKey.empty()) {
        if (expiresIn) throw UsageError("--expires-in needs --signing-key");
        return std::nullopt;
    }
    SigningSettings signing(ReadSigningKey(signingKey), expiresIn ? ParseDuration(*expiresIn) : kDefaultExpiry);
    // Only the public half's id is printed, so the secret does not reach the output.
    io.Say("signing with key " + signing.key.Public().Id());
    return signing;
}

void AddHostOptions(CLI::App& cmd, HostOptions& o) {
    cmd.add_option("--host-dir", o.hostDir, "the host tree to write (created when missing)")->type_name("DIR")->required();
    cmd.add_option("--signing-key", o.signingKey,
                   "sign every document written with this secret key (BASE.key, which nobody but its owner may "
                   "read); once a host is signed, writing a document without the key is refused, and so is a "
                   "--launcher that does not trust the key")
        ->type_name("FILE");
    AddExpiryOption(cmd, o.expiresIn);
    cmd.add_flag("--dry-run", o.dryRun, "check everything and print what would be written; write nothing");
    AddLockOption(cmd, o.lockWait);
}

// Reads the signing key and makes the publisher, so a bad key or expiry ends the command before
// anything is published. Commands call it with the host's lock already held. "signingKey" appears
// in the result only if the tree has a signing key.
Publisher OpenHost(const HostOptions& o, CommandIo& io) {
    Publisher publisher(HostTree(o.hostDir, ReadSigning(o.signingKey, o.expiresIn, io)), io.Printer(),
                        PublishOptions{&Disk(), o.dryRun});
    if (const auto key = publisher.Tree().SigningKeyId()) io.result["signingKey"] = *key;
    return publisher;
}

// The value is checked while parsing, so a command that runs with one given by the user has a name
// from kChannels. The option is returned so that the caller can make it required or show its
// default.
CLI::Option* AddChannelOption(CLI::App& cmd, const std::string& name, std::string& value, const std::string& what) {
    std::vector<std::string> channels(kChannels.begin(), kChannels.end());
    return cmd.add_option(name, value, what)->check(CLI::IsMember(channels))->type_name("CHANNEL");
}

// NAME=PATH
std::pair<std::string, std::filesystem::path> SplitPair(const std::string& option, const std::string& value) {
    // Splits at the first '=', so a path may contain more of them but a name may not: "core=a=b"
    // gives "core" and "a=b". "core", "=dir" and "core=" are refused, as name and path must both
    // be present.
    auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        throw UsageError("option " + option + " takes NAME=PATH, got '" + value + "'");
    return {value.substr(0, eq), value.substr(eq + 1)};
}

// The checks and the Authenticode signature of a launcher that release and launcher publish.
struct LauncherCliOptions {
    bool allowDebug = false;
    std::optional<std::string> cert, key, timestampUrl;
    // Optional, so that a given 0 differs from leaving the option out, in which case the
    // launcher's own generation is to be used.
    std::optional<std::int64_t> trustGeneration;

    // Turns the option texts into the publisher's settings when the command runs. Certificate and
    // key go together: either one alone, or a time-stamping address without both, is a usage
    // error. With none of the three, codeSigning is left as LauncherOptions sets it.
    LauncherOptions Resolve() const {
        LauncherOptions options;
        options.allowDebug = allowDebug;
        if (cert || key || timestampUrl) {
            if (!cert || !key)
                throw UsageError("Authenticode signing needs both --authenticode-cert and --authenticode-key");
            options.codeSigning = CodeSigning{*cert, *key, timestampUrl};
        }
        options.trustGeneration = trustGeneration;
        return options;
    }
};

void AddLauncherOptions(CLI::App& cmd, LauncherCliOptions& o) {
    cmd.add_flag("--allow-debug", o.allowDebug,
                 "publish a launcher with debug sections anyway (the stripped build is src/startup/publish/)");
    cmd.add_option("--authenticode-cert", o.cert, "Authenticode-sign a Windows launcher with this PEM certificate (chain)")
        ->type_name("FILE");
    cmd.add_option("--authenticode-key", o.key, "the PEM private key of --authenticode-cert")->type_name("FILE");
    cmd.add_option("--timestamp-url", o.timestampUrl, "RFC 3161 time-stamping server for the Authenticode signature")
        ->type_name("URL");
    cmd.add_option("--trust-generation", o.trustGeneration,
                   "the trust generation recorded for --launcher (default: the one its build holds, "
                   "ZELVO_TRUST_GENERATION); never below the host's current launcher's")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
}

// Gathers what a command may change in the bootstrap document; an endpoint or launcher that was
// not given stays empty. Resolve() runs even without a launcher, so incomplete Authenticode
// options are refused in that case too.
HostSettings Host(const std::optional<std::string>& endpoint, const std::optional<std::string>& launcher,
                  const LauncherCliOptions& launcherOptions) {
    HostSettings host{endpoint, launcher ? std::optional<std::filesystem::path>(*launcher) : std::nullopt, {}};
    host.launcherOptions = launcherOptions.Resolve();
    // The generation is recorded for a launcher file, so without one there is nothing it could
    // apply to.
    if (launcherOptions.trustGeneration && !launcher) throw UsageError("--trust-generation needs --launcher");
    return host;
}

// A share of installations: a number from 0 to 100 (decimals allowed).
CLI::Option* AddShareOption(CLI::App& cmd, const std::string& name, double& value, const std::string& what) {
    // Checks the share during parsing, before a command is stored. CLI11 takes an empty text from
    // a validator as success and any other text as the error to show. The option's name is
    // captured by value because the validator lives on after this function returns.
    return cmd.add_option(name, value, what)
        ->type_name("PERCENT")
        ->check(CLI::Validator(
            [name](std::string& text) -> std::string {
                try {
                    std::size_t end = 0;
                    // stod stops at the first character it cannot read: "50%" gives 50 with `end`
                    // at 2 of 3 characters and is refused by the length check below. A text with
                    // no number at all throws, as does a share that RequireShare rejects, and both
                    // end in the same message.
                    RequireShare(std::stod(text, &end), name);
                    return end == text.size() ? std::string() : name + " takes a number from 0 to 100, got '" + text + "'";
                } catch (const std::exception&) {
                    return name + " takes a number from 0 to 100, got '" + text + "'";
                }
            },
            "0-100"));
}

nlohmann::json RolloutJson(const UpdateManifest& manifest) {
    // A manifest without a rollout gives null. Otherwise all three keys are present, each null
    // when its value is missing, so a reader of the JSON need not test for the keys.
    if (!manifest.Rollout) return nullptr;
    const ReleaseRollout& r = *manifest.Rollout;
    return {{"percent", r.Percent ? nlohmann::json(*r.Percent) : nlohmann::json()},
            {"salt", r.Salt ? nlohmann::json(*r.Salt) : nlohmann::json()},
            {"previous", r.Previous && r.Previous->Version ? nlohmann::json(*r.Previous->Version) : nlohmann::json()}};
}

}  // namespace

void AddReleaseCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        ReleaseRequest release;
        std::string source;
        // Raw NAME=PATH texts; they are split when the command runs, so a malformed one is
        // reported as a UsageError and not as a parse error.
        std::vector<std::string> packages, copies;
        std::optional<std::string> endpoint, launcher, versionFile;
        LauncherCliOptions launcherOptions;
        bool noDeltas = false;
    };
    // Shared, because CLI11 writes into these fields after this function has returned and the
    // stored command reads them later still. Each of the two lambdas below holds a reference to
    // the object.
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "release",
        "packs the files of --source into 7z packages, places them with the channel's manifest, the launcher and the "
        "bootstrap document; a version already published is refused");
    AddHostOptions(*cmd, o->host);
    // The default is the one ReleaseRequest sets for itself; capture_default_str only shows it in
    // the help.
    AddChannelOption(*cmd, "--channel", o->release.channel, "the release channel")->capture_default_str();
    cmd->add_option("--version", o->release.version, "release version: letters, digits and . _ + - (names its folder)")
        ->type_name("V")
        ->required();
    cmd->add_option("--source", o->source, "folder of client files")->type_name("DIR")->required();
    cmd->add_option("--bin", o->release.bin, "the client executable, relative to --source")->type_name("FILE")->required();
    // An option bound to a vector would by default go on taking the values that follow it. With
    // extra arguments off, each --arg takes exactly one, so a list is given as "--arg a --arg b";
    // --package and --copy work the same way.
    cmd->add_option("--arg", o->release.args, "an argument for the client (repeat for several, in order)")
        ->type_name("VALUE")
        ->allow_extra_args(false);
    cmd->add_option("--core-name", o->release.packaging.coreName,
                    "archive that takes every file not claimed by --package or --copy")
        ->type_name("NAME")
        ->capture_default_str();
    cmd->add_option("--package", o->packages, "the files under SUBDIR of --source go into archive NAME")
        ->type_name("NAME=SUBDIR")
        ->allow_extra_args(false);
    cmd->add_option("--copy", o->copies, "publish FILE of --source unchanged as package NAME, installed at the same place")
        ->type_name("NAME=FILE")
        ->allow_extra_args(false);
    cmd->add_option("--version-file", o->versionFile, "add a hook writing the version to PATH (\"@/\" = the version folder)")
        ->type_name("PATH");
    cmd->add_option("--endpoint", o->endpoint, "the distribution host, written into the bootstrap document")
        ->type_name("HOST[:PORT]");
    cmd->add_option("--launcher", o->launcher, "publish FILE as the newest launcher and record its hash")
                         ->type_name("FILE");
    AddShareOption(*cmd, "--rollout", o->release.rollout,
                   "offer the release to this share of the channel's installations first (the others keep or get the "
                   "channel's previous release); raise it with the rollout command")
        ->capture_default_str();
    cmd->add_option("--delta-from", o->release.deltas.fromOthers,
                    "make deltas from each channel's current release and the N newest other releases on the host")
        ->type_name("N")
        ->capture_default_str();
    cmd->add_flag("--no-deltas", o->noDeltas, "make no deltas: every installation downloads changed packages whole");
    AddLauncherOptions(*cmd, o->launcherOptions);
    // The outer lambda runs during parsing and refers to the caller's `run`, which must still
    // exist then. The inner one holds only the options, so it does not depend on the CLI11 objects
    // when it is run.
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            // A copy is completed, so the parsed options stay unchanged and running the command
            // again would not add the archives twice.
            ReleaseRequest request = o->release;
            request.source = o->source;
            request.versionFile = o->versionFile;
            request.deltas.enabled = !o->noDeltas;
            for (const auto& p : o->packages) request.packaging.archives.push_back(SplitPair("--package", p));
            for (const auto& c : o->copies) request.packaging.copies.push_back(SplitPair("--copy", c));
            // Pairs and launcher options are checked before the lock is asked for, so a wrong
            // command line fails at once and does not first wait up to --lock-wait.
            const HostSettings host = Host(o->endpoint, o->launcher, o->launcherOptions);
            const auto lock = LockHost(io, o->host.hostDir, "release " + request.version, o->host.lockWait);
            Publisher publisher = OpenHost(o->host, io);
            // The result fields below are set only when this returns; a refused release throws and
            // leaves no version or packages in the result.
            const UpdateManifest manifest = publisher.PublishRelease(request, host);
            io.result["channel"] = request.channel;
            io.result["version"] = request.version;
            io.result["packages"] = PackagesJson(publisher.Tree(), manifest);
            io.result["rollout"] = RolloutJson(manifest);
            AddWriteJson(io.result, o->host, publisher);
            return 0;
        };
    });
}

void AddPromoteCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        std::string from, to;
        // Without --rollout the promotion is offered to every installation of the target channel.
        double rollout = 100;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("promote", "gives channel --to the release manifest of channel --from, "
                                                  "without re-packing");
    AddHostOptions(*cmd, o->host);
    AddChannelOption(*cmd, "--from", o->from, "the channel whose release is promoted")->required();
    AddChannelOption(*cmd, "--to", o->to, "the channel that gets it")->required();
    AddShareOption(*cmd, "--rollout", o->rollout,
                   "offer the release to this share of --to's installations first (the others keep or get its previous "
                   "release)")
        ->capture_default_str();
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            const auto lock = LockHost(io, o->host.hostDir, "promote " + o->from + " to " + o->to, o->host.lockWait);
            Publisher publisher = OpenHost(o->host, io);
            // The returned manifest is the one the target channel received, so version, packages
            // and rollout are reported from it and not read from the source channel again.
            const UpdateManifest manifest = publisher.Promote(o->from, o->to, o->rollout);
            io.result["from"] = o->from;
            io.result["to"] = o->to;
            io.result["version"] = manifest.Version.value_or("");
            io.result["packages"] = PackagesJson(publisher.Tree(), manifest);
            io.result["rollout"] = RolloutJson(manifest);
            AddWriteJson(io.result, o->host, publisher);
            return 0;
        };
    });
}

void AddRolloutCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        std::string channel;
        // Only a starting value: --percent is required, so leaving it out is a parse error and
        // cannot halt a rollout by accident.
        double percent = 0;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "rollout",
        "changes the share of the channel's installations its current release is offered to, with a new serial: 0 "
        "halts it (installations that have it keep it), 100 releases it to everyone; installations already in stay in");
    AddHostOptions(*cmd, o->host);
    AddChannelOption(*cmd, "--channel", o->channel, "the release channel")->required();
    AddShareOption(*cmd, "--percent", o->percent, "the new share of installations")->required();
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            const auto lock = LockHost(io, o->host.hostDir, "rollout " + o->channel, o->host.lockWait);
            Publisher publisher = OpenHost(o->host, io);
            // Takes the new share itself and not a step: going from 10 to 25 percent means passing
            // 25. The packages are not part of the change, so the result does not list them.
            const UpdateManifest manifest = publisher.SetRolloutShare(o->channel, o->percent);
            io.result["channel"] = o->channel;
            io.result["version"] = manifest.Version.value_or("");
            io.result["rollout"] = RolloutJson(manifest);
            AddWriteJson(io.result, o->host, publisher);
            return 0;
        };
    });
}

void AddRollbackCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        std::string channel;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "rollback",
        "makes the channel's previous release (the one its current release's rollout names) current for every "
        "installation, with a new serial: launchers running the pulled release install the previous one");
    AddHostOptions(*cmd, o->host);
    AddChannelOption(*cmd, "--channel", o->channel, "the release channel")->required();
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            const auto lock = LockHost(io, o->host.hostDir, "rollback " + o->channel, o->host.lockWait);
            Publisher publisher = OpenHost(o->host, io);
            // Read under the lock but before the rollback, because afterwards the channel's
            // manifest names the release that was restored and the pulled version could no longer
            // be reported. A channel without a manifest gives null, a manifest without a version
            // an empty text.
            const auto pulled = publisher.Tree().ReadChannelManifest(o->channel);
            const UpdateManifest manifest = publisher.Rollback(o->channel);
            io.result["channel"] = o->channel;
            io.result["pulled"] = pulled ? nlohmann::json(pulled->Version.value_or("")) : nlohmann::json();
            io.result["version"] = manifest.Version.value_or("");
            io.result["packages"] = PackagesJson(publisher.Tree(), manifest);
            AddWriteJson(io.result, o->host, publisher);
            return 0;
        };
    });
}

void AddLauncherCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        std::optional<std::string> endpoint, launcher;
        LauncherCliOptions launcherOptions;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("launcher", "publishes a new launcher and/or endpoint into the bootstrap document");
    AddHostOptions(*cmd, o->host);
    auto* launcher = cmd->add_option("--launcher", o->launcher, "publish FILE as the newest launcher and record its hash")
                         ->type_name("FILE");
    auto* endpoint = cmd->add_option("--endpoint", o->endpoint, "the distribution host, written into the bootstrap document")
                         ->type_name("HOST[:PORT]");
    AddLauncherOptions(*cmd, o->launcherOptions);
    cmd->callback([o, &run, launcher, endpoint] {
        // Neither option is required by itself, so the need for at least one is checked here,
        // during parsing, and reported as a CLI11 error before a command is stored. The two option
        // pointers belong to the CLI11 app, which is why only this outer lambda captures them.
        if (!launcher->count() && !endpoint->count())
            throw CLI::ValidationError("launcher", "give --launcher and/or --endpoint");
        run = [o](CommandIo& io) {
            const HostSettings host = Host(o->endpoint, o->launcher, o->launcherOptions);
            const auto lock = LockHost(io, o->host.hostDir, "launcher", o->host.lockWait);
            Publisher publisher = OpenHost(o->host, io);
            // Receives both settings, of which one may be empty; that one was not asked to change.
            publisher.UpdateBootstrap(host);
            AddWriteJson(io.result, o->host, publisher);
            return 0;
        };
    });
}

void AddUploadCommand(CLI::App& app, CliCommand& run) {
    auto o = std::make_shared<UploadRequest>();
    CLI::App* cmd = app.add_subcommand(
        "upload",
        "copies the host tree with rclone in an order that keeps launchers consistent: packages and launchers "
        "(immutable, cached a year), then signatures/, then the channel manifests, then the bootstrap document; nothing is "
        "deleted at the destination. An interrupted upload completes when run again: objects already there with the "
        "same bytes are skipped, others replaced unless a document published there names them");
    cmd->add_option("--host-dir", o->hostDir, "the published host tree")->type_name("DIR")->required();
    cmd->add_option("--to", o->destination, "rclone destination (a configured remote, or :local:/folder)")
        ->type_name("REMOTE:PATH")
        ->required();
    cmd->add_option("--rclone", o->rclone, "the rclone program")->type_name("PROGRAM")->capture_default_str();
    // UploadRequest has no field for the wait, so the text gets a shared object of its own,
    // captured by both lambdas like the request.
    auto lockWait = std::make_shared<std::string>("10m");
    AddLockOption(*cmd, *lockWait);
    cmd->callback([o, lockWait, &run] {
        run = [o, lockWait](CommandIo& io) {
            // An upload needs a tree that already exists. Checking before the lock gives a
            // mistyped path this message and not one from the locking.
            if (!fs::is_directory(o->hostDir)) throw InvalidDataError("host tree is not a folder: " + o->hostDir.string());
            // The lock is taken although the upload only copies: a release published halfway
            // through could otherwise mix old and new documents at the destination.
            const auto lock = LockHost(io, o->hostDir, "upload to " + o->destination, *lockWait);
            const UploadSummary summary = Upload(*o, io.Printer());
            nlohmann::json uploaded = nlohmann::json::array();
            for (const auto& u : summary.uploaded)
                uploaded.push_back({{"path", u.path}, {"size", u.size}, {"replaced", u.replaced}});
            io.result["host"] = o->hostDir.string();
            io.result["destination"] = o->destination;
            io.result["uploaded"] = uploaded;
            io.result["bytes"] = summary.bytes;
            io.result["skipped"] = summary.skipped;
            io.result["comparedBy"] = summary.comparedBy;
            return 0;
        };
    });
}

void AddKeygenCommand(CLI::App& app, CliCommand& run) {
    auto out = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "keygen",
        "makes a signing key pair: BASE.key (secret, mode 0600) and BASE.pub (public), and prints the public key for "
        "the launcher's build (cmake -DZELVO_SIGNING_KEYS=<public key>; two keys separated by ';' while a key is "
        "replaced); existing files are never replaced");
    cmd->add_option("--out", *out, "the two files' path without .key and .pub")->type_name("BASE")->required();
    cmd->callback([out, &run] {
        // The path is copied out of the shared string at parse time, when it already has its
        // value. No lock is taken, as no host tree is involved.
        run = [base = *out](CommandIo& io) {
            // Only the public key comes back. The output and the result carry its text and the two
            // file names, so the secret key itself stays in its file.
            const PublicKey key = WriteNewKeyPair(base);
            io.Say("wrote " + base + ".key (secret, keep it off the host) and " + base + ".pub");
            io.Say("key id " + key.Id() + "; build the launcher with");
            io.Say("  -DZELVO_SIGNING_KEYS=" + key.Text());
            io.result["keyId"] = key.Id();
            io.result["publicKey"] = key.Text();
            io.result["secretKeyFile"] = base + ".key";
            io.result["publicKeyFile"] = base + ".pub";
            return 0;
        };
    });
}

void AddSignCommand(CLI::App& app, CliCommand& run) {
    // Separate from HostOptions because the key is required here and there is no dry run.
    struct Options {
        std::string hostDir, signingKey;
        std::optional<std::string> expiresIn;
        std::string lockWait = "10m";
        bool refresh = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "sign",
        "signs every document of the host anew, bytes unchanged, with a new serial (a new key while launchers trust "
        "both, or a new expiry); the host's launcher must trust the key");
    cmd->add_option("--host-dir", o->hostDir, "the host tree to sign")->type_name("DIR")->required();
    cmd->add_option("--signing-key", o->signingKey, "the secret key (BASE.key) to sign with")->type_name("FILE")->required();
    AddExpiryOption(*cmd, o->expiresIn);
    cmd->add_flag("--refresh", o->refresh,
                  "sign only when a signature expires within 7 days (for a daily scheduled run); otherwise write "
                  "nothing");
    AddLockOption(*cmd, o->lockWait);
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            const auto signing = ReadSigning(o->signingKey, o->expiresIn, io);
            if (!fs::is_directory(o->hostDir)) throw InvalidDataError("the host " + o->hostDir + " is not a folder");
            const auto lock = LockHost(io, o->hostDir, "sign", o->lockWait);
            io.result["host"] = o->hostDir;
            // With --refresh the signatures are looked at first, and the command ends early while
            // they are all valid for long enough. "refreshed" is in the result only when the
            // option was given.
            if (o->refresh) {
                const auto earliest = EarliestExpiry(o->hostDir);
                const std::uint64_t now = NowUtcMilliseconds();
                // The times are unsigned, so std::min keeps the difference from wrapping round
                // once the expiry has passed: an expiry of 1000 at time 5000 gives 1000 - 1000 =
                // 0, which is below the limit, and the host is signed. An expiry 10 days ahead
                // leaves 10 days, above the 7 that the message names, so nothing is done. If no
                // expiry is found, the host is signed as well.
                io.result["refreshed"] = !earliest || *earliest - std::min(*earliest, now) < kExpiryWarningMs;
                if (!io.result["refreshed"].get<bool>()) {
                    // `earliest` can be dereferenced here, since an empty one would have made
                    // "refreshed" true.
                    io.Say("nothing to refresh: the earliest signature expires " + UtcText(*earliest) +
                           ", more than 7 days from now");
                    // An empty list and not a missing key, so "documents" can be read the same way
                    // after either outcome.
                    io.result["documents"] = nlohmann::json::array();
                    return 0;
                }
            }
            nlohmann::json documents = nlohmann::json::array();
            // Every document that was signed anew is listed with its new serial; an expiry that is
            // not set becomes null.
            for (const auto& d : ResignHost(o->hostDir, *signing, Disk(), io.Printer()))
                documents.push_back({{"document", d.document}, {"signature", d.address}, {"serial", d.serial},
                                     {"expiresAt", d.expiresAt ? nlohmann::json(*d.expiresAt) : nlohmann::json()}});
            io.result["signingKey"] = signing->key.Public().Id();
            io.result["documents"] = documents;
            return 0;
        };
    });
}

void AddVerifyCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        std::string target;
        std::optional<std::string> key;
        std::string caFile;
        bool deep = false;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "verify",
        "checks a host tree or a served host as launchers see it, one line per finding: every signature (trusted key, "
        "kind, channel or bootstrap address, expiry, serial, the plain .sig beside it), every package (present, size, "
        "SHA-256), the launcher (its hash, the keys it trusts) and the download link; on an unsigned host all but the "
        "signatures, saying so; exit code 1 on any failure");
    cmd->add_option("host", o->target, "a host tree or https://HOST")->type_name("DIR|URL")->required();
    cmd->add_option("--key", o->key,
                    "public key (file or text, ';' between two) to check with; default: the keys the host's launcher "
                    "trusts")
        ->type_name("KEY");
    cmd->add_option("--ca-file", o->caFile, "PEM bundle trusted beside the system CAs (https hosts)")->type_name("FILE");
    cmd->add_flag("--deep", o->deep,
                  "also apply every delta to its base package (found on the host by its hash) and compare the result "
                  "with the package's files (host trees)");
    // Takes no lock: the command only reads, and its target may be a served host that has no
    // folder here.
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            nlohmann::json findings = nlohmann::json::array();
            // Each finding is printed as it is reported and also collected for the JSON. The
            // handler refers to the local list and to `io`, so it may be used only during this
            // call.
            const int failures = VerifyHost(o->target, VerifyOptions{ReadPublicKeys(o->key), o->caFile, o->deep},
                                            [&](const VerifyFinding& finding) {
                                                io.Say(finding.Line());
                                                findings.push_back({{"status", finding.StatusName()}, {"text", finding.text}});
                                            });
            io.result["host"] = o->target;
            io.result["failures"] = failures;
            io.result["findings"] = findings;
            // Failed checks are a normal outcome and not an exception, so the result above is
            // filled in either way and only the exit code tells them apart.
            return failures == 0 ? 0 : 1;
        };
    });
}

void AddPruneCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        std::string hostDir;
        // Only a starting value: --keep is required, so a forgotten option cannot mean that no
        // version is to be kept.
        unsigned keep = 0;
        bool dryRun = false;
        std::string lockWait = "10m";
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "prune",
        "removes the packages of old releases, their deltas with them: all but the N newest versions, never a release "
        "a channel's manifest names (current, or the previous release of its rollout); run upload with a sync that "
        "deletes, or remove them at the destination, to free the space there");
    cmd->add_option("--host-dir", o->hostDir, "the host tree")->type_name("DIR")->required();
    cmd->add_option("--keep", o->keep, "versions to keep, newest first")->type_name("N")->required();
    cmd->add_flag("--dry-run", o->dryRun, "say what would be removed; remove nothing");
    AddLockOption(*cmd, o->lockWait);
    cmd->callback([o, &run] {
        run = [o](CommandIo& io) {
            if (!fs::is_directory(o->hostDir)) throw InvalidDataError("the host " + o->hostDir + " is not a folder");
            const auto lock = LockHost(io, o->hostDir, "prune", o->lockWait);
            // The tree is opened without a signing key, and the command offers no option for one.
            // A dry run goes the same way, lock included, so its answer rests on a host that no
            // other command is changing.
            const PruneResult result = PruneReleases(HostTree(o->hostDir), o->keep, Disk(), o->dryRun, io.Printer());
            io.result["host"] = o->hostDir;
            io.result["dryRun"] = o->dryRun;
            io.result["removed"] = result.removed;
            io.result["kept"] = result.kept;
            return 0;
        };
    });
}

}  // namespace zelvo::publish

namespace zelvo::publish {

// In JSON mode the lines for people go to the error stream, so they do not mix with what is
// written to `out`. Each line is flushed, so progress shows at once during a long command.
void CommandIo::Say(const std::string& line) const {
    (json ? std::cerr : out) << line << std::endl;
}

}  // namespace zelvo::publish
