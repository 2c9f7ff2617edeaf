#pragma once
// Post-install hooks: "cp" copies a file, "emit" writes the release's version into a file.
// A path that begins with "@" lies inside the version folder of the release.
#include <filesystem>
#include <string>
#include <string_view>

#include "config/zelvo_folders.h"
#include "documents/global_config.h"
#include "documents/update_manifest.h"

namespace zelvo {

class IHook {
public:
    virtual ~IHook() = default;
    virtual bool IsPostInstall() const = 0;
    virtual std::string Name() const = 0;
    virtual std::string Tool() const = 0;
    virtual void DoActAsync(const ZelvoFolders& folders, const GlobalConfig& cfg, const UpdateManifest& manifest) const = 0;
    virtual std::string ToString() const = 0;
};

// "@/bin/app.cfg" -> <versionFolder>/bin/app.cfg; a path without "@" is returned unchanged (the
// vendor's explicit choice of place). An "@" path must stay inside the version folder on every
// platform: '\' counts as a separator, and one that is rooted, names a drive or climbs out with
// ".." throws InvalidDataError naming the hook and the path.
std::filesystem::path ResolveHookPath(const std::string& hookPath, const std::filesystem::path& versionFolder,
                                      std::string_view hookName = {});

// Resolves the paths the entry's tool uses (Target; Origin too for "cp"), so that a manifest
// with a path that leaves the version folder is refused before its first hook runs.
void CheckHookPaths(const PostInstallHook& entry, const std::filesystem::path& versionFolder);

struct CopyHook final : IHook {
    std::string name, Origin, Target;
    bool Override = false;

    CopyHook(std::string name, std::string origin, std::string target, bool override);
    bool IsPostInstall() const override { return true; }
    std::string Name() const override { return name; }
    std::string Tool() const override { return "cp"; }
    void DoActAsync(const ZelvoFolders& folders, const GlobalConfig& cfg, const UpdateManifest& manifest) const override;
    std::string ToString() const override;
    bool operator==(const CopyHook& o) const;
};

struct EmitHook final : IHook {
    std::string name, Query, Target;
    bool Override = false;

    EmitHook(std::string name, std::string query, std::string target, bool override);
    bool IsPostInstall() const override { return true; }
    std::string Name() const override { return name; }
    std::string Tool() const override { return "emit"; }
    void DoActAsync(const ZelvoFolders& folders, const GlobalConfig& cfg, const UpdateManifest& manifest) const override;
    std::string ToString() const override;
    bool operator==(const EmitHook& o) const;
};

}  // namespace zelvo
