#include "host_verify.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "common/errors.h"
#include "common/text.h"
#include "config/zelvo_folders.h"
#include "documents/json_mapping.h"
#include "documents/signature_address.h"
#include "host_signing.h"
#include "host_tree.h"
#include "release_deltas.h"
#include "net/http_client.h"
#include "platform/sha256.h"
#include "update/zelvo_hashing.h"
#include "documents/endpoint_urls.h"

namespace zelvo::publish {
namespace fs = std::filesystem;
namespace {

struct FileFacts {
    std::uint64_t size = 0;
    std::string sha256;
};

// Where the host's files come from: a folder, or a served host. Paths are relative to its root.
class HostSource {
public:
    virtual ~HostSource() = default;
    // The content; nothing when the host does not have it.
    virtual std::optional<std::string> Get(const std::string& path) const = 0;
    // Size and hash; throws naming the path and the reason when it cannot be read whole.
    virtual FileFacts Facts(const std::string& path) const = 0;
    // A folder can list its channels; a served host is asked for the known ones.
    virtual std::vector<std::string> Channels() const = 0;
    // The tree's folder; none for a served host.
    virtual const fs::path* Folder() const { return nullptr; }
};

class FolderSource : public HostSource {
public:
    explicit FolderSource(fs::path root) : root_(std::move(root)) {}
    std::optional<std::string> Get(const std::string& path) const override { return ReadText(root_ / path); }
    FileFacts Facts(const std::string& path) const override {
        const fs::path file = root_ / path;
        if (!fs::is_regular_file(file)) throw IoError(file.string() + " is missing");
        return FileFacts{fs::file_size(file), ZelvoHashing::ComputeSha256Async(file)};
    }
    std::vector<std::string> Channels() const override {
        std::vector<std::string> channels;
        std::error_code ec;
        for (fs::directory_iterator it(root_ / "releases", ec), end; !ec && it != end; it.increment(ec))
            if (fs::is_regular_file(it->path() / "manifest.json")) channels.push_back(it->path().filename().string());
        std::sort(channels.begin(), channels.end());
        return channels;
    }
    const fs::path* Folder() const override { return &root_; }

private:
    fs::path root_;
};

class UrlSource : public HostSource {
public:
    UrlSource(std::string base, const std::string& caFile) : base_(std::move(base)), client_(Settings(caFile)) {
        while (!base_.empty() && base_.back() == '/') base_.pop_back();
    }
    std::optional<std::string> Get(const std::string& path) const override {
        try {
            return client_.GetString(base_ + "/" + path);
        } catch (const HttpError& e) {
            if (std::string(e.what()).find("status 404") != std::string::npos) return std::nullopt;
            throw;
        }
    }
    FileFacts Facts(const std::string& path) const override {
        platform::Sha256 digest;
        FileFacts facts;
        std::optional<std::uint64_t> announced;
        client_.GetStream(
            base_ + "/" + path, [&](const net::ResponseHead& head) { announced = head.contentLength; },
            [&](const char* data, std::size_t size) {
                digest.Update(data, size);
                facts.size += size;
            });
        if (announced && *announced != facts.size)
            throw HttpError(fmt::format("{}/{} announced {} bytes and sent {}", base_, path, *announced, facts.size));
        facts.sha256 = fmt::format("{:02x}", fmt::join(digest.Final(), ""));
        return facts;
    }
    std::vector<std::string> Channels() const override { return {"beta", "canary", "live"}; }

private:
    static net::HttpSettings Settings(const std::string& caFile) {
        net::HttpSettings settings = net::DownloadSettings();
        settings.extraCaFile = caFile;
        return settings;
    }
    std::string base_;
    net::HttpClient client_;
};

// The path of `url` on its host, without the leading '/'.
std::string PathOf(const std::string& url) {
    const auto authority = url.find("://");
    const auto slash = url.find('/', authority == std::string::npos ? 0 : authority + 3);
    return slash == std::string::npos ? "" : url.substr(slash + 1);
}

class Verifier {
public:
    Verifier(const HostSource& host, const VerifyOptions& options, const std::function<void(const VerifyFinding&)>& report)
        : host_(host), options_(options), report_(report) {}

