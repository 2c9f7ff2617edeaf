#include "upload.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "common/errors.h"
#include "common/text.h"
#include "documents/json_mapping.h"
#include "host_tree.h"
#include "names.h"
#include "packing_report.h"
#include "platform/process.h"
#include "streamed_process.h"
#include "update/zelvo_hashing.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

// Immutable objects may be kept for a year; documents only briefly, so that a release reaches
// every launcher within a minute or two of its upload.
constexpr const char* kImmutable = "public, max-age=31536000, immutable";
constexpr const char* kDocument = "public, max-age=60";
constexpr const char* kDownloadLink = "public, max-age=300";
// rclone's exit code for a folder that does not exist (a destination never uploaded to).
constexpr int kRcloneDirectoryNotFound = 3;

const std::string kDownloadLinkPath = std::string("launcher/") + kLauncherFileName;

struct LocalFile {
    std::string path;
    std::uint64_t size = 0;
    const UploadStage* stage = nullptr;
    mutable std::string sha256;  // computed when needed
    const std::string& Sha256(const fs::path& root) const {
        if (sha256.empty()) sha256 = ZelvoHashing::ComputeSha256Async(root / path);
        return sha256;
    }
};

struct RemoteFile {
    std::uint64_t size = 0;
    std::string hash;  // of the chosen type; empty: the remote has none for it
};

std::string Join(const std::string& destination, const std::string& path) {
    if (destination.ends_with(':') || destination.ends_with('/')) return destination + path;
    return destination + "/" + path;
}

class Rclone {
public:
    Rclone(const UploadRequest& request, fs::path scratch) : request_(request), scratch_(std::move(scratch)) {}

    // A query: its standard output, or nothing for a destination folder that does not exist.
    std::optional<std::string> Query(std::vector<std::string> args) const {
        platform::ProcessResult result;
        try {
            result = platform::RunAndWait({request_.rclone, args, {}});
        } catch (const std::exception&) {
            ThrowNested<IoError>("cannot run " + request_.rclone);
        }
        if (result.exitCode == kRcloneDirectoryNotFound) return std::nullopt;
        if (result.exitCode != 0)
            throw IoError(fmt::format("{} {} failed with exit code {}: {}", request_.rclone, args.front(), result.exitCode,
                                      result.standardError));
        return result.standardOutput;
    }

    // The hash types the destination stores.
    std::vector<std::string> Hashes() const {
        try {
            const auto features = Query({"backend", "features", request_.destination});
            if (!features) return {};
            return nlohmann::json::parse(*features).at("Hashes").get<std::vector<std::string>>();
        } catch (const std::exception&) {
            return {};  // an rclone or remote that cannot tell: compare by reading back
        }
    }

    // Size and hash (of `hashType`, when given) of those of `paths` that `where` holds.
    std::map<std::string, RemoteFile> List(const std::string& where, const std::vector<std::string>& paths,
                                           const std::string& hashType) const {
        std::vector<std::string> args{"lsjson", "-R", "--files-only", "--no-traverse", "--files-from-raw", ListFile(paths)};
        if (!hashType.empty()) args.insert(args.end(), {"--hash", "--hash-type", hashType});
        args.push_back(where);
        std::map<std::string, RemoteFile> files;
        const auto json = Query(args);
        if (!json) return files;
        for (const auto& entry : nlohmann::json::parse(*json)) {
            RemoteFile file{entry.at("Size").get<std::uint64_t>(), {}};
            if (!hashType.empty() && entry.contains("Hashes") && entry["Hashes"].contains(hashType))
                file.hash = entry["Hashes"][hashType].get<std::string>();
            files[entry.at("Path").get<std::string>()] = file;
        }
        return files;
    }

    // SHA-256 of each of `paths` at the destination, read back whole.
    std::map<std::string, std::string> ReadBack(const std::vector<std::string>& paths) const {
        std::map<std::string, std::string> hashes;
        if (paths.empty()) return hashes;
        const auto out = Query({"hashsum", "sha256", "--download", "--files-from-raw", ListFile(paths), request_.destination});
        std::istringstream lines(out.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            const auto gap = line.find("  ");
            if (gap != std::string::npos) hashes[line.substr(gap + 2)] = line.substr(0, gap);
        }
        return hashes;
    }

    std::optional<std::string> Cat(const std::string& path) const { return Query({"cat", Join(request_.destination, path)}); }

