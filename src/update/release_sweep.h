#pragma once
// What the installation keeps of releases once a start is done: the version folder and the
// package files of the installed release and of a release a run was installing, nothing else.
// Folders of releases no record names (a vendor's rollback, an old version a held or read-only
// file kept, the partial folder of a failed run) and packages no kept release names go.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "documents/update_manifest.h"
#include "update/installed_record.h"
#include "update/release_plan.h"
#include "update/update_context.h"

namespace zelvo {

struct KeptReleases {
    // False when what is installed is not known (an unreadable record): nothing is swept then.
    bool known = false;
    std::vector<std::string> versions;  // version folder names
    std::vector<std::string> packages;  // file names in the packages folder

    // The installed release as `record` names it (nothing installed: nothing kept; unreadable:
    // not known).
    static KeptReleases Installed(const InstalledRecord& record);
    // Keeps the folder of `plan`'s release too.
    void AddFolder(const ReleasePlan& plan);
    // Keeps `plan`'s packages too (with their partial downloads).
    void AddPackages(const ReleasePlan& plan);
};

// Removes `folder`, its read-only items included, its files side by side. A file another
// process holds leaves the folder for a later start: false, with one log line naming it. Other
// failures throw.
bool RemoveVersionFolder(TaskRunner& runner, const std::filesystem::path& folder);

// Removes in the root folder every version folder `kept` does not name, and in the packages
// folder every file that is not a kept package or its partial download. Holds no lock of its
// own: the caller holds the installation lock and no run writes meanwhile. Never throws; what
// cannot go is logged and left for the next start.
void SweepReleases(const UpdateContext& ctx, const KeptReleases& kept);

}  // namespace zelvo
