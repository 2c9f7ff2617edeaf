#include "host_tree.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "documents/json_mapping.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int error = errno;
        if (error == ENOENT) return std::nullopt;
        throw IoError("cannot read " + file.string() + ": " + std::strerror(error));
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw IoError("cannot read " + file.string() + ": " + std::strerror(errno));
    return ss.str();
}

template <class Read>
auto ReadDocument(const fs::path& file, Read read) -> decltype(read(std::string())) {
    auto text = ReadText(file);
    if (!text) return std::nullopt;
    try {
        return read(*text);
    } catch (const JsonError&) {
        ThrowNested<JsonError>("cannot read the document " + file.string());
    }
}
}  // namespace

fs::path HostTree::ChannelManifestFile(const std::string& channel) const {
    return root_ / "releases" / channel / "manifest.json";
}

fs::path HostTree::PackagesFolder(const std::string& version) const { return root_ / "packages" / version; }

std::optional<GlobalConfig> HostTree::ReadBootstrap() const {
    return ReadDocument(BootstrapFile(), [](const std::string& text) {
        return json::ReadGlobalConfig(text, json::MemberMatch::Exact);
    });
}

std::optional<UpdateManifest> HostTree::ReadChannelManifest(const std::string& channel) const {
    return ReadDocument(ChannelManifestFile(channel), [](const std::string& text) {
        return json::ReadUpdateManifest(text, json::MemberMatch::Exact);
    });
}

void HostTree::WriteBootstrap(HostTransaction& tx, const GlobalConfig& cfg) const {
    WriteDocument(tx, BootstrapFile(), SignedDocument::Bootstrap, json::WriteGlobalConfig(cfg));
}

void HostTree::WriteChannelManifest(HostTransaction& tx, const std::string& channel, const UpdateManifest& manifest) const {
    WriteDocument(tx, ChannelManifestFile(channel), SignedDocument::ReleaseManifest, json::WriteUpdateManifest(manifest));
}

bool HostTree::IsSigned() const { return fs::exists(SignatureFile(BootstrapFile())); }

void HostTree::RequireKeyIfSigned() const {
    if (!signingKey_ && IsSigned())
        throw InvalidDataError("the host " + root_.string() +
                               " is signed: give the signing key (--signing-key); nothing was written");
}

void HostTree::RequireKeyForDocument(const fs::path& file) const {
    RequireKeyIfSigned();
    if (!signingKey_ && fs::exists(SignatureFile(file)))
        throw InvalidDataError(file.string() + " is signed on this host: give the signing key (--signing-key)");
}

void HostTree::WriteDocument(HostTransaction& tx, const fs::path& file, SignedDocument kind, const std::string& content) const {
    RequireKeyForDocument(file);
    tx.ReplaceFile(file, content, kServedFileMode);
    if (signingKey_) tx.ReplaceFile(SignatureFile(file), signingKey_->Sign(kind, content), kServedFileMode);
}

fs::path SignatureFile(const fs::path& document) {
    fs::path sig = document;
    sig += ".sig";
    return sig;
}

}  // namespace zelvo::publish