    int Run() {
        const auto bootstrap = host_.Get("manifest.json");
        if (!bootstrap) return Fail("manifest.json: the bootstrap document is missing"), failures_;
        GlobalConfig cfg;
        try {
            cfg = json::ReadGlobalConfig(*bootstrap, json::MemberMatch::IgnoreCase).value_or(GlobalConfig{});
            FirstEndpoint(cfg);
        } catch (const std::exception& e) {
            return Fail(std::string("manifest.json: unreadable: ") + e.what()), failures_;
        }
        const std::string endpoint = FirstEndpoint(cfg);
        const std::string launcherPath = cfg.Self ? PathOf(BuildLauncherUrl(cfg)) : "";
        const bool checkSignatures = KeysToTrust(launcherPath, endpoint, *bootstrap);

        if (checkSignatures) CheckSignature("manifest.json", SignedDocument::Bootstrap, endpoint, *bootstrap);
        for (const std::string& channel : host_.Channels()) {
            const std::string path = "releases/" + channel + "/manifest.json";
            const auto text = host_.Get(path);
            if (!text) continue;  // a served host is asked for every known channel
            if (checkSignatures) CheckSignature(path, SignedDocument::ReleaseManifest, channel, *text);
            CheckSnapshot(cfg, channel, *text);
            try {
                const UpdateManifest manifest =
                    json::ReadUpdateManifest(*text, json::MemberMatch::IgnoreCase).value_or(UpdateManifest{});
                CheckPackages(cfg, manifest, channel);
                // Installations outside a rollout install the previous release: its packages
                // must be there as much as the new ones.
                if (manifest.Rollout && manifest.Rollout->Previous)
                    CheckPackages(cfg, AsManifest(*manifest.Rollout->Previous), channel);
            } catch (const std::exception& e) {
                Fail(path + ": unreadable: " + e.what());
            }
        }
        CheckLauncher(cfg, launcherPath);
        CheckDownloadLink(cfg, launcherPath);
        return failures_;
    }

private:
    void Ok(const std::string& text) { report_({VerifyFinding::Status::Ok, text}); }
    void Skip(const std::string& text) { report_({VerifyFinding::Status::Skip, text}); }
    void Warn(const std::string& text) { report_({VerifyFinding::Status::Warn, text}); }
    void Fail(const std::string& text) {
        ++failures_;
        report_({VerifyFinding::Status::Fail, text});
    }

    // The keys given, else those of the host's launcher. Without any, a signed host fails and
    // an unsigned one has its signature checks skipped.
    bool KeysToTrust(const std::string& launcherPath, const std::string& endpoint, const std::string& bootstrap) {
        const auto launcher = launcherPath.empty() ? std::nullopt : host_.Get(launcherPath);
        if (launcher) launcherKeys_ = KeysInProgram(*launcher, launcherPath);
        keys_ = options_.keys ? *options_.keys : launcherKeys_.value_or(TrustedKeys{});
        if (!keys_.empty()) return true;
        const bool isSigned = host_.Get(SignaturePath(SignedDocument::Bootstrap, endpoint, bootstrap)) ||
                              host_.Get("manifest.json.sig");
        const std::string why = !launcher ? "the launcher the bootstrap document names cannot be read"
                                : !launcherKeys_ ? "the host's launcher holds no list of trusted keys"
                                                 : "the host's launcher was built without signing keys";
        if (isSigned) Fail("signatures: no keys to check them with (" + why + "): give --key");
        else Skip("signatures: the host is unsigned and " + why + ", so its launchers take documents unsigned");
        return false;
    }

    // Launchers that know snapshots fetch the manifest the bootstrap document names by hash:
    // it must be the channel's current one, at its address by hash.
    void CheckSnapshot(const GlobalConfig& cfg, const std::string& channel, const std::string& text) {
        const std::optional<std::string> named = SnapshotHash(cfg, channel);
        if (!named) return;
        const std::string current = Sha256Hex(text);
        if (*named != current)
            return Fail(fmt::format("manifest.json names {} as channel {}'s manifest, but the channel's manifest is {}: "
                                    "launchers would refuse it; write the bootstrap document again",
                                    *named, channel, current));
        const std::string address = PathOf(BuildManifestByHashUrl(cfg, channel, current));
        if (host_.Get(address) != text) return Fail(address + ": missing or not channel " + channel + "'s manifest");
        Ok(fmt::format("{}: channel {}'s manifest by its hash", address, channel));
    }