    // Copies `paths` of the host tree, whatever the destination holds, showing rclone's
    // statistics line every few seconds.
    void Copy(const UploadStage& stage, const std::vector<std::string>& paths, const std::function<void(const std::string&)>& say) const {
        const std::vector<std::string> args{
            "copy", request_.hostDir.string(), request_.destination, "--files-from-raw", ListFile(paths), "--no-traverse",
            "--ignore-times", "--header-upload", std::string("Cache-Control: ") + stage.cacheControl, "--stats", "5s",
            "--stats-one-line", "--stats-log-level", "NOTICE"};
        const StreamedResult result = RunStreamed({request_.rclone, args, {}, [&](const std::string& piece) {
                                                      if (piece.find("Config file") == std::string::npos) say("  rclone: " + piece);
                                                  }});
        if (result.exitCode != 0)
            throw IoError(fmt::format("rclone failed with exit code {}: {}", result.exitCode, result.tail));
    }

private:
    std::string ListFile(const std::vector<std::string>& paths) const {
        const fs::path file = scratch_ / fmt::format("list-{}", lists_++);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (const auto& p : paths) out << p << '\n';
        if (!out.flush()) throw IoError("cannot write " + file.string());
        return file.string();
    }

    const UploadRequest& request_;
    fs::path scratch_;
    mutable int lists_ = 0;
};

// A private folder for rclone's file lists, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zelvo-upload-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw IoError("cannot make a temporary folder in " + fs::temp_directory_path().string());
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// What a release killed midway leaves (host_transaction.h): a staging folder, a temporary
// or an undo copy, "<name>.<kind>-<process id>". Never part of a release.
bool IsLeftover(const std::string& path) {
    static const std::regex leftover(R"((^|/)[^/]*\.(staging|tmp|old)-[0-9]+(/|$))");
    return std::regex_search(path, leftover);
}

std::vector<LocalFile> LocalFiles(const fs::path& root) {
    std::vector<LocalFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = fs::relative(entry.path(), root).generic_string();
        if (IsLeftover(path)) continue;
        for (const auto& stage : UploadStages())
            if (stage.takes(path)) {
                files.push_back({path, entry.file_size(), &stage, {}});
                break;
            }
    }
    // Stage order, then by path: what a stage uploads is uploaded in a stable order.
    std::sort(files.begin(), files.end(), [](const LocalFile& a, const LocalFile& b) {
        return a.stage != b.stage ? a.stage < b.stage : a.path < b.path;
    });
    return files;
}

// The packages and launcher that the documents `read` returns name, as paths of the tree.
template <class Read>
std::set<std::string> NamedObjects(Read read, const std::function<void(const std::string&)>& problem) {
    std::set<std::string> named;
    try {
        if (const auto text = read("manifest.json")) {
            const auto cfg = json::ReadGlobalConfig(*text, json::MemberMatch::Exact);
            const std::string domain = "{domain}/";
            if (cfg && cfg->Self && cfg->Self->Url && cfg->Self->Url->starts_with(domain))
                named.insert(cfg->Self->Url->substr(domain.size()));
        }
    } catch (const std::exception& e) {
        problem(fmt::format("manifest.json cannot be read ({})", e.what()));
    }
    for (auto channel : kChannels) {
        const std::string path = fmt::format("releases/{}/manifest.json", channel);
        try {
            const auto text = read(path);
            if (!text) continue;
            const auto manifest = json::ReadUpdateManifest(*text, json::MemberMatch::Exact);
            if (!manifest || !manifest->Version || !manifest->Packages) continue;
            for (const auto& pkg : *manifest->Packages) {
                if (pkg && pkg->PackageName) named.insert(fmt::format("packages/{}/{}", *manifest->Version, *pkg->PackageName));
                if (pkg && pkg->Deltas)
                    for (const auto& delta : *pkg->Deltas)
                        if (delta && delta->Path) named.insert(*delta->Path);
            }
        } catch (const std::exception& e) {
            problem(fmt::format("{} cannot be read ({})", path, e.what()));
        }
    }
    return named;
}

