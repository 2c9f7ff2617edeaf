#include "update/client_start.h"

#include <fmt/format.h>

#include <string_view>

#include "common/errors.h"
#include "config/install_layout.h"

namespace zelvo {
namespace {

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
        if (!arg)
            throw InvalidDataError(
                fmt::format("cannot start the chat client: execTarget{}.args[{}] is null", name, i));
        info.arguments.push_back(*arg);
    }
    // An absolute bin replaces the root; ".." and "." steps are resolved.
    info.file = InstallLayout::File(rootFolder, *target->bin);
    info.workingDirectory = rootFolder;
    return info;
}

}  // namespace zelvo
