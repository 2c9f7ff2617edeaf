#pragma once
// Applying a delta file: the base release's files (in its version folder) and the delta give
// the new release's files of one package, in the new version folder.
//
// Every base file is checked (size and SHA-256) before anything made from it takes its name,
// and every output file is checked against the index after it has been written. Outputs are
// written under a temporary name (common/unpacked_file.h) and renamed into place, so a failure
// or a kill leaves no half-written file under a real name. Memory does not grow with the files:
// a base file, the delta and an output being decoded are mapped (the system's file pages, not
// the process's own memory). An unchanged file becomes a hard link to its checked base file
// (a checked copy where the volume has none), so it is not written again; a later write into
// it in place would reach the base's name too, which the old release's removal ends.
#include <filesystem>
#include <functional>

#include "common/task_runner.h"
#include "delta/delta_index.h"

namespace zelvo::delta {

struct ApplyOptions {
    // Outputs made at the same time, each a job of the runner (0: as many as it has threads).
    unsigned concurrency = 0;
    // Called before each output is begun; throws to stop (a cancelled run).
    std::function<void()> throwIfCancelled;
};

// Throws DeltaError when the delta, a base file or an output is not what the index says, and
// IoError for what the disk refuses. Outputs already placed stay; the caller decides.
void ApplyDelta(TaskRunner& runner, const std::filesystem::path& deltaFile, const std::filesystem::path& baseFolder,
                const std::filesystem::path& targetFolder, const ApplyOptions& options = {});

}  // namespace zelvo::delta