// What the tree's documents record must be what it holds: a package changed after publishing,
// or a launcher whose bytes are not its address, would be a broken release once uploaded.
void CheckTree(const HostTree& tree, const std::vector<LocalFile>& files) {
    const fs::path& root = tree.Root();
    if (!fs::is_regular_file(tree.BootstrapFile()))
        throw InvalidDataError("no bootstrap document at " + tree.BootstrapFile().string() + ": nothing was uploaded");
    std::map<std::string, const LocalFile*> byPath;
    for (const auto& f : files) byPath[f.path] = &f;
    auto refuse = [&](const std::string& what) { throw InvalidDataError(what + ": nothing was uploaded"); };
    auto expect = [&](const std::string& path, const std::string& hash, const std::string& namedBy) {
        const auto at = byPath.find(path);
        if (at == byPath.end()) refuse(fmt::format("{} names {}, which the host tree does not hold", namedBy, (root / path).string()));
        const std::string& actual = at->second->Sha256(root);
        if (actual != hash)
            refuse(fmt::format("{} has sha256 {}, not the {} that {} records (changed or damaged after publishing)",
                               (root / path).string(), actual, hash, namedBy));
    };
    const auto cfg = tree.ReadBootstrap();
    if (const auto launcher = tree.CurrentLauncher())
        expect(*launcher, text::ReplaceAll(cfg->Self->LatestHash.value_or(""), "sha256:", ""), tree.BootstrapFile().string());
    for (auto channel : kChannels) {
        const auto manifest = tree.ReadChannelManifest(std::string(channel));
        if (!manifest || !manifest->Version || !manifest->Packages) continue;
        for (const auto& pkg : *manifest->Packages) {
            if (!pkg || !pkg->PackageName) continue;
            const std::string namedBy = tree.ChannelManifestFile(std::string(channel)).string();
            expect(fmt::format("packages/{}/{}", *manifest->Version, *pkg->PackageName), pkg->Hash.value_or(""), namedBy);
            if (pkg->Deltas)
                for (const auto& delta : *pkg->Deltas)
                    if (delta && delta->Path) expect(*delta->Path, delta->Hash.value_or(""), namedBy);
        }
    }
    // Every launcher at a content address holds the bytes of that address.
    for (const auto& f : files) {
        const fs::path path(f.path);
        const auto parts = std::vector<fs::path>(path.begin(), path.end());
        if (parts.size() == 3 && parts[0] == "launcher" && parts[2] == kLauncherFileName && f.Sha256(root) != parts[1].string())
            refuse(fmt::format("{} has sha256 {}, not the one its address names", (root / f.path).string(), f.Sha256(root)));
    }
}

// The hash type to compare by: SHA-256 where the remote has it, else another it keeps.
std::string HashType(const std::vector<std::string>& remote) {
    for (const char* preferred : {"sha256", "sha1", "md5"})
        if (std::find(remote.begin(), remote.end(), preferred) != remote.end()) return preferred;
    return "";
}

}  // namespace

const std::vector<UploadStage>& UploadStages() {
    static const std::vector<UploadStage> stages{
        {"packages and launchers",
         [](const std::string& p) { return p.starts_with("packages/") || (p.starts_with("launcher/") && p.find('/', 9) != std::string::npos); },
         kImmutable, true},
        // A signature's address comes from its document's bytes, but `sign` (a new serial, a
        // renewed expiry) rewrites it there: replaced in place and kept briefly, before the
        // documents that need it. An older copy a cache still holds verifies the same bytes.
        {"signatures", [](const std::string& p) { return p.starts_with("signatures/"); }, kDocument},
        // Named by their hash (the bootstrap document's snapshots): their bytes never change.
        {"manifests by hash",
         [](const std::string& p) { return p.starts_with("releases/") && p.find("/by-hash/") != std::string::npos; },
         kImmutable},
        {"channel manifests", [](const std::string& p) { return p.starts_with("releases/"); }, kDocument},
        {"launcher download link", [](const std::string& p) { return p == kDownloadLinkPath; }, kDownloadLink},
        {"bootstrap document", [](const std::string& p) { return p == "manifest.json" || p == "manifest.json.sig"; }, kDocument},
    };
    return stages;
}

