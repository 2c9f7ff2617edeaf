#pragma once
// A release as the steps carry it out: made once from the release manifest, the bootstrap
// document, the installation layout and the run's channel, before anything is downloaded or
// written. Making it applies every rule a release must meet, in this order: the first
// endpoint, the version (a usable folder name), the package list (no empty entry, no file
// named twice), each package's file name and, for a copied package, its target inside the
// version folder, every one of these a name Windows can hold; the post-install hooks (known tools with their members, "@" paths inside
// the version folder); the client's start target. A broken rule throws the error that names
// the member, so a hostile or mistaken manifest costs no download and leaves nothing behind.
// What it holds are plain values; no step works any of them out again.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/zelvo_folders.h"
#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "platform/process.h"
#include "update/hooks.h"

namespace zelvo {

struct PackagePlan {
    std::string name;                 // PackageName: a plain file name, the key of its events
    std::filesystem::path file;       // <packages folder>/<name>
    std::string url;
    std::string hash;                 // the expected SHA-256 text; empty when the manifest has none
    // A copied package ("cp"): where the file goes, inside the version folder. None for an archive.
    std::optional<std::filesystem::path> copyTarget;
    // Bytes of the package file and of its content unpacked, where the manifest gives them;
    // the space check counts what it learns on the way for the others.
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> unpackedSize;
};

struct ReleasePlan {
    std::string version;
    std::filesystem::path versionFolder;
    std::vector<PackagePlan> packages;                 // manifest order
    std::vector<std::shared_ptr<const IHook>> hooks;   // manifest order, paths resolved
    platform::ShellStartInfo clientStart;
};

// Throws InvalidDataError (NotImplementedError for an unknown hook tool) naming what breaks a rule.
ReleasePlan PlanRelease(const ZelvoFolders& layout, const GlobalConfig& cfg, const UpdateManifest& manifest,
                        const std::string& channel);

}  // namespace zelvo
