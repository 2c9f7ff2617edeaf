#include "update/hooks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/text.h"
#include "common/record_text.h"
#include "config/zelvo_folders.h"
#include "platform/long_path.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

using text::PathFromUtf8;
using text::PathText;

fs::path VersionFolderOf(const ZelvoFolders& folders, const UpdateManifest& manifest) {
    return folders.VersionFolder(manifest.Version.value_or(""));
}

const std::string& Required(const std::optional<std::string>& value, const char* member, const PostInstallHook& entry) {
    if (!value)
        throw InvalidDataError(fmt::format("Post-install hook '{}' ({}) has no {}", entry.HookName.value_or(""),
                                           entry.Tool.value_or(""), member));
    return *value;
}

// Writes `text` as the whole content of `file`, which must not exist: no byte-order mark, no
// line end. The folder is not created.
void WriteNewFile(const fs::path& file, const std::string& text) {
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (out) out.close();
    if (!out)
        throw IoError(fmt::format("Cannot write file {}: {}", PathText(file), errno ? std::strerror(errno) : "unknown error"));
}

// True when `rest`, joined to the version folder, stays inside it on Windows as on POSIX:
// taken lexically with both separators, it is neither rooted nor drive-qualified, and its ".."
// steps never climb above the folder.
bool StaysInVersionFolder(std::string rest) {
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.starts_with('/')) return false;
    const bool drive = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
    if (drive) return false;
    const fs::path normal = fs::path(rest).lexically_normal();
    return normal.empty() || *normal.begin() != "..";
}

}  // namespace

fs::path ResolveHookPath(const std::string& hookPath, const fs::path& versionFolder, std::string_view hookName) {
    if (!hookPath.starts_with('@')) return PathFromUtf8(hookPath);
    std::string rest;
    for (char c : hookPath)
        if (c != '@') rest += c;
    rest.erase(0, rest.find_first_not_of('/'));
    if (!StaysInVersionFolder(rest))
        throw InvalidDataError(fmt::format("Hook '{}' path '{}' leaves the version folder {}", hookName, hookPath,
                                           PathText(versionFolder)));
    return platform::ExtendedLengthPath(versionFolder / PathFromUtf8(rest));
}

void CheckHookPaths(const PostInstallHook& entry, const fs::path& versionFolder) {
    const std::string name = entry.HookName.value_or("");
    if (entry.Target) ResolveHookPath(*entry.Target, versionFolder, name);
    if (entry.Tool == "cp" && entry.Origin) ResolveHookPath(*entry.Origin, versionFolder, name);
}

CopyHook::CopyHook(std::string name, std::string origin, std::string target, bool override)
    : name(std::move(name)), Origin(std::move(origin)), Target(std::move(target)), Override(override) {}

void CopyHook::DoActAsync(const ZelvoFolders& folders, const GlobalConfig&, const UpdateManifest& manifest) const {
    const fs::path versionFolder = VersionFolderOf(folders, manifest);
    const fs::path origin = ResolveHookPath(Origin, versionFolder, name);
    const fs::path target = ResolveHookPath(Target, versionFolder, name);
    std::error_code ec;
    // Without Override an existing target makes the copy fail; missing folders of the target
    // are not created, so the copy fails there as well.
    fs::copy_file(origin, target, Override ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    if (ec)
        throw IoError(fmt::format("Hook '{}' cannot copy {} to {}: {}", name, PathText(origin), PathText(target),
                                  ec.message()));
}

std::string CopyHook::ToString() const {
    return RecordText("CopyHook")
        .Add("Name", name)
        .Add("Origin", Origin)
        .Add("Target", Target)
        .Add("Override", Override)
        .Add("IsPostInstall", IsPostInstall())
        .Add("Tool", Tool())
        .Str();
}

bool CopyHook::operator==(const CopyHook& o) const {
    return name == o.name && Origin == o.Origin && Target == o.Target && Override == o.Override;
}

EmitHook::EmitHook(std::string name, std::string query, std::string target, bool override)
    : name(std::move(name)), Query(std::move(query)), Target(std::move(target)), Override(override) {}

void EmitHook::DoActAsync(const ZelvoFolders& folders, const GlobalConfig&, const UpdateManifest& manifest) const {
    const fs::path target = ResolveHookPath(Target, VersionFolderOf(folders, manifest), name);
    const std::string text = Query == "#version" ? manifest.Version.value_or("") : std::string();
    // Rewritten whatever Override says. Only a file (or a link) is deleted, never a folder.
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (fs::exists(status) && !fs::is_directory(status) && !fs::remove(target, ec) && ec)
        throw IoError(fmt::format("Hook '{}' cannot delete {}: {}", name, PathText(target), ec.message()));
    WriteNewFile(target, text);
}

std::string EmitHook::ToString() const {
    return RecordText("EmitHook")
        .Add("Name", name)
        .Add("Query", Query)
        .Add("Target", Target)
        .Add("Override", Override)
        .Add("IsPostInstall", IsPostInstall())
        .Add("Tool", Tool())
        .Str();
}

bool EmitHook::operator==(const EmitHook& o) const {
    return name == o.name && Query == o.Query && Target == o.Target && Override == o.Override;
}

std::unique_ptr<IHook> PostInstallHook::ToHook() const {
    const std::string name = HookName.value_or("");
    if (Tool == "cp")
        return std::make_unique<CopyHook>(name, Required(Origin, "origin", *this), Required(Target, "target", *this),
                                          Override);
    if (Tool == "emit")
        return std::make_unique<EmitHook>(name, Required(Query, "query", *this), Required(Target, "target", *this),
                                          Override);
    if (!Tool) throw NotImplementedError(fmt::format("Post-install hook '{}' names no tool", name));
    throw NotImplementedError(fmt::format("Hook tool '{}' is not implemented (hook '{}')", *Tool, name));
}

}  // namespace zelvo
