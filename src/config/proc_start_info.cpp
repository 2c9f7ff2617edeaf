// How the installed chat client is started: the start target of this platform from the
// release manifest, resolved against the installation's root folder.
#include <fmt/format.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"

namespace zelvo {
namespace {

// The Windows build starts ExecOs.windows; the POSIX build stands in with ExecOs.linux.
#ifdef _WIN32
constexpr auto kStartTarget = &ExecOs::windows;
constexpr const char* kStartTargetName = "windows";
#else
constexpr auto kStartTarget = &ExecOs::linux;
constexpr const char* kStartTargetName = "linux";
#endif

[[noreturn]] void Missing(const std::string& what) {
    throw InvalidDataError(fmt::format("cannot start the chat client: execTarget{} is absent", what));
}

}  // namespace

platform::ShellStartInfo UpdateManifest::CreateProcStartInfo() const {
    if (!ExecOs) Missing("");
    const std::optional<ExecTarget>& target = (*ExecOs).*kStartTarget;
    const std::string name = fmt::format(".{}", kStartTargetName);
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
    const auto root = ZelvoFolders::RootFolder();
    // An absolute bin replaces the root; ".." and "." steps are resolved.
    info.file = ZelvoFolders::File(root, *target->bin);
    info.workingDirectory = root;
    return info;
}

}  // namespace zelvo
