#include "publish_cli.h"

#include <optional>

#include "common/errors.h"
#include "key_files.h"
#include "publisher.h"
#include "upload.h"

namespace zelvo::publish {
namespace {

struct Args {
    std::vector<std::string> items;
    size_t next = 0;
    bool More() const { return next < items.size(); }
    const std::string& Take() { return items[next++]; }
    std::string Value(const std::string& option) {
        if (!More()) throw InvalidDataError("option " + option + " needs a value");
        return Take();
    }
};

std::pair<std::string, std::string> SplitPair(const std::string& option, const std::string& value) {
    auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size())
        throw InvalidDataError("option " + option + " takes NAME=PATH, got '" + value + "'");
    return {value.substr(0, eq), value.substr(eq + 1)};
}

}  // namespace

std::string HelpText() {
    return R"(zelvo-publish: lays out the distribution-host tree that ZelvoChat_Setup installs from.

Usage:
  zelvo-publish release  --host-dir DIR --version V --source DIR --bin FILE [options]
  zelvo-publish promote  --host-dir DIR --from CHANNEL --to CHANNEL
  zelvo-publish launcher --host-dir DIR --launcher FILE [--endpoint HOST[:PORT]]
  zelvo-publish upload   --host-dir DIR --to REMOTE:PATH [--rclone PROGRAM]
  zelvo-publish keygen   --out BASE
  zelvo-publish --help

The host tree (serve it with any static HTTPS server):
  manifest.json                      bootstrap document (endpoints, URL templates, launcher hash)
  releases/<channel>/manifest.json   release manifest of each channel
  packages/<version>/<package>       packages of each published version
  launcher/<sha256>/ZelvoChat_Setup  each published launcher, at an address of its own
  launcher/ZelvoChat_Setup           newest launcher (a download link; launchers use the above)
  manifest.json.sig, releases/<channel>/manifest.json.sig
                                     signatures of the two documents (with --signing-key)

release: packs the files of --source into 7z packages, hashes them, writes the channel's
manifest and updates the bootstrap document. A version that is already published is refused.
  --host-dir DIR         the host tree to write (created when missing)
  --channel NAME         live (default), beta or canary
  --version V            release version: letters, digits and . _ + - (names its folder)
  --source DIR           folder of client files
  --bin FILE             the client executable, relative to --source
  --arg VALUE            an argument for the client (repeat for several, in order)
  --core-name NAME       archive that takes every file not claimed below (default core.7z)
  --package NAME=SUBDIR  put the files under SUBDIR (relative to --source) into archive NAME
  --copy NAME=FILE       publish FILE unchanged as package NAME, installed at the same place
  --version-file PATH    add a hook writing the version to PATH ("@/" = the version folder)
  --endpoint HOST[:PORT] distribution host written into the bootstrap document
  --launcher FILE        publish FILE as the newest launcher and record its hash

promote: gives channel --to the release manifest of channel --from, without re-packing.
  --from CHANNEL --to CHANNEL

launcher: publishes a new launcher (and/or endpoint) into the bootstrap document.
  --launcher FILE --endpoint HOST[:PORT]

release and launcher refuse a launcher with debug sections (publish the stripped build,
build/src/startup/publish/), and can Authenticode-sign a Windows launcher before its hash is
recorded:
  --allow-debug             publish a launcher with debug sections anyway
  --authenticode-cert FILE  PEM code-signing certificate (chain); with --authenticode-key
  --authenticode-key FILE   its PEM private key
  --timestamp-url URL       RFC 3161 time-stamping server for the signature

upload: copies the host tree with rclone in an order that keeps launchers consistent: packages,
launchers and signatures/ (Cache-Control: public, max-age=31536000, immutable), then the
channel manifests, then the bootstrap document (public, max-age=60). Nothing is deleted.
  --to REMOTE:PATH       rclone destination (a configured remote, or :local:/folder)
  --rclone PROGRAM       the rclone program (default: rclone in PATH)

release, promote and launcher also take
  --signing-key FILE     sign every document they write with this secret key (BASE.key).
                         Once a host is signed, writing a document without the key is refused.

keygen: makes a signing key pair: BASE.key (secret, mode 0600) and BASE.pub (public). Prints
the public key for the launcher's build: cmake -DZELVO_SIGNING_KEYS=<public key> (two keys
separated by ';' while a key is being replaced). Existing files are never replaced.
  --out BASE

Exit code 0 on success; on any error a message on standard error and exit code 1, with the
host tree left as it was.
)";
}

