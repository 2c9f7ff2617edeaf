/*
 * Decides by hash whether a staged launcher still has to go into place, and if so moves it there
 * with renames. SwapInStagedLauncher takes the published hash from the bootstrap document, holds
 * both files against it and calls Swap; an exception on the way is logged and becomes Failed.
 * Nothing is remembered between calls: the files on disk decide, so a later start can try again.
 */
#include "update/launcher_swap.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/file_operations.h"
#include "platform/process.h"
#include "update/zelvo_hashing.h"

namespace zelvo {
namespace fs = std::filesystem;
using text::PathText;

namespace {

// A path that is missing or no regular file counts as a mismatch and is never hashed.
bool HasHash(const fs::path& file, const std::string& hash) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ZelvoHashing::ComputeSha256Async(file) == hash;
}

void Rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    platform::RenameFile(from, to, ec);
    if (ec) throw IoError("cannot rename " + PathText(from) + " to " + PathText(to) + ": " + ec.message());
}

void Swap(const fs::path& installed, const fs::path& staged) {
    // Process id 4120 gives a name ending in ".4120.old"; CleanLeftovers reads the id back from it
    // to see whether that process still runs.
    const fs::path aside = fs::path(installed).concat("." + std::to_string(platform::CurrentProcessId()) + ".old");
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link is moved aside too.
    const bool hadInstalled = fs::exists(fs::symlink_status(installed, ec));
    if (hadInstalled) Rename(installed, aside);
    try {
        Rename(staged, installed);
    } catch (...) {
        // The old launcher goes back, so the shortcuts never point at nothing.
        if (hadInstalled) platform::RenameFile(aside, installed, ec);
        // The caller gets the error of the failed rename; one from moving the old launcher back
        // stays in ec.
        throw;
    }
}

}  // namespace

const std::string& LatestLauncherHash(const GlobalConfig& cfg) {
    if (!cfg.Self) throw InvalidDataError("the bootstrap document has no Self");
    if (!cfg.Self->LatestHash) throw InvalidDataError("the bootstrap document has no Self.LatestHash");
    return *cfg.Self->LatestHash;
}

std::string PublishedLauncherHash(const GlobalConfig& cfg) {
    return text::ReplaceAll(LatestLauncherHash(cfg), "sha256:", "");
}

StagedLauncherSwap SwapInStagedLauncher(const ZelvoFolders& folders, const GlobalConfig& cfg) {
    const fs::path staged = folders.LauncherEndFileNew();
    const fs::path installed = folders.LauncherEndFile();
    try {
        std::error_code ec;
        // Tested before PublishedLauncherHash, which throws without these members: a document that
        // gives no hash means None, not Failed.
        if (!fs::exists(staged, ec) || !cfg.Self || !cfg.Self->LatestHash) return StagedLauncherSwap::None;
        const std::string published = PublishedLauncherHash(cfg);
        // A staged file of an older publication is not swapped in: the next launcher update
        // replaces it.
        if (!HasHash(staged, published) || HasHash(installed, published)) return StagedLauncherSwap::None;
        Log().info("the replacement script did not swap the launcher, swapping it now: {staged} -> {installed}",
                   fmt::arg("staged", PathText(staged)), fmt::arg("installed", PathText(installed)));
        Swap(installed, staged);
        Log().info("launcher swapped without the script: {installed}", fmt::arg("installed", PathText(installed)));
        return StagedLauncherSwap::Swapped;
    } catch (...) {
        LogFailure("cannot swap the staged launcher " + PathText(staged) +
                       " into place; the launcher update waits for a later start",
                   std::current_exception());
        return StagedLauncherSwap::Failed;
    }
}

}  // namespace zelvo
