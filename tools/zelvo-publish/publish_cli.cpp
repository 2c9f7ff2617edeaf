#include "publish_cli.h"

#include <optional>

#include "common/errors.h"
#include "host_signing.h"
#include "host_verify.h"
#include "key_files.h"
#include "publisher.h"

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
  zelvo-publish keygen   --out BASE
  zelvo-publish sign     --host-dir DIR --signing-key FILE [--expires-in TIME]
  zelvo-publish verify   DIR|https://HOST [--key KEY] [--ca-file FILE]
  zelvo-publish --help

The host tree (serve it with any static HTTPS server):
  manifest.json                      bootstrap document (endpoints, URL templates, launcher hash)
  releases/<channel>/manifest.json   release manifest of each channel
  packages/<version>/<package>       packages of each published version
  launcher/ZelvoChat_Setup           newest launcher
  signatures/bootstrap/<sha256>.sig, signatures/releases/<channel>/<sha256>.sig
                                     signatures of the documents, by the SHA-256 of their
                                     bytes (with --signing-key); launchers fetch these
  manifest.json.sig, releases/<channel>/manifest.json.sig
                                     the same signatures beside the documents, for people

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

release, promote and launcher also take
  --signing-key FILE     sign every document they write with this secret key (BASE.key, which
                         nobody but its owner may read). Once a host is signed, writing a
                         document without the key is refused, and so is a --launcher that does
                         not trust the key.
  --expires-in TIME      signatures stop counting after TIME ("30d", "12h", "45m", "90s");
                         default: never

sign: signs every document of the host anew, bytes unchanged, with a new serial (a new key
while launchers trust both, or a new expiry). The host's launcher must trust the key.
  --host-dir DIR --signing-key FILE [--expires-in TIME]

verify: checks a host tree or a served host as launchers see it and prints one line per
finding: every signature (trusted key, kind, channel or bootstrap address, expiry, serial,
the plain .sig beside it), every package (present, size, SHA-256) and the launcher (its hash,
the keys it trusts). Exit code 1 on any failure.
  --key KEY              public key (file or text, ';' between two) to check with; default:
                         the keys the host's launcher trusts
  --ca-file FILE         PEM bundle trusted beside the system CAs (https hosts)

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
        command != "sign" && command != "verify")
        throw InvalidDataError("unknown command '" + command + "' (see --help)");

    std::optional<std::string> hostDir, from, to, signingKey, keyOut, expiresIn, verifyTarget, publicKey;
    std::string caFile;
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
        else if (option == "--expires-in") expiresIn = args.Value(option);
        else if (option == "--key") publicKey = args.Value(option);
        else if (option == "--ca-file") caFile = args.Value(option);
        else if (command == "verify" && !verifyTarget && !option.starts_with("-")) verifyTarget = option;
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
    const auto say = [&](const std::string& line) { out << line << std::endl; };
    if (command == "verify") {
        if (!verifyTarget) throw InvalidDataError("verify needs a host folder or an https:// address");
        return VerifyHost(*verifyTarget, VerifyOptions{ReadPublicKeys(publicKey), caFile}, say) == 0 ? 0 : 1;
    }
    if (!hostDir) throw InvalidDataError("--host-dir is required");
    std::optional<SigningSettings> key;
    if (signingKey) {
        key = SigningSettings(ReadSigningKey(*signingKey), expiresIn ? std::optional(ParseDuration(*expiresIn)) : std::nullopt);
        out << "signing with key " << key->key.Public().Id() << std::endl;
    } else if (expiresIn) {
        throw InvalidDataError("--expires-in needs --signing-key");
    }
    if (command == "sign") {
        if (!key) throw InvalidDataError("sign needs --signing-key");
        ResignHost(*hostDir, *key, say);
        return 0;
    }
    Publisher publisher(HostTree(*hostDir, key), say);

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