int RunCli(const std::vector<std::string>& argv, std::ostream& out) {
    Args args{argv};
    if (!args.More()) {
        out << HelpText();
        throw InvalidDataError("no command given");
    }
    std::string command = args.Take();
    if (command == "--help" || command == "-h" || command == "help") {
        out << HelpText();
        return 0;
    }
    if (command != "release" && command != "promote" && command != "launcher" && command != "keygen" &&
        command != "upload")
        throw InvalidDataError("unknown command '" + command + "' (see --help)");

    std::optional<std::string> hostDir, from, to, signingKey, keyOut;
    std::optional<std::string> authenticodeCert, authenticodeKey, timestampUrl;  // launcher_artefact.h
    UploadRequest upload;                                                       // upload.h
    ReleaseRequest release;
    HostSettings host;
    while (args.More()) {
        std::string option = args.Take();
        if (option == "--help" || option == "-h") {
            out << HelpText();
            return 0;
        } else if (option == "--host-dir") hostDir = args.Value(option);
        else if (option == "--channel") release.channel = args.Value(option);
        else if (option == "--version") release.version = args.Value(option);
        else if (option == "--source") release.source = args.Value(option);
        else if (option == "--bin") release.bin = args.Value(option);
        else if (option == "--arg") release.args.push_back(args.Value(option));
        else if (option == "--core-name") release.packaging.coreName = args.Value(option);
        else if (option == "--package") release.packaging.archives.push_back(SplitPair(option, args.Value(option)));
        else if (option == "--copy") release.packaging.copies.push_back(SplitPair(option, args.Value(option)));
        else if (option == "--version-file") release.versionFile = args.Value(option);
        else if (option == "--endpoint") host.endpoint = args.Value(option);
        else if (option == "--launcher") host.launcher = std::filesystem::path(args.Value(option));
        else if (option == "--from") from = args.Value(option);
        else if (option == "--to") to = args.Value(option);
        else if (option == "--signing-key") signingKey = args.Value(option);
        else if (option == "--out") keyOut = args.Value(option);
        // The published launcher artefact and the upload.
        else if (option == "--allow-debug") host.launcherOptions.allowDebug = true;
        else if (option == "--authenticode-cert") authenticodeCert = args.Value(option);
        else if (option == "--authenticode-key") authenticodeKey = args.Value(option);
        else if (option == "--timestamp-url") timestampUrl = args.Value(option);
        else if (option == "--rclone") upload.rclone = args.Value(option);
        else throw InvalidDataError("unknown option '" + option + "' (see --help)");
    }
    if (command == "keygen") {
        if (!keyOut) throw InvalidDataError("keygen needs --out BASE");
        const PublicKey key = WriteNewKeyPair(*keyOut);
        out << "wrote " << *keyOut << ".key (secret, keep it off the host) and " << *keyOut << ".pub\n"
            << "key id " << key.Id() << "; build the launcher with\n"
            << "  -DZELVO_SIGNING_KEYS=" << key.Text() << "\n";
        return 0;
    }
    if (!hostDir) throw InvalidDataError("--host-dir is required");
    if (authenticodeCert || authenticodeKey || timestampUrl) {
        if (!authenticodeCert || !authenticodeKey)
            throw InvalidDataError("Authenticode signing needs both --authenticode-cert and --authenticode-key");
        host.launcherOptions.codeSigning = CodeSigning{*authenticodeCert, *authenticodeKey, timestampUrl};
    }
    if (command == "upload") {
        if (!to) throw InvalidDataError("upload needs --to REMOTE:PATH");
        upload.hostDir = *hostDir;
        upload.destination = *to;
        Upload(upload, [&](const std::string& line) { out << line << std::endl; });
        return 0;
    }
    std::optional<SecretKey> key;
    if (signingKey) {
        key = ReadSigningKey(*signingKey);
        out << "signing with key " << key->Public().Id() << std::endl;
    }
    Publisher publisher(HostTree(*hostDir, key), [&](const std::string& line) { out << line << std::endl; });

    if (command == "release") {
        if (release.version.empty()) throw InvalidDataError("--version is required");
        if (release.source.empty()) throw InvalidDataError("--source is required");
        publisher.PublishRelease(release, host);
    } else if (command == "promote") {
        if (!from || !to) throw InvalidDataError("promote needs --from and --to");
        publisher.Promote(*from, *to);
    } else {
        if (!host.launcher && !host.endpoint) throw InvalidDataError("launcher needs --launcher and/or --endpoint");
        publisher.UpdateBootstrap(host);
    }
    return 0;
}

}  // namespace zelvo::publish
