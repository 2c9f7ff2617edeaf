#pragma once
// Copies a published host tree to an object store or CDN origin with rclone, in the order
// that keeps every launcher consistent while the copy runs: first the objects that never
// change once published (packages, content-addressed launchers), then the signatures, the
// channel manifests that name them, the download link and the bootstrap document. Nothing is
// deleted at the destination: launchers that fetched an older document still find what it
// names.
//
// An upload that was interrupted completes when run again. Each object is compared with the
// one at the destination, by the remote's hashes or, where it has none, by reading the
// object back: one with the same bytes is skipped, one with other bytes is replaced (what an
// interrupted upload leaves) unless it is a package or launcher that a document published at
// the destination names, which is refused by name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::publish {

// One rclone copy: the files it takes and the Cache-Control header they are stored with.
struct UploadStage {
    std::string what;
    std::function<bool(const std::string& path)> takes;  // a path of the tree, "packages/1.0/core.7z"
    std::string cacheControl;
    bool immutable = false;  // once a document names it, it never changes
};

// The stages in upload order, with the cache lifetimes the README recommends.
const std::vector<UploadStage>& UploadStages();

struct UploadRequest {
    std::filesystem::path hostDir;
    std::string destination;        // an rclone destination, "remote:path" or ":local:/folder"
    std::string rclone = "rclone";  // the program, looked up in PATH
};

struct UploadedObject {
    std::string path;
    std::uint64_t size = 0;
    bool replaced = false;  // other bytes were at the destination (an interrupted upload)
};

struct UploadSummary {
    std::vector<UploadedObject> uploaded;
    std::vector<std::string> skipped;  // already at the destination with the same bytes
    std::string comparedBy;            // "sha256 of the remote", "reading back", ...
    std::uint64_t bytes = 0;
};

// Refuses a tree whose documents name a package or launcher it does not hold or whose bytes
// differ from the hash they record (uploading it would publish a broken release), then runs the
// stages; rclone's statistics come through `say` while it copies.
UploadSummary Upload(const UploadRequest& request, const std::function<void(const std::string&)>& say);

}  // namespace zelvo::publish
