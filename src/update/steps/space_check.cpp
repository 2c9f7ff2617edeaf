/*
 * Adds up the bytes a release will put on the volume and throws InsufficientSpaceError when they
 * exceed the free space. SpaceBudget starts from the plan's sizes, and answers arriving during the
 * downloads refine them. CheckBeforeDownloads has to run before ExpectDownload, because it takes
 * the free-space figure that both compare with, which is 0 until then. CheckSpaceForUnpacking
 * shares none of that state: it measures again and counts unpacked content only.
 */
#include "update/steps/space_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "archive/seven_zip_index.h"
#include "delta/delta_index.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/file_tree.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

std::string MiB(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

// A shortfall, rounded up: never "0.0 MiB" for a missing byte.
std::string MiBUp(std::uint64_t bytes) {
    constexpr std::uint64_t tenth = (1 << 20) / 10;
    // One missing byte becomes one step of 104857 bytes. The added 1 makes up for the fraction
    // lost in the integer division, giving 104858 bytes, printed as "0.1 MiB".
    return MiB((bytes + tenth - 1) / tenth * tenth + 1);
}

// Callers must have found packages + unpacked greater than free; otherwise the unsigned
// subtraction for the shortfall would wrap.
[[noreturn]] void Refuse(const UpdateContext& ctx, const std::string& version, std::uint64_t packages,
                         std::uint64_t unpacked, std::uint64_t free, bool atLeast) {
    const std::string parts =
        packages > 0 ? fmt::format(" ({} of packages to download, {} unpacked)", MiB(packages), MiB(unpacked)) : " unpacked";
    throw InsufficientSpaceError(fmt::format(
        "Not enough free space in {} to install {}: it needs {}{}{}, but {} are free. Free {} or more and start again",
        text::PathText(ctx.folders.RootFolder()), version, atLeast ? "at least " : "", MiB(packages + unpacked), parts,
        MiB(free), MiBUp(packages + unpacked - free)));
}

std::uint64_t FileSize(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    // A missing or unreadable file counts as 0 instead of failing the estimate.
    return ec ? 0 : size;
}

}  // namespace

SpaceBudget::SpaceBudget(const UpdateContext& ctx, const ReleasePlan& plan, const std::vector<char>& toDownload,
                         const std::vector<char>& deltaToDownload)
    : ctx_(ctx), version_(plan.version) {
    for (std::size_t i = 0; i < plan.packages.size(); ++i) {
        const PackagePlan& pkg = plan.packages[i];
        Package& counted = packages_.emplace_back();
        counted.name = pkg.name;
        counted.download = toDownload[i];
        // Zero means nothing to fetch, while an empty value means the size is unknown. A package
        // of 80 MiB with a 5 MiB delta counts 5 MiB, or 0 when the delta is already in the folder.
        counted.packed = !counted.download ? std::optional<std::uint64_t>(0)
                         : !pkg.delta      ? pkg.size
                         : deltaToDownload[i] ? pkg.delta->transfer.size
                                              : std::optional<std::uint64_t>(0);
        counted.unpacked = pkg.unpackedSize;
        counted.estimate = counted.download ? pkg.size.value_or(0) : FileSize(pkg.file);
    }
}

void SpaceBudget::Check(std::uint64_t free) const {
    std::uint64_t packages = 0, unpacked = 0;
    bool atLeast = false;
    for (const Package& pkg : packages_) {
        packages += pkg.packed.value_or(0);
        unpacked += pkg.unpacked.value_or(pkg.estimate);
        // An unknown size enters the sum as 0 or as an estimate, so a single one turns the message
        // into "at least".
        atLeast = atLeast || !pkg.unpacked || !pkg.packed;
    }
    if (packages + unpacked > free) Refuse(ctx_, version_, packages, unpacked, free, atLeast);
}

void SpaceBudget::CheckBeforeDownloads() {
    std::lock_guard lock(mutex_);
    freeBefore_ = ctx_.FreeSpace(ctx_.folders.RootFolder());
    Check(freeBefore_);
}

void SpaceBudget::ExpectDownload(const std::string& name, std::uint64_t bytes, std::uint64_t total) {
    // Check reads all the packages, so the lock covers both the update and the sum when answers
    // arrive on several threads.
    std::lock_guard lock(mutex_);
    for (Package& pkg : packages_) {
        if (pkg.name != name) continue;
        pkg.packed = bytes;  // bytes kept from an earlier attempt are on the disk already
        // A delta's file says little of the content it makes: the package's own size stays.
        pkg.estimate = std::max(pkg.estimate, total);
    }
    // Compared with the figure from before the downloads: the sum still includes what has been
    // written since, and a new measurement would count those bytes twice.
    Check(freeBefore_);
}

void CheckSpaceForUnpacking(const UpdateContext& ctx, const ReleasePlan& plan, const std::vector<char>& viaDelta) {
    std::uint64_t unpacked = 0;
    for (std::size_t i = 0; i < plan.packages.size(); ++i) {
        const PackagePlan& pkg = plan.packages[i];
        // The manifest's size wins because it needs no file to be read. A delta or archive whose
        // index cannot be read adds nothing, leaving the sum too low rather than stopping the run
        // here.
        if (pkg.unpackedSize) {
            unpacked += *pkg.unpackedSize;
        } else if (i < viaDelta.size() && viaDelta[i]) {
            try {
                for (const auto& out : delta::ReadDeltaIndex(pkg.delta->transfer.file).outputs) unpacked += out.size;
            } catch (const delta::DeltaError&) {
                // The delta's application names what is wrong with it, and falls back.
            }
        } else if (pkg.copyTarget) {
            unpacked += FileSize(pkg.file);
        } else {
            try {
                unpacked += archive::ReadSevenZipIndex(pkg.file).UnpackedBytes();
            } catch (const ArchiveError&) {
                // The unpacking names what is wrong with the package.
            }
        }
    }
    std::uint64_t held = 0;
    platform::ForEachFileInTree(plan.versionFolder, [&](const platform::TreeFile& file) { held += file.size; });
    // With 500 MiB to unpack and 300 MiB in the folder, 200 MiB are needed. A folder holding more
    // than the new content gives 0 instead of an unsigned wrap.
    const std::uint64_t needed = unpacked > held ? unpacked - held : 0;
    const std::uint64_t free = ctx.FreeSpace(ctx.folders.RootFolder());
    Log().info("{version} needs {needed} unpacked, {free} are free", fmt::arg("version", plan.version),
               fmt::arg("needed", MiB(needed)), fmt::arg("free", MiB(free)));
    if (needed > free) Refuse(ctx, plan.version, 0, needed, free, false);
}

}  // namespace zelvo
