#include "cli_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "host_signing.h"
#include "host_verify.h"
#include "key_files.h"
#include "names.h"
#include "publisher.h"
#include "upload.h"

namespace zelvo::publish {
namespace {

// Options every command that writes a host tree takes.
struct HostOptions {
    std::string hostDir;
    std::string signingKey;  // empty: none
    std::optional<std::string> expiresIn;
    bool dryRun = false;
};

void AddExpiryOption(CLI::App& cmd, std::optional<std::string>& expiresIn) {
    cmd.add_option("--expires-in", expiresIn,
                   "signatures stop counting after TIME (\"30d\", \"12h\", \"45m\", \"90s\"); default: never")
        ->type_name("TIME");
}

// The key and expiry to sign with; none without --signing-key.
std::optional<SigningSettings> ReadSigning(const std::string& signingKey, const std::optional<std::string>& expiresIn,
                                           std::ostream& out) {
    if (signingKey.empty()) {
        if (expiresIn) throw InvalidDataError("--expires-in needs --signing-key");
        return std::nullopt;
    }
    SigningSettings signing(ReadSigningKey(signingKey), expiresIn ? std::optional(ParseDuration(*expiresIn)) : std::nullopt);
    out << "signing with key " << signing.key.Public().Id() << std::endl;
    return signing;
}

Say Printer(std::ostream& out) {
    return [&out](const std::string& line) { out << line << std::endl; };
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
}

Publisher OpenHost(const HostOptions& o, std::ostream& out) {
    return Publisher(HostTree(o.hostDir, ReadSigning(o.signingKey, o.expiresIn, out)), Printer(out),
                     PublishOptions{&Disk(), o.dryRun});
}

CLI::Option* AddChannelOption(CLI::App& cmd, const std::string& name, std::string& value, const std::string& what) {
    std::vector<std::string> channels(kChannels.begin(), kChannels.end());
    return cmd.add_option(name, value, what)->check(CLI::IsMember(channels))->type_name("CHANNEL");
}

// NAME=PATH
std::pair<std::string, std::filesystem::path> SplitPair(const std::string& option, const std::string& value) {
    auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        throw InvalidDataError("option " + option + " takes NAME=PATH, got '" + value + "'");
    return {value.substr(0, eq), value.substr(eq + 1)};
}

// The checks and the Authenticode signature of a launcher that release and launcher publish.
struct LauncherCliOptions {
    bool allowDebug = false;
    std::optional<std::string> cert, key, timestampUrl;

    LauncherOptions Resolve() const {
        LauncherOptions options;
        options.allowDebug = allowDebug;
        if (cert || key || timestampUrl) {
            if (!cert || !key)
                throw InvalidDataError("Authenticode signing needs both --authenticode-cert and --authenticode-key");
            options.codeSigning = CodeSigning{*cert, *key, timestampUrl};
        }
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
}

HostSettings Host(const std::optional<std::string>& endpoint, const std::optional<std::string>& launcher,
                  const LauncherCliOptions& launcherOptions) {
    HostSettings host{endpoint, launcher ? std::optional<std::filesystem::path>(*launcher) : std::nullopt, {}};
    host.launcherOptions = launcherOptions.Resolve();
    return host;
}

}  // namespace

void AddReleaseCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        ReleaseRequest release;
        std::string source;
        std::vector<std::string> packages, copies;
        std::optional<std::string> endpoint, launcher, versionFile;
        LauncherCliOptions launcherOptions;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "release",
        "packs the files of --source into 7z packages, places them with the channel's manifest, the launcher and the "
        "bootstrap document; a version already published is refused");
    AddHostOptions(*cmd, o->host);
    AddChannelOption(*cmd, "--channel", o->release.channel, "the release channel")->capture_default_str();
    cmd->add_option("--version", o->release.version, "release version: letters, digits and . _ + - (names its folder)")
        ->type_name("V")
        ->required();
    cmd->add_option("--source", o->source, "folder of client files")->type_name("DIR")->required();
    cmd->add_option("--bin", o->release.bin, "the client executable, relative to --source")->type_name("FILE")->required();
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
    AddLauncherOptions(*cmd, o->launcherOptions);
    cmd->callback([o, &run] {
        run = [o](std::ostream& out) {
            ReleaseRequest request = o->release;
            request.source = o->source;
            request.versionFile = o->versionFile;
            for (const auto& p : o->packages) request.packaging.archives.push_back(SplitPair("--package", p));
            for (const auto& c : o->copies) request.packaging.copies.push_back(SplitPair("--copy", c));
            OpenHost(o->host, out).PublishRelease(request, Host(o->endpoint, o->launcher, o->launcherOptions));
            return 0;
        };
    });
}

void AddPromoteCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        HostOptions host;
        std::string from, to;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand("promote", "gives channel --to the release manifest of channel --from, "
                                                  "without re-packing");
    AddHostOptions(*cmd, o->host);
    AddChannelOption(*cmd, "--from", o->from, "the channel whose release is promoted")->required();
    AddChannelOption(*cmd, "--to", o->to, "the channel that gets it")->required();
    cmd->callback([o, &run] {
        run = [o](std::ostream& out) {
            OpenHost(o->host, out).Promote(o->from, o->to);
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
        if (!launcher->count() && !endpoint->count())
            throw CLI::ValidationError("launcher", "give --launcher and/or --endpoint");
        run = [o](std::ostream& out) {
            OpenHost(o->host, out).UpdateBootstrap(Host(o->endpoint, o->launcher, o->launcherOptions));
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
        "deleted at the destination");
    cmd->add_option("--host-dir", o->hostDir, "the published host tree")->type_name("DIR")->required();
    cmd->add_option("--to", o->destination, "rclone destination (a configured remote, or :local:/folder)")
        ->type_name("REMOTE:PATH")
        ->required();
    cmd->add_option("--rclone", o->rclone, "the rclone program")->type_name("PROGRAM")->capture_default_str();
    cmd->callback([o, &run] {
        run = [o](std::ostream& out) {
            Upload(*o, Printer(out));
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
        run = [base = *out](std::ostream& o) {
            const PublicKey key = WriteNewKeyPair(base);
            o << "wrote " << base << ".key (secret, keep it off the host) and " << base << ".pub\n"
              << "key id " << key.Id() << "; build the launcher with\n"
              << "  -DZELVO_SIGNING_KEYS=" << key.Text() << "\n";
            return 0;
        };
    });
}

void AddSignCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        std::string hostDir, signingKey;
        std::optional<std::string> expiresIn;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "sign",
        "signs every document of the host anew, bytes unchanged, with a new serial (a new key while launchers trust "
        "both, or a new expiry); the host's launcher must trust the key");
    cmd->add_option("--host-dir", o->hostDir, "the host tree to sign")->type_name("DIR")->required();
    cmd->add_option("--signing-key", o->signingKey, "the secret key (BASE.key) to sign with")->type_name("FILE")->required();
    AddExpiryOption(*cmd, o->expiresIn);
    cmd->callback([o, &run] {
        run = [o](std::ostream& out) {
            ResignHost(o->hostDir, *ReadSigning(o->signingKey, o->expiresIn, out), Disk(), Printer(out));
            return 0;
        };
    });
}

void AddVerifyCommand(CLI::App& app, CliCommand& run) {
    struct Options {
        std::string target;
        std::optional<std::string> key;
        std::string caFile;
    };
    auto o = std::make_shared<Options>();
    CLI::App* cmd = app.add_subcommand(
        "verify",
        "checks a host tree or a served host as launchers see it, one line per finding: every signature (trusted key, "
        "kind, channel or bootstrap address, expiry, serial, the plain .sig beside it), every package (present, size, "
        "SHA-256) and the launcher (its hash, the keys it trusts); exit code 1 on any failure");
    cmd->add_option("host", o->target, "a host tree or https://HOST")->type_name("DIR|URL")->required();
    cmd->add_option("--key", o->key,
                    "public key (file or text, ';' between two) to check with; default: the keys the host's launcher "
                    "trusts")
        ->type_name("KEY");
    cmd->add_option("--ca-file", o->caFile, "PEM bundle trusted beside the system CAs (https hosts)")->type_name("FILE");
    cmd->callback([o, &run] {
        run = [o](std::ostream& out) {
            return VerifyHost(o->target, VerifyOptions{ReadPublicKeys(o->key), o->caFile}, Printer(out)) == 0 ? 0 : 1;
        };
    });
}

}  // namespace zelvo::publish
