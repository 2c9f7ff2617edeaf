#pragma once
// Copies a published host tree to an object store or CDN origin with rclone, in the order
// that keeps every launcher consistent while the copy runs: first the objects that never
// change once published (packages, content-addressed launchers and signatures), then the
// channel manifests that name them, then the bootstrap document that names the launcher.
// Nothing is deleted at the destination: launchers that fetched an older document still find
// what it names.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::publish {

// One rclone copy: the files it takes and the Cache-Control header they are stored with.
struct UploadStage {
    std::string what;
    std::vector<std::string> includes;  // rclone filter patterns, rooted at the host tree
    std::string cacheControl;
    bool immutable = false;             // an existing object with other content is an error
};

// The stages in upload order, with the cache lifetimes the README recommends.
const std::vector<UploadStage>& UploadStages();

struct UploadRequest {
    std::filesystem::path hostDir;
    std::string destination;        // an rclone destination, "remote:path" or ":local:/folder"
    std::string rclone = "rclone";  // the program, looked up in PATH
};

// Refuses a tree whose documents name a package or launcher it does not hold (uploading it
// would publish a broken release), then runs the stages.
void Upload(const UploadRequest& request, const std::function<void(const std::string&)>& say);

}  // namespace zelvo::publish
