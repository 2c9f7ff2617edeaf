#pragma once
// The deltas of a release: for each package whose bytes changed, one delta file (delta/) per
// base release the host holds, so that an installation of that release downloads the changes
// instead of the package. The bases are each channel's current release and the newest others
// on the host; a delta is kept only where it is smaller than half of its package. Deltas live
// under the new version's packages folder ("packages/<version>/deltas/<base sha256>/<package>"),
// so they are placed, uploaded and pruned with its packages.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delta/delta_make.h"
#include "documents/update_manifest.h"
#include "host_transaction.h"
#include "host_tree.h"

namespace zelvo::publish {

struct DeltaRules {
    bool enabled = true;
    unsigned fromOthers = 3;  // releases beside the channels' current ones
    int level = 19;
};

// A package as the files it installs into a version folder: an archive unpacked into a scratch
// folder (removed with the object), a copied package as its one file at its target.
class InstalledFiles {
public:
    InstalledFiles(const std::filesystem::path& packageFile, const UpdatePackage& pkg);
    ~InstalledFiles();
    InstalledFiles(const InstalledFiles&) = delete;
    InstalledFiles& operator=(const InstalledFiles&) = delete;
    const std::filesystem::path& Root() const { return scratch_; }
    const std::vector<delta::SourceFile>& Files() const { return files_; }

private:
    std::filesystem::path scratch_;
    std::vector<delta::SourceFile> files_;
};

// A release on the host that deltas may start from, with its packages as a manifest names them
// (a release no manifest names any more: its package files, with their hashes).
struct BaseRelease {
    std::string version;
    RecordList<UpdatePackage> packages;
    bool fromManifest = false;  // else the package files alone, without their kinds and targets
};

// Each channel's current release (and the previous one its rollout names), then the
// `fromOthers` newest other versions with packages on the host; never `newVersion`.
std::vector<BaseRelease> DeltaBases(const HostTree& tree, const std::string& newVersion, unsigned fromOthers);

// Makes the deltas of `packages` (their files in `staging`, the new version's packages folder
// before it is placed) into `staging`/deltas/..., and records each kept one in its package's
// "deltas". Says what it made and what it dropped.
void MakeReleaseDeltas(const HostTree& tree, const std::string& newVersion, const std::filesystem::path& staging,
                       RecordList<UpdatePackage>& packages, const DeltaRules& rules, const Say& say);

// Applies `deltaFile` to the files of `basePackage` and compares the result with the files of
// `newPackage`; the reason they differ, or nothing when they are the same.
std::optional<std::string> CheckDeltaResult(const std::filesystem::path& basePackage, const UpdatePackage& base,
                                            const std::filesystem::path& deltaFile, const std::filesystem::path& newPackage,
                                            const UpdatePackage& target);

}  // namespace zelvo::publish
