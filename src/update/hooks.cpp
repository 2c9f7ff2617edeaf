/*
 * Turns the post-install entries of a release manifest into runnable hook objects and carries them
 * out. ToHook picks the class by tool name and checks the members that tool needs; the
 * constructors then resolve the paths, so a bad entry fails before its hook has touched a file.
 * DoActAsync works only with the resolved paths, while ToString and equality use the manifest's
 * own text. Failures surface as exceptions that name the hook or the file.
 */
#include "update/hooks.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/contained_path.h"
#include "common/errors.h"
#include "common/record_text.h"
#include "common/system_error.h"
#include "common/text.h"
#include "platform/file_operations.h"
#include "platform/long_path.h"

namespace zelvo {
namespace fs = std::filesystem;

namespace {

using text::PathFromUtf8;
using text::PathText;

// Returns a reference into `entry`, so the result is valid only as long as the entry is; the hook
// constructors take their strings by value and keep copies.
const std::string& Required(const std::optional<std::string>& value, const char* member, const PostInstallHook& entry) {
    if (!value)
        throw InvalidDataError(fmt::format("Post-install hook '{}' ({}) has no {}", entry.HookName.value_or(""),
                                           entry.Tool.value_or(""), member));
    return *value;
}

// Writes `text` as the whole content of `file`, which must not exist: no byte-order mark, no
// line end. The folder is not created.
void WriteNewFile(const fs::path& file, const std::string& text) {
    // Cleared so that the message below cannot report a code left over from some earlier call.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so a full disk may show up only here; the stream is
    // therefore tested once more afterwards.
    if (out) out.close();
    if (!out)
        throw IoError(fmt::format("Cannot write file {}: {}", PathText(file), CrtFileErrorText(errno)));
}

}  // namespace

fs::path ResolveHookPath(const std::string& hookPath, const fs::path& versionFolder, std::string_view hookName) {
    if (!hookPath.starts_with('@')) return PathFromUtf8(hookPath);
    // The folder itself ("@") is a place; the join keeps the remainder as written.
    const VersionPlace place = ResolveVersionPlace(hookPath, VersionMarker::HookPath, /*allowFolder=*/true);
    // Checked before the general problem below, so that a path such as "@/../app.cfg" is reported
    // as leaving the version folder rather than with a less specific text.
    const Containment where = place.resolved.result;
    if (where == Containment::Rooted || where == Containment::Climbs)
        throw InvalidDataError(fmt::format("Hook '{}' path '{}' leaves the version folder {}", hookName, hookPath,
                                           PathText(versionFolder)));
    if (place.problem)
        throw InvalidDataError(fmt::format("Hook '{}' path '{}' {}", hookName, text::ShowControls(hookPath), *place.problem));
    return platform::ExtendedLengthPath(versionFolder / PathFromUtf8(place.remainder));
}

// The parameter `name` has been moved from by the time the paths are resolved, hence this->name in
// the error texts. Members are initialised in the order the class declares them: the strings must
// stay declared ahead of the paths, and a bad target is reported before a bad origin.
CopyHook::CopyHook(std::string name, std::string origin, std::string target, bool override, const fs::path& versionFolder)
    : name(std::move(name)), Origin(std::move(origin)), Target(std::move(target)), Override(override),
      targetPath_(ResolveHookPath(Target, versionFolder, this->name)),
      originPath_(ResolveHookPath(Origin, versionFolder, this->name)) {}

// The error text shows the resolved paths, not the manifest's, so it names the places that were
// really used.
void CopyHook::DoActAsync() const {
    std::error_code ec;
    platform::CopyFileTo(originPath_, targetPath_, Override, ec);
    if (ec)
        throw IoError(fmt::format("Hook '{}' cannot copy {} to {}: {}", name, PathText(originPath_), PathText(targetPath_),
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

// content_ is settled here from the member Query, as the parameter has been moved from; Query must
// therefore stay declared before content_. For the query "#version" and version "1.4.0" the file
// will hold exactly those five characters.
EmitHook::EmitHook(std::string name, std::string query, std::string target, bool override, const fs::path& versionFolder,
                   const std::string& version)
    : name(std::move(name)), Query(std::move(query)), Target(std::move(target)), Override(override),
      targetPath_(ResolveHookPath(Target, versionFolder, this->name)),
      content_(Query == "#version" ? version : std::string()) {}

void EmitHook::DoActAsync() const {
    // Rewritten whatever Override says. Only a file (or a link) is deleted, never a folder.
    std::error_code ec;
    // Looks at a link itself, not at what it points to: the link is removed and a new file takes
    // its place, so the file it led to is not overwritten.
    const auto status = fs::symlink_status(targetPath_, ec);
    if (fs::exists(status) && !fs::is_directory(status) && !platform::RemoveFile(targetPath_, ec) && ec)
        throw IoError(fmt::format("Hook '{}' cannot delete {}: {}", name, PathText(targetPath_), ec.message()));
    // A folder at the target is still there now, so opening the file fails and the hook ends in an
    // IoError.
    WriteNewFile(targetPath_, content_);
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

// The version is not compared: two hooks with equal manifest members are equal even when they
// would write different versions.
bool EmitHook::operator==(const EmitHook& o) const {
    return name == o.name && Query == o.Query && Target == o.Target && Override == o.Override;
}

std::unique_ptr<IHook> ToHook(const PostInstallHook& entry, const fs::path& versionFolder, const std::string& version) {
    const std::string name = entry.HookName.value_or("");
    // An absent Tool compares unequal to any string, so such an entry passes both tests and
    // reaches the "names no tool" error below.
    if (entry.Tool == "cp")
        return std::make_unique<CopyHook>(name, Required(entry.Origin, "origin", entry),
                                          Required(entry.Target, "target", entry), entry.Override, versionFolder);
    if (entry.Tool == "emit")
        return std::make_unique<EmitHook>(name, Required(entry.Query, "query", entry),
                                          Required(entry.Target, "target", entry), entry.Override, versionFolder, version);
    if (!entry.Tool) throw NotImplementedError(fmt::format("Post-install hook '{}' names no tool", name));
    throw NotImplementedError(fmt::format("Hook tool '{}' is not implemented (hook '{}')", *entry.Tool, name));
}

}  // namespace zelvo
