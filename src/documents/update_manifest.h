#pragma once
// The release manifest of one channel; the installed-manifest file holds the same form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "documents/global_config.h"

namespace zelvo {

// A binary delta that turns the installed copy of a package (the package whose SHA-256 is
// `BaseHash`) into this release's files.
struct PackageDelta {
    std::optional<std::string> BaseHash{};  // "base": SHA-256 of the package it starts from
    std::optional<std::string> Path{};      // "path": its address below the first endpoint
    std::optional<std::int64_t> Size{};     // "size": bytes of the delta file
    std::optional<std::string> Hash{};      // "hash": SHA-256 of the delta file
    bool operator==(const PackageDelta&) const = default;
};

struct UpdatePackage {
    std::optional<std::string> PackageName{};   // "name"
    std::optional<std::string> RelativePath{};  // "relativePath"
    std::optional<std::string> Hash{};          // "hash"
    std::optional<std::string> ToolAs{};        // "tool"
    // Optional members that launchers without them ignore.
    std::optional<std::int64_t> Size{};             // "size": bytes of the package file
    std::optional<std::int64_t> UnpackedSize{};     // "unpackedSize": bytes of its files once installed
    std::optional<RecordList<PackageDelta>> Deltas{};  // "deltas"
    bool operator==(const UpdatePackage&) const = default;
};

struct PostInstallHook {
    std::optional<std::string> HookName{};  // "hook"
    std::optional<std::string> Tool{};      // "tool"
    std::optional<std::string> Query{};     // "query"
    std::optional<std::string> Origin{};    // "origin"
    std::optional<std::string> Target{};    // "target"
    bool Override = false;                // "override"
    bool operator==(const PostInstallHook&) const = default;
};

struct ExecTarget {
    std::optional<std::string> bin{};
    std::optional<RecordList<std::string>> args{};
    bool operator==(const ExecTarget&) const = default;
};

struct ExecOs {
    std::optional<ExecTarget> windows{};
    std::optional<ExecTarget> linux{};
    std::optional<ExecTarget> macos{};
    bool operator==(const ExecOs&) const = default;
};

// The channel's previous release in full, as a rollout carries it: what installations outside
// the rollout get. The members of a release manifest of the same names.
struct PreviousRelease {
    std::optional<std::string> Version{};                           // "version"
    std::optional<RecordList<UpdatePackage>> Packages{};            // "pkgs"
    std::optional<RecordList<PostInstallHook>> PostInstallHooks{};  // "postInstallHooks"
    std::optional<zelvo::ExecOs> ExecOs{};                          // "execTarget"
    bool operator==(const PreviousRelease&) const = default;
};

// A release offered to a share of the channel's installations first.
struct ReleaseRollout {
    std::optional<double> Percent{};            // "percent": 0-100, decimals allowed
    std::optional<std::string> Salt{};          // "salt": with an installation's id, picks its bucket
    std::optional<PreviousRelease> Previous{};  // "previous"
    bool operator==(const ReleaseRollout&) const = default;
};

struct UpdateManifest {
    std::optional<std::string> Version{};                         // "version"
    std::optional<RecordList<UpdatePackage>> Packages{};          // "pkgs"
    std::optional<RecordList<PostInstallHook>> PostInstallHooks{};  // "postInstallHooks"
    std::optional<zelvo::ExecOs> ExecOs{};                        // "execTarget"
    std::optional<ReleaseRollout> Rollout{};                      // "rollout", optional
    bool operator==(const UpdateManifest&) const = default;
};

// The previous release of a rollout as a release manifest of its own.
UpdateManifest AsManifest(const PreviousRelease& previous);

std::string ToString(const PackageDelta& v);
std::string ToString(const UpdatePackage& v);
std::string ToString(const PostInstallHook& v);
std::string ToString(const ExecTarget& v);
std::string ToString(const ExecOs& v);
std::string ToString(const PreviousRelease& v);
std::string ToString(const ReleaseRollout& v);
std::string ToString(const UpdateManifest& v);

}  // namespace zelvo