    void CheckSignature(const std::string& path, SignedDocument kind, const std::string& scope, const std::string& text) {
        const std::string address = SignaturePath(kind, scope, text);
        const auto signature = host_.Get(address);
        if (!signature) return Fail(path + ": its signature " + address + " is missing");
        try {
            const std::uint64_t now = NowUtcMilliseconds();
            const SignatureClaims claims = VerifyDocumentSignature(kind, scope, text, *signature, keys_, now);
            signers_.push_back(ParseSignatureLine(*signature).keyId);
            Ok(fmt::format("{}: signed by key {} for {}, serial {} ({}), {}", path, signers_.back(), scope, claims.serial,
                           UtcText(claims.serial),
                           claims.expiresAt ? "expires " + UtcText(*claims.expiresAt) : std::string("no expiry")));
            if (claims.expiresAt && *claims.expiresAt - now < kExpiryWarningMs)
                Warn(fmt::format("{}: its signature expires in {:.1f} days ({}); launchers refuse it from then on: "
                                 "re-sign the host (zelvo-publish sign --refresh)",
                                 path, static_cast<double>(*claims.expiresAt - now) / 86'400'000.0,
                                 UtcText(*claims.expiresAt)));
        } catch (const SignatureError& e) {
            return Fail(path + ": " + e.what());
        }
        if (host_.Get(path + ".sig") != signature) Fail(path + ".sig differs from its signature at " + address);
    }

    void CheckPackages(const GlobalConfig& cfg, const UpdateManifest& manifest, const std::string& channel) {
        if (!manifest.Packages) return;
        for (const auto& pkg : *manifest.Packages) {
            if (!pkg) continue;
            const std::string path = PathOf(BuildPackageUrl(cfg, manifest, *pkg, channel));
            try {
                const FileFacts facts = host_.Facts(path);
                if (facts.sha256 != pkg->Hash.value_or(""))
                    Fail(fmt::format("{} ({} bytes): sha256 {} is not the manifest's {}", path, facts.size, facts.sha256,
                                     pkg->Hash.value_or("")));
                else Ok(fmt::format("{} ({} bytes): sha256 matches", path, facts.size));
            } catch (const std::exception& e) {
                Fail(path + ": " + e.what());
            }
            for (const auto& delta : pkg->Deltas.value_or(RecordList<PackageDelta>{}))
                if (delta) CheckDelta(*pkg, *delta, path);
        }
    }

    // A delta is fetched like a package: present, of its size and hash; deep, it must turn its
    // base into the package's files.
    void CheckDelta(const UpdatePackage& pkg, const PackageDelta& delta, const std::string& packagePath) {
        const std::string path = delta.Path.value_or("");
        try {
            const FileFacts facts = host_.Facts(path);
            if (delta.Size && static_cast<std::uint64_t>(*delta.Size) != facts.size)
                return Fail(fmt::format("{}: {} bytes, the manifest says {}", path, facts.size, *delta.Size));
            if (facts.sha256 != delta.Hash.value_or(""))
                return Fail(fmt::format("{} ({} bytes): sha256 {} is not the manifest's {}", path, facts.size, facts.sha256,
                                        delta.Hash.value_or("")));
            Ok(fmt::format("{} ({} bytes): sha256 matches", path, facts.size));
        } catch (const std::exception& e) {
            return Fail(path + ": " + e.what());
        }
        if (!options_.deep) return;
        const fs::path* root = host_.Folder();
        if (!root) return Skip(path + ": deltas are applied only in a host tree");
        const auto base = FindPackage(*root, pkg.PackageName.value_or(""), delta.BaseHash.value_or(""));
        if (!base) return Skip(fmt::format("{}: no package of the host has its base's sha256 {}", path, delta.BaseHash.value_or("")));
        UpdatePackage basePkg = pkg;
        basePkg.Hash = delta.BaseHash;
        try {
            if (const auto problem = CheckDeltaResult(*base, basePkg, *root / path, *root / packagePath, pkg))
                return Fail(fmt::format("{} applied to {} {}", path, base->lexically_relative(*root).generic_string(), *problem));
            Ok(fmt::format("{} applied to {} gives the package's files", path, base->lexically_relative(*root).generic_string()));
        } catch (const std::exception& e) {
            Fail(path + ": " + e.what());
        }
    }

