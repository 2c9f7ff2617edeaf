#include "host_tree.h"

#include <algorithm>
#include <regex>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/errors.h"
#include "documents/json_mapping.h"
#include "documents/signature_address.h"
#include "common/text.h"
#include "names.h"
#include "version_order.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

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

namespace {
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

fs::path HostTree::ManifestByHashFile(const std::string& channel, const std::string& sha256) const {
    return root_ / text::ReplaceAll(text::ReplaceAll(kManifestByHashTemplate, "{channel}", channel), "{hash}", sha256);
}

fs::path HostTree::PackagesFolder(const std::string& version) const { return root_ / "packages" / version; }

std::vector<std::string> HostTree::PublishedVersions() const {
    static const std::regex staged(R"(\.staging-[0-9]+$)");
    std::vector<std::string> versions;
    std::error_code ec;
    for (fs::directory_iterator it(root_ / "packages", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && !std::regex_search(name, staged)) versions.push_back(name);
    }
    std::sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) { return CompareVersions(a, b) > 0; });
    return versions;
}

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

void HostTree::WriteBootstrap(HostTransaction& tx, const GlobalConfig& cfg) {
    // Signed for the address launchers ask: the first endpoint (the publisher requires one).
    const std::string scope = cfg.Endpoints && !cfg.Endpoints->empty() ? (*cfg.Endpoints)[0].value_or("") : "";
    GlobalConfig bound = cfg;
    RecordList<ChannelSnapshot> snapshots;
    for (const auto name : kChannels) {
        const std::string channel(name);
        std::string hash;
        if (const auto it = written_.find(channel); it != written_.end()) {
            hash = it->second;
        } else if (const auto content = ReadText(ChannelManifestFile(channel))) {
            hash = Sha256Hex(*content);
            // A manifest published before addresses by hash existed gets one now.
            if (!fs::exists(ManifestByHashFile(channel, hash)))
                tx.ReplaceFile(ManifestByHashFile(channel, hash), *content, kServedFileMode);
        } else {
            continue;
        }
        snapshots.push_back(ChannelSnapshot{channel, hash});
    }
    bound.Snapshots = std::move(snapshots);
    bound.ManifestByHash = kManifestByHashTemplate;
    WriteDocument(tx, BootstrapFile(), SignedDocument::Bootstrap, scope, json::WriteGlobalConfig(bound));
}

void HostTree::WriteChannelManifest(HostTransaction& tx, const std::string& channel, const UpdateManifest& manifest) {
    const std::string content = json::WriteUpdateManifest(manifest);
    WriteDocument(tx, ChannelManifestFile(channel), SignedDocument::ReleaseManifest, channel, content);
    written_[channel] = Sha256Hex(content);
    tx.ReplaceFile(ManifestByHashFile(channel, written_[channel]), content, kServedFileMode);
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

std::optional<std::string> HostTree::CurrentLauncher() const {
    const auto cfg = ReadBootstrap();
    const std::string domain = "{domain}/";
    if (!cfg || !cfg->Self || !cfg->Self->Url || !cfg->Self->Url->starts_with(domain)) return std::nullopt;
    return cfg->Self->Url->substr(domain.size());
}

void HostTree::RequireKeyTrustedByUsers() const {
    if (!signingKey_ || !IsSigned()) return;
    if (const auto launcher = CurrentLauncher())
        RequireHostLauncherTrusts(root_ / *launcher, *launcher, signingKey_->key.Public());
}

void HostTree::RequireLauncherTrusted(const fs::path& launcher) const {
    if (signingKey_) RequireLauncherTrusts(launcher, signingKey_->key.Public());
}

void HostTree::PlanSignatures() {
    if (signingKey_) serial_ = NextSerial(root_);
}

void HostTree::WriteDocument(HostTransaction& tx, const fs::path& file, SignedDocument kind, const std::string& scope,
                             const std::string& content) {
    RequireKeyForDocument(file);
    if (signingKey_) {
        if (!serial_) throw std::logic_error("a signed document written before its serial was planned: " + file.string());
        // The signatures first: a launcher that fetches the new document finds its signature.
        WriteSignature(tx, file, SignDocument(root_, kind, scope, content, *signingKey_, (*serial_)++));
    }
    tx.ReplaceFile(file, content, kServedFileMode);
}

fs::path SignatureFile(const fs::path& document) {
    fs::path sig = document;
    sig += ".sig";
    return sig;
}

}  // namespace zelvo::publish
