#pragma once
// Post-install hooks: "cp" copies a file, "emit" writes the release's version into a file.
// A path that begins with "@" lies inside the version folder of the release. A hook is made
// with its paths resolved (see ToHook), so running it works nothing out again.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "documents/update_manifest.h"

namespace zelvo {

class IHook {
public:
    virtual ~IHook() = default;
    // Every hook runs after the installation; part of the text form.
    bool IsPostInstall() const { return true; }
    virtual std::string Name() const = 0;
    virtual std::string Tool() const = 0;
    virtual void DoActAsync() const = 0;
    virtual std::string ToString() const = 0;
};

// "@/bin/app.cfg" -> <versionFolder>/bin/app.cfg: every "@" is dropped and the leading "/"
// characters after it; a path without "@" is returned unchanged (the vendor's explicit choice
// of place). An "@" path must stay inside the version folder on every platform (the rule of
// common/contained_path.h): one that is rooted, names a drive or climbs out with ".." throws
// InvalidDataError naming the hook and the path.
std::filesystem::path ResolveHookPath(const std::string& hookPath, const std::filesystem::path& versionFolder,
                                      std::string_view hookName = {});

// CopyHook for "cp", EmitHook for "emit", with their paths resolved against `versionFolder`.
// NotImplementedError for another tool; InvalidDataError naming the hook when a member its
// tool needs is absent or a path leaves the version folder.
std::unique_ptr<IHook> ToHook(const PostInstallHook& entry, const std::filesystem::path& versionFolder,
                              const std::string& version);

// The record members are the manifest's; equality and the text form are theirs alone.
struct CopyHook final : IHook {
    std::string name, Origin, Target;
    bool Override = false;

    CopyHook(std::string name, std::string origin, std::string target, bool override,
             const std::filesystem::path& versionFolder);
    std::string Name() const override { return name; }
    std::string Tool() const override { return "cp"; }
    // Without Override an existing target fails the copy; missing folders are not created.
    void DoActAsync() const override;
    std::string ToString() const override;
    bool operator==(const CopyHook& o) const;

private:
    std::filesystem::path targetPath_, originPath_;
};

struct EmitHook final : IHook {
    std::string name, Query, Target;
    bool Override = false;

    EmitHook(std::string name, std::string query, std::string target, bool override,
             const std::filesystem::path& versionFolder, const std::string& version);
    std::string Name() const override { return name; }
    std::string Tool() const override { return "emit"; }
    // Writes the version for the query "#version", nothing for any other, over any file there.
    void DoActAsync() const override;
    std::string ToString() const override;
    bool operator==(const EmitHook& o) const;

private:
    std::filesystem::path targetPath_;
    std::string content_;
};

}  // namespace zelvo
