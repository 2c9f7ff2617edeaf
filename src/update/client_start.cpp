/*
 * Builds the client's start from a manifest and decides whether an installed release can be
 * started as it is. Both deciding functions go through CreateProcStartInfo and then check that the
 * resulting file exists. They differ in the manifest they use and in what an incomplete start
 * target does: CurrentClientStart lets the exception out, IntactClientStart answers with nothing.
 */
#include "update/client_start.h"

#include <fmt/format.h>

#include <string_view>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "config/zelvo_folders.h"

namespace zelvo {
namespace {

// `what` is the path below execTarget, such as ".windows.bin"; empty means the whole member is
// absent.
[[noreturn]] void Missing(const std::string& what) {
    throw InvalidDataError(fmt::format("cannot start the chat client: execTarget{} is absent", what));
}

}  // namespace

platform::ShellStartInfo CreateProcStartInfo(const UpdateManifest& manifest, const std::filesystem::path& rootFolder) {
    const auto& ExecOs = manifest.ExecOs;
    if (!ExecOs) Missing("");
    // The Windows build starts ExecOs.windows; the POSIX build stands in with ExecOs.linux.
    const bool windows = std::string_view(platform::kStartTargetOs) == "windows";
    const std::optional<ExecTarget>& target = windows ? ExecOs->windows : ExecOs->linux;
    const std::string name = fmt::format(".{}", platform::kStartTargetOs);
    if (!target) Missing(name);
    if (!target->bin) Missing(name + ".bin");
    // No argument list is an error, not an empty one.
    if (!target->args) Missing(name + ".args");

    platform::ShellStartInfo info;
    for (std::size_t i = 0; i < target->args->size(); ++i) {
        const auto& arg = (*target->args)[i];
        // The loop index goes into the message, so positions count from 0: a null second argument
        // is reported as args[1].
        if (!arg)
            throw InvalidDataError(
                fmt::format("cannot start the chat client: execTarget{}.args[{}] is null", name, i));
        info.arguments.push_back(*arg);
    }
    // An absolute bin replaces the root; ".." and "." steps are resolved.
    info.file = ZelvoFolders::File(rootFolder, *target->bin);
    info.workingDirectory = rootFolder;
    return info;
}

std::optional<platform::ShellStartInfo> CurrentClientStart(const std::optional<UpdateManifest>& installed,
                                                           const UpdateManifest& manifest,
                                                           const std::filesystem::path& rootFolder) {
    if (!installed) {
        Log().info("Manifest is not found, update is required");
        return std::nullopt;
    }
    if (!installed->Version) return std::nullopt;
    // A manifest without a version compares as "", so it matches only a record whose version is
    // empty too.
    if (!text::EqualsIgnoreCase(*installed->Version, manifest.Version.value_or(""))) return std::nullopt;
    // Built from the channel's manifest, not the record, so its target and arguments apply even
    // when the record's differ under the same version.
    platform::ShellStartInfo start = CreateProcStartInfo(manifest, rootFolder);
    std::error_code ec;
    // With the error_code overload, a path that cannot be queried counts as missing instead of
    // throwing.
    if (!std::filesystem::is_regular_file(start.file, ec)) {
        Log().info("The start target {path} of the installed release {version} is missing, update is required",
                   fmt::arg("path", text::PathText(start.file)), fmt::arg("version", *installed->Version));
        return std::nullopt;
    }
    return start;
}

std::optional<platform::ShellStartInfo> IntactClientStart(const std::optional<UpdateManifest>& installed,
                                                          const std::filesystem::path& rootFolder) {
    // Checked before the start is built, since a record without a version is not intact even if
    // its target exists.
    if (!installed || !installed->Version) return std::nullopt;
    try {
        platform::ShellStartInfo start = CreateProcStartInfo(*installed, rootFolder);
        std::error_code ec;
        if (std::filesystem::is_regular_file(start.file, ec)) return start;
    } catch (const std::exception&) {
        // A start target the record cannot name is no intact installation.
    }
    return std::nullopt;
}

}  // namespace zelvo
