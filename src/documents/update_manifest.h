#pragma once
// The release manifest of one channel; the installed-manifest file holds the same form.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "documents/global_config.h"
#include "platform/process.h"

namespace zelvo {

class IHook;

struct UpdatePackage {
    std::optional<std::string> PackageName{};   // "name"
    std::optional<std::string> RelativePath{};  // "relativePath"
    std::optional<std::string> Hash{};          // "hash"
    std::optional<std::string> ToolAs{};        // "tool"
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

    // CopyHook for "cp", EmitHook for "emit"; NotImplementedError otherwise.
    std::unique_ptr<IHook> ToHook() const;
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

struct UpdateManifest {
    std::optional<std::string> Version{};                         // "version"
    std::optional<RecordList<UpdatePackage>> Packages{};          // "pkgs"
    std::optional<RecordList<PostInstallHook>> PostInstallHooks{};  // "postInstallHooks"
    std::optional<zelvo::ExecOs> ExecOs{};                        // "execTarget"
    bool operator==(const UpdateManifest&) const = default;

    // The chat client's start: `bin` of this platform's target joined to the root folder and
    // normalised, one argument per entry, the root folder as working folder.
    platform::ShellStartInfo CreateProcStartInfo(const std::filesystem::path& rootFolder) const;

    // GET of the channel's manifest URL; nothing when the body is the literal null. With
    // `trusted` keys its signature must verify first, bound to `channel`; its claims go to
    // `accepted` when given.
    static std::optional<UpdateManifest> FetchLatestManifestAsync(const net::HttpClient& client, const GlobalConfig& cfg,
                                                                  const std::string& channel, const TrustedKeys& trusted,
                                                                  SignatureClaims* accepted = nullptr);
};

std::string ToString(const UpdatePackage& v);
std::string ToString(const PostInstallHook& v);
std::string ToString(const ExecTarget& v);
std::string ToString(const ExecOs& v);
std::string ToString(const UpdateManifest& v);

}  // namespace zelvo
