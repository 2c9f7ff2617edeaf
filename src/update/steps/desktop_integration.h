#pragma once
// Desktop integration: the per-user uninstall entry, the Start-menu and desktop shortcuts to
// the launcher copy, and the record that both are complete for a release.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/known_folders.h"
#include "update/status/update_status_handler.h"
#include "update/update_context.h"

namespace zelvo {

// The shortcut step as the window shows it: its row, a 4-second pause, the shortcuts.
// A shortcut that cannot be made is logged and the step goes on; the result says whether
// both were made, so that an incomplete integration is not recorded as complete.
bool EnsureShortLinkToApp(const UpdateContext& ctx, const UpdateStatusHandler& updateStatus);
// The Start menu and desktop shortcuts to the launcher copy, without events or pause.
bool CreateShortcuts(const UpdateContext& ctx);
void RegisterApplicationInWindows(const UpdateContext& ctx);
// False (logged) when the shortcut could not be written; failing to delete an old one throws.
bool CreateWindowsShortcut(const UpdateContext& ctx, const std::filesystem::path& targetExe,
                           platform::SpecialFolder folder);
std::filesystem::path GetShortcutPath(platform::SpecialFolder folder);
std::int64_t GetDirectorySize(const std::filesystem::path& folderPath);

// A durable record, written after the shortcuts and only when every part was made, that the
// desktop integration (launcher copy, uninstall entry, shortcuts) of `version` is complete: a run cut short before it is finished
// by the next start (see UpdateFlow::CompleteDesktopIntegration).
void RecordDesktopIntegration(const UpdateContext& ctx, const std::string& version);
bool IsDesktopIntegrationRecorded(const UpdateContext& ctx, const std::string& version);

}  // namespace zelvo
