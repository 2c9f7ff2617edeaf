#include "update/steps/desktop_integration.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "common/errors.h"
#include "common/text.h"
#include "common/log.h"
#include "config/zelvo_folders.h"
#include "platform/durable_file.h"
#include "platform/file_operations.h"
#include "platform/file_tree.h"
#include "platform/key_store.h"
#include "platform/long_path.h"
#include "platform/desktop_shell.h"
#include "update/global_version.h"

namespace zelvo {
namespace fs = std::filesystem;
using text::PathText;

namespace {

constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvoChat";
// Every value of the uninstall entry; any other value in its key is stale.
constexpr const char* kUninstallValues[] = {"DisplayName",          "DisplayVersion",  "NoModify",
                                            "NoRepair",             "Publisher",       "DisplayIcon",
                                            "QuietUninstallString", "UninstallString", "InstallLocation",
                                            "EstimatedSize"};
constexpr const char* kShortcutStep = "create-shortcut";
constexpr const char* kShortcutTitle = "Creation desktop links...";

// Makes the shortcut at `shortcut`; a failure is logged and the step goes on. It counts as made
// only when its file is there afterwards: a shell that reports success without one (a stub, a
// broken one) would otherwise leave the integration recorded as complete without a shortcut.
bool WriteShortcut(const UpdateContext& ctx, const fs::path& shortcut, const fs::path& targetExe) {
    try {
        ctx.CreateShortcut(shortcut, targetExe, targetExe.parent_path());
        std::error_code ec;
        if (!fs::exists(shortcut, ec))
            throw PlatformError(fmt::format("the shortcut {} was not made, though its maker reported success",
                                            PathText(shortcut)));
        return true;
    } catch (const std::exception& e) {
        Log().error("Failed to create shortcut: {Error}", fmt::arg("Error", std::string(e.what())));
        return false;
    }
}

}  // namespace

bool EnsureShortLinkToApp(const UpdateContext& ctx, const UpdateStatusHandler& updateStatus) {
    updateStatus.genericActions()(GenericWithNameArgs{kShortcutStep, kShortcutTitle, false});
    ctx.Pause(std::chrono::milliseconds(4000));
    const bool made = CreateShortcuts(ctx);
    updateStatus.genericActions()(GenericWithNameArgs{kShortcutStep, kShortcutTitle, true});
    return made;
}

bool CreateShortcuts(const UpdateContext& ctx) {
    const fs::path app = ctx.folders.LauncherEndFile();
    const bool startMenu = CreateWindowsShortcut(ctx, app, platform::SpecialFolder::StartMenu);
    const bool desktop = CreateWindowsShortcut(ctx, app, platform::SpecialFolder::Desktop);
    return startMenu && desktop;
}

bool CreateWindowsShortcut(const UpdateContext& ctx, const fs::path& targetExe, platform::SpecialFolder folder) {
    const fs::path shortcut = GetShortcutPath(folder);
    // An old shortcut goes first, even when the new one then fails; failing to delete it fails the step.
    std::error_code ec;
    platform::RemoveFile(shortcut, ec);
    if (ec) throw IoError("cannot remove the old shortcut " + PathText(shortcut) + ": " + ec.message());
    return WriteShortcut(ctx, shortcut, targetExe);
}

fs::path GetShortcutPath(platform::SpecialFolder folder) {
    const fs::path dir = platform::GetFolderPath(folder);
    if (dir.empty()) return platform::ShortcutFileName();
    return dir / platform::ShortcutFileName();
}

// <root>/.desktop-integration holds the version whose integration completed. Hidden, so no
// version folder can take its name.
static fs::path IntegrationRecord(const ZelvoFolders& folders) { return folders.RootFolder() / ".desktop-integration"; }

void RecordDesktopIntegration(const UpdateContext& ctx, const std::string& version) {
    platform::WriteFileReplacing(IntegrationRecord(ctx.folders), version);
}

bool IsDesktopIntegrationRecorded(const UpdateContext& ctx, const std::string& version) {
    std::ifstream in(IntegrationRecord(ctx.folders), std::ios::binary);
    std::string recorded;
    std::getline(in, recorded, '\0');
    return in.eof() && !version.empty() && recorded == version;
}

std::int64_t GetDirectorySize(const fs::path& folderPath) {
    // Symbolic links are neither followed nor counted; an unreadable subfolder fails the count.
    std::int64_t total = 0;
    platform::ForEachFileInTree(folderPath,
                                [&](const platform::TreeFile& file) { total += static_cast<std::int64_t>(file.size); });
    return total;
}

void RegisterApplicationInWindows(const UpdateContext& ctx) {
    const fs::path entryApp = ctx.folders.EntryApp();

    // Rewritten in place, never deleted first: an interruption leaves the previous entry or a mix
    // of old and fresh values, never no entry at all. Values no longer written go at the end.
    auto key = platform::RegistryKey::CreateKey(kUninstallKey);  // closed by its destructor on failure
    key.SetString("DisplayName", "Zelvo Chat");
    key.SetString("DisplayVersion", GlobalVersion::InformationalVersion());
    key.SetDword("NoModify", 1);
    key.SetDword("NoRepair", 1);
    key.SetString("Publisher", "Zelvo Inc LLC");
    key.SetString("DisplayIcon", PathText(platform::PlainPath(entryApp)) + ",0");

    const fs::path installLocation = entryApp.parent_path();
    const std::string uninstall = platform::UninstallCommandLine(GetShortcutPath(platform::SpecialFolder::StartMenu),
                                                                 GetShortcutPath(platform::SpecialFolder::Desktop),
                                                                 installLocation, kUninstallKey);
    std::int64_t size = 0;
    ctx.Runner().RunAllOrThrowFirst({[&] { size = GetDirectorySize(installLocation); }});

    key.SetString("QuietUninstallString", uninstall);
    key.SetString("UninstallString", uninstall);
    key.SetString("InstallLocation", PathText(platform::PlainPath(installLocation)));
    const std::int64_t kibibytes = size / 1024;
    if (kibibytes > std::numeric_limits<std::uint32_t>::max())
        throw InvalidDataError("installation size of " + std::to_string(kibibytes) +
                               " KiB does not fit the EstimatedSize value");
    key.SetDword("EstimatedSize", static_cast<std::uint32_t>(kibibytes));
    for (const auto& [name, value] : key.Values()) {
        const auto written = [&name](const char* own) { return text::EqualsIgnoreCase(name, own); };
        if (std::none_of(std::begin(kUninstallValues), std::end(kUninstallValues), written)) key.DeleteValue(name);
    }
    key.Close();
}

}  // namespace zelvo
