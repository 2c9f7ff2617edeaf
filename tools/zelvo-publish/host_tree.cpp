#include "host_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "documents/json_mapping.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

std::optional<std::string> ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (!fs::exists(file)) return std::nullopt;
        throw IoError("cannot read " + file.string());
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path HostTree::ChannelManifestFile(const std::string& channel) const {
    return root_ / "releases" / channel / "manifest.json";
}

fs::path HostTree::PackagesFolder(const std::string& version) const { return root_ / "packages" / version; }

std::optional<GlobalConfig> HostTree::ReadBootstrap() const {
    auto text = ReadText(BootstrapFile());
    if (!text) return std::nullopt;
    return json::ReadGlobalConfig(*text, json::MemberMatch::Exact);
}

std::optional<UpdateManifest> HostTree::ReadChannelManifest(const std::string& channel) const {
    auto text = ReadText(ChannelManifestFile(channel));
    if (!text) return std::nullopt;
    return json::ReadUpdateManifest(*text, json::MemberMatch::Exact);
}

void HostTree::WriteBootstrap(const GlobalConfig& cfg) const {
    // Signed for the address launchers ask: the first endpoint (the publisher requires one).
    const std::string scope = cfg.Endpoints && !cfg.Endpoints->empty() ? (*cfg.Endpoints)[0].value_or("") : "";
    WriteDocument(BootstrapFile(), SignedDocument::Bootstrap, scope, json::WriteGlobalConfig(cfg));
}

void HostTree::WriteChannelManifest(const std::string& channel, const UpdateManifest& manifest) const {
    WriteDocument(ChannelManifestFile(channel), SignedDocument::ReleaseManifest, channel,
                  json::WriteUpdateManifest(manifest));
}

bool HostTree::IsSigned() const { return fs::exists(SignatureFile(BootstrapFile())); }

void HostTree::RequireKeyIfSigned() const {
    if (!signingKey_ && IsSigned())
        throw InvalidDataError("the host " + root_.string() +
                               " is signed: give the signing key (--signing-key); nothing was written");
}

void HostTree::RequireLauncherTrusted(const fs::path& launcher) const {
    if (signingKey_) RequireLauncherTrusts(launcher, signingKey_->key.Public());
}

void HostTree::WriteDocument(const fs::path& file, SignedDocument kind, const std::string& scope,
                             const std::string& content) const {
    if (!signingKey_) {
        RequireKeyIfSigned();
        if (fs::exists(SignatureFile(file)))
            throw InvalidDataError(file.string() + " is signed on this host: give the signing key (--signing-key)");
        WriteFileAtomically(file, content);
        return;
    }
    WriteSignedDocument(root_, file, kind, scope, content, *signingKey_);
}

fs::path SignatureFile(const fs::path& document) {
    fs::path sig = document;
    sig += ".sig";
    return sig;
}

void WriteFileAtomically(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    fs::path temp = file;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out) throw IoError("cannot write " + temp.string());
    }
    ::chmod(temp.c_str(), 0644);
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp);
        throw IoError("cannot replace " + file.string() + ": " + ec.message());
    }
}

}  // namespace zelvo::publish