    // packages/<any version>/<name> with `sha256`, hashing each candidate once.
    std::optional<fs::path> FindPackage(const fs::path& root, const std::string& name, const std::string& sha256) {
        std::error_code ec;
        for (fs::directory_iterator it(root / "packages", ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path file = it->path() / name;
            if (!fs::is_regular_file(file)) continue;
            auto [at, added] = hashes_.try_emplace(file.string());
            if (added) at->second = ZelvoHashing::ComputeSha256Async(file);
            if (at->second == sha256) return file;
        }
        return std::nullopt;
    }

    void CheckLauncher(const GlobalConfig& cfg, const std::string& path) {
        if (path.empty()) return Fail("manifest.json names no launcher");
        try {
            const FileFacts facts = host_.Facts(path);
            const std::string expected = text::ReplaceAll(cfg.Self->LatestHash.value_or(""), "sha256:", "");
            if (facts.sha256 != expected)
                Fail(fmt::format("{} ({} bytes): sha256 {} is not the bootstrap document's {}", path, facts.size,
                                 facts.sha256, expected));
            else Ok(fmt::format("{} ({} bytes): sha256 matches", path, facts.size));
        } catch (const std::exception& e) {
            return Fail(path + ": " + e.what());
        }
        // A launcher trusted by given keys must in turn trust the keys the host is signed with.
        if (!launcherKeys_) return;
        for (const std::string& id : signers_)
            if (std::none_of(launcherKeys_->begin(), launcherKeys_->end(), [&](const PublicKey& k) { return k.Id() == id; }))
                return Fail(path + " does not trust key " + id + ", which signs this host");
    }

    // Users who download the setup program get launcher/ZelvoChat_Setup: it must be the
    // launcher installed ones update to.
    void CheckDownloadLink(const GlobalConfig& cfg, const std::string& launcherPath) {
        const std::string link = std::string("launcher/") + kLauncherFileName;
        if (launcherPath.empty()) return Skip(link + ": the bootstrap document names no launcher to compare it with");
        try {
            const FileFacts facts = host_.Facts(link);
            const std::string expected = text::ReplaceAll(cfg.Self->LatestHash.value_or(""), "sha256:", "");
            if (facts.sha256 != expected)
                return Fail(fmt::format("{} ({} bytes): sha256 {} is not the launcher the bootstrap document names ({}): "
                                        "users downloading the setup program get another one",
                                        link, facts.size, facts.sha256, expected));
            Ok(fmt::format("{} ({} bytes): the launcher the bootstrap document names", link, facts.size));
        } catch (const std::exception& e) {
            Fail(link + ": " + e.what());
        }
    }

    const HostSource& host_;
    const VerifyOptions& options_;
    const std::function<void(const VerifyFinding&)>& report_;
    TrustedKeys keys_;
    std::optional<TrustedKeys> launcherKeys_;
    std::vector<std::string> signers_;
    std::map<std::string, std::string> hashes_;  // package file -> sha256
    int failures_ = 0;
};

}  // namespace

std::string VerifyFinding::Line() const {
    switch (status) {
        case Status::Ok: return "ok   " + text;
        case Status::Fail: return "FAIL " + text;
        case Status::Warn: return "warn " + text;
        case Status::Skip: break;
    }
    return "skip " + text;
}

const char* VerifyFinding::StatusName() const {
    switch (status) {
        case Status::Ok: return "ok";
        case Status::Fail: return "fail";
        case Status::Warn: return "warn";
        case Status::Skip: break;
    }
    return "skip";
}

int VerifyHost(const std::string& target, const VerifyOptions& options,
               const std::function<void(const VerifyFinding&)>& report) {
    std::unique_ptr<HostSource> host;
    if (target.starts_with("https://")) host = std::make_unique<UrlSource>(target, options.caFile);
    else if (fs::is_directory(target)) host = std::make_unique<FolderSource>(target);
    else throw InvalidDataError("'" + target + "' is neither a host folder nor an https:// address");
    return Verifier(*host, options, report).Run();
}

}  // namespace zelvo::publish
