#pragma once
// Whether the installation's volume has room for a release, checked before what it concerns
// is written: before the first download (packages and their unpacked content, with the sizes
// known then), again as each package's answer tells its size, and before the unpacking with
// the unpacked sizes the packages' headers give. Short of room, the run fails with
// InsufficientSpaceError naming what is needed, what is free and where.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update/release_plan.h"
#include "update/update_context.h"

namespace zelvo {

class SpaceBudget {
public:
    // `toDownload[i]`: whether this run fetches `plan.packages[i]`; one with a delta comes as
    // that delta (counted at its size, nothing when `deltaToDownload[i]` says the folder holds it
    // already) unless the delta fails, when the whole package is counted as its answer comes.
    SpaceBudget(const UpdateContext& ctx, const ReleasePlan& plan, const std::vector<char>& toDownload,
                const std::vector<char>& deltaToDownload);

    // Before the first download, against the free space now.
    void CheckBeforeDownloads();
    // Package `name`'s answer will bring `bytes` more (its Content-Length), making the file
    // `total` bytes long: counted, and checked against the free space measured before the first
    // download. On any thread.
    void ExpectDownload(const std::string& name, std::uint64_t bytes, std::uint64_t total);

private:
    struct Package {
        std::string name;
        bool download = false;
        std::optional<std::uint64_t> packed;    // what this run writes of the file (downloads)
        std::optional<std::uint64_t> unpacked;  // its content, when the manifest gives it
        // Else the content counts as large as the package file (7z content rarely unpacks to
        // less), until the headers tell before the unpacking.
        std::uint64_t estimate = 0;
    };
    void Check(std::uint64_t free) const;

    const UpdateContext& ctx_;
    const std::string version_;
    std::vector<Package> packages_;
    std::uint64_t freeBefore_ = 0;
    mutable std::mutex mutex_;
};

// Before unpacking: the release's unpacked size (the manifest's, else the package headers' or,
// for a package that comes as its delta (`viaDelta`), the delta index's; a copied package its
// file's size) against the free space now, less what the release's folder already holds (it
// is emptied first).
void CheckSpaceForUnpacking(const UpdateContext& ctx, const ReleasePlan& plan, const std::vector<char>& viaDelta = {});

}  // namespace zelvo