UploadSummary Upload(const UploadRequest& request, const std::function<void(const std::string&)>& say) {
    if (!fs::is_directory(request.hostDir)) throw InvalidDataError("host tree is not a folder: " + request.hostDir.string());
    if (request.destination.empty()) throw InvalidDataError("upload needs a destination (--to remote:path)");
    const HostTree tree(request.hostDir);
    const fs::path& root = tree.Root();
    const std::vector<LocalFile> files = LocalFiles(root);
    CheckTree(tree, files);

    ScratchFolder scratch;
    const Rclone rclone(request, scratch.Path());
    UploadSummary summary;
    const std::string hashType = HashType(rclone.Hashes());
    summary.comparedBy = hashType.empty() ? "reading back (the destination keeps no hashes)" : hashType + " of the destination";
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    const auto remote = rclone.List(request.destination, paths, hashType);

    // Local hashes of the remote's type, for the files the destination has with the same size.
    std::vector<std::string> sameSize, readBack;
    for (const auto& f : files)
        if (const auto at = remote.find(f.path); at != remote.end() && at->second.size == f.size) {
            sameSize.push_back(f.path);
            if (at->second.hash.empty()) readBack.push_back(f.path);
        }
    std::map<std::string, RemoteFile> local;
    if (!hashType.empty() && hashType != "sha256") local = rclone.List(root.string(), sameSize, hashType);
    const auto readBackHashes = rclone.ReadBack(readBack);
    if (!readBack.empty()) say(fmt::format("read back {} object{} to compare them", readBack.size(), readBack.size() == 1 ? "" : "s"));

    auto same = [&](const LocalFile& f) {
        const auto at = remote.find(f.path);
        if (at == remote.end() || at->second.size != f.size) return false;
        if (at->second.hash.empty()) {
            const auto back = readBackHashes.find(f.path);
            return back != readBackHashes.end() && back->second == f.Sha256(root);
        }
        const std::string mine = hashType == "sha256" ? f.Sha256(root) : local.count(f.path) ? local.at(f.path).hash : "";
        return text::EqualsIgnoreCase(mine, at->second.hash);
    };

    // Packages and launchers with other bytes at the destination are only replaced while no
    // published document names them: a launcher may have fetched them already.
    std::set<std::string> published;
    std::vector<std::string> refused;
    bool namesRead = false;
    std::map<const UploadStage*, std::vector<const LocalFile*>> toCopy;
    for (const auto& f : files) {
        if (same(f)) {
            summary.skipped.push_back(f.path);
            continue;
        }
        const bool replacing = remote.count(f.path) > 0;
        if (replacing && f.stage->immutable) {
            if (!namesRead) {
                published = NamedObjects([&](const std::string& p) { return remote.count(p) ? rclone.Cat(p) : std::nullopt; },
                                         [&](const std::string& problem) {
                                             say("the destination's " + problem + ": taken as naming nothing");
                                         });
                namesRead = true;
            }
            if (published.count(f.path)) {
                refused.push_back(f.path);
                continue;
            }
        }
        toCopy[f.stage].push_back(&f);
    }
    if (!refused.empty())
        throw InvalidDataError(fmt::format(
            "{} already at {} with other bytes, and named by a document published there: published objects never "
            "change (caches keep them for a year); nothing was uploaded",
            fmt::join(refused, ", "), request.destination));

    for (const auto& stage : UploadStages()) {
        const auto& list = toCopy[&stage];
        if (list.empty()) {
            say(fmt::format("{}: nothing to upload", stage.what));
            continue;
        }
        std::uint64_t bytes = 0;
        std::vector<std::string> stagePaths;
        for (const auto* f : list) {
            bytes += f->size;
            stagePaths.push_back(f->path);
        }
        say(fmt::format("uploading {} ({} object{}, {}; {})", stage.what, list.size(), list.size() == 1 ? "" : "s", MiB(bytes),
                        stage.cacheControl));
        try {
            rclone.Copy(stage, stagePaths, say);
        } catch (const std::exception&) {
            ThrowNested<IoError>(fmt::format("upload of the {} from {} to {} failed; the stages before it are in place, "
                                             "and running the upload again completes it",
                                             stage.what, root.string(), request.destination));
        }
        for (const auto* f : list) {
            summary.uploaded.push_back({f->path, f->size, remote.count(f->path) > 0});
            summary.bytes += f->size;
        }
    }
    std::size_t replaced = 0;
    for (const auto& u : summary.uploaded) replaced += u.replaced;
    say(fmt::format("uploaded {} to {}: {} object{} ({}), {} of them in place of other bytes (documents updated, or what "
                    "an interrupted upload left), {} already there; compared by {}",
                    root.string(), request.destination, summary.uploaded.size(), summary.uploaded.size() == 1 ? "" : "s",
                    MiB(summary.bytes), replaced, summary.skipped.size(), summary.comparedBy));
    return summary;
}

}  // namespace zelvo::publish
