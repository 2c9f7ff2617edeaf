#pragma once
// Installs the packages of a release into one folder side by side, with a result that does
// not depend on timing: every package's entry list is read first, and where several packages
// (or entries) write the same path only the last in manifest order is written. Each archive
// becomes jobs for one bounded pool: one per LZMA2 block of a folder coded with LZMA2 (its
// filters, if any, follow the blocks in order), and one for a whole archive that needs
// libarchive. Jobs start in manifest order and take their dictionary's share of a memory
// budget before they run.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/task_runner.h"

namespace zelvo {

struct PackageWork {
    std::string name;             // for the events and error texts
    std::filesystem::path file;   // the package file
    // Set for a package copied unchanged: its target path, and the copy itself.
    std::optional<std::filesystem::path> copyTarget;
    std::function<void()> copy;
};

// (package name, completed): called when a package's first job starts and when its last ends.
using UnpackEvent = std::function<void(const std::string& name, bool completed)>;

// Threads for unpacking: the machine's cores.
unsigned DefaultUnpackConcurrency();
// Working memory all unpacking jobs may hold together.
std::uint64_t UnpackMemoryBudget();

// Throws the failure of the earliest package in manifest order that failed. An entry path
// outside `dir` fails before anything is written.
// The jobs run on `runner`, at most `concurrency` at a time.
void UnpackPackages(TaskRunner& runner, const std::vector<PackageWork>& packages, const std::filesystem::path& dir,
                    const UnpackEvent& onUnpack, unsigned concurrency);

}  // namespace zelvo
