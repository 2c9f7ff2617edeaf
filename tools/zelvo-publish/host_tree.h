#pragma once
// The layout of a distribution-host tree, as served by any static HTTPS server:
//   manifest.json                        the bootstrap document
//   releases/<channel>/manifest.json     the release manifest of each channel
//   packages/<version>/<package>         the packages of each published version
//   launcher/ZelvoChat_Setup             the newest launcher
// With a signing key each document is signed (host_signing.h): its signature lies at its
// content address under signatures/ and beside it (<document>.sig).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_signature.h"
#include "documents/endpoint_urls.h"
#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "host_signing.h"
#include "host_transaction.h"

namespace zelvo::publish {

inline constexpr const char* kLauncherFileName = "ZelvoChat_Setup";
inline constexpr const char* kBaseUrlTemplate = "{domain}/packages/{version}/{package}";
// Where launchers look first on a first start (documents/endpoint_urls.h).
inline constexpr const char* kManifestTemplate = kPublishedManifestPath;
// The same manifest at an address of its bytes, which the bootstrap document's snapshots name.
inline constexpr const char* kManifestByHashTemplate = "releases/{channel}/by-hash/{hash}.json";
// Files a web server running as another user can read; the launcher also runnable.
inline constexpr std::filesystem::perms kServedFileMode = std::filesystem::perms(0644);
inline constexpr std::filesystem::perms kServedProgramMode = std::filesystem::perms(0755);

class HostTree {
public:
    explicit HostTree(std::filesystem::path root, std::optional<SigningSettings> signing = std::nullopt)
        : root_(std::move(root)), signingKey_(std::move(signing)) {}

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path BootstrapFile() const { return root_ / "manifest.json"; }
    std::filesystem::path ChannelManifestFile(const std::string& channel) const;
    std::filesystem::path ManifestByHashFile(const std::string& channel, const std::string& sha256) const;
    std::filesystem::path PackagesFolder(const std::string& version) const;
    std::filesystem::path LauncherFile() const { return root_ / "launcher" / kLauncherFileName; }

    // The versions with a packages folder, newest first; a folder a running or interrupted
    // command stages under "<version>.staging-<pid>" is none.
    std::vector<std::string> PublishedVersions() const;

    // The launcher the bootstrap document names ("launcher/<sha256>/ZelvoChat_Setup"), relative
    // to the root; none without a bootstrap document or launcher.
    std::optional<std::string> CurrentLauncher() const;

    std::optional<GlobalConfig> ReadBootstrap() const;
    std::optional<UpdateManifest> ReadChannelManifest(const std::string& channel) const;
    // The bootstrap document names the SHA-256 of every channel's current manifest (snapshots,
    // manifestByHash), so a launcher never pairs it with another release's manifest: the ones
    // written in this run, the others as the tree holds them (each also written at its address
    // by hash when it is not there yet). Write it after every channel manifest write.
    void WriteBootstrap(HostTransaction& tx, const GlobalConfig& cfg);
    // The manifest at its plain address (older launchers) and at its address by hash.
    void WriteChannelManifest(HostTransaction& tx, const std::string& channel, const UpdateManifest& manifest);

    // The id of the key this tree signs with; none without one.
    std::optional<std::string> SigningKeyId() const {
        return signingKey_ ? std::optional(signingKey_->key.Public().Id()) : std::nullopt;
    }
    // A host whose bootstrap document is signed takes only signed writes.
    bool IsSigned() const;
    // Throws when the host is signed and no key was given: operations call it before their
    // first write, so that a refused run leaves nothing half-published (a launcher or packages
    // the signed documents do not describe).
    void RequireKeyIfSigned() const;
    // Also refuses when the document itself is signed and no key was given.
    void RequireKeyForDocument(const std::filesystem::path& file) const;
    // With a signing key on a signed host: throws unless the launcher the bootstrap document
    // names trusts the key, since every installed launcher checks the documents with the keys
    // of that one (host_signing.h).
    void RequireKeyTrustedByUsers() const;
    // With a signing key: throws unless `launcher` trusts it (host_signing.h).
    void RequireLauncherTrusted(const std::filesystem::path& launcher) const;
    // Takes the first serial this operation signs with (above every serial the host's
    // signatures hold): called while planning, so the writes only write. Each document written
    // after it gets the next one, so a later write never carries a lower serial.
    void PlanSignatures();

private:
    // Writes the document and, with a key, its signatures before it. Without a key a signed host (or a
    // document with a signature of its own) is refused: an unsigned rewrite would leave a
    // stale signature.
    void WriteDocument(HostTransaction& tx, const std::filesystem::path& file, SignedDocument kind, const std::string& scope,
                       const std::string& content);

    std::filesystem::path root_;
    std::optional<SigningSettings> signingKey_;
    std::optional<std::uint64_t> serial_;
    std::map<std::string, std::string> written_;  // channel -> SHA-256 of the manifest written in this run
};

// The whole file; nothing when it does not exist. Throws IoError when it cannot be read.
std::optional<std::string> ReadText(const std::filesystem::path& file);

// <file>.sig
std::filesystem::path SignatureFile(const std::filesystem::path& document);

}  // namespace zelvo::publish
