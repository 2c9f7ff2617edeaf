#pragma once
// Unpacking 7z packages into a folder. Several packages go in side by side, with a result that
// does not depend on timing: every package's entry list is read first, and where several
// packages (or entries) write the same path only the last in the given order is written.
// Each archive becomes jobs for one bounded pool: one per LZMA2 block of a folder coded with
// LZMA2 (its filters, if any, follow the blocks in order), and one for a whole archive that
// needs libarchive. Jobs start in the given order and take their dictionary's share of a
// memory budget before they run.
//
// Only plain files are written: link and device entries are skipped with a warning, folders
// come into being through their files. Each file is written under a temporary name and
// renamed once it has been unpacked completely and checked, so a failing entry leaves no file
// behind and an existing file is replaced as a whole. An entry that is rooted, names a drive
// or climbs out of the folder fails the package before anything of it is written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/task_runner.h"

namespace zelvo::archive {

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

// Throws the failure of the earliest package in the given order that failed.
// The jobs run on `runner`, at most `concurrency` at a time.
void UnpackPackages(TaskRunner& runner, const std::vector<PackageWork>& packages, const std::filesystem::path& dir,
                    const UnpackEvent& onUnpack, unsigned concurrency);

// One archive into `dir`, on a runner of its own with DefaultUnpackConcurrency threads.
// Blocks until done.
void ExtractArchive(const std::filesystem::path& archiveFile, const std::filesystem::path& dir);

}  // namespace zelvo::archive
