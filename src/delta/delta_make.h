#pragma once
// Making a delta file (delta_index.h) from the files of a package's base release and of its new
// release: an output whose bytes some base file has (found by SHA-256, wherever it lies) is
// named, one that has a base file at the same path is a patch against it, any other goes whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/task_runner.h"

namespace zelvo::delta {

struct SourceFile {
    std::string path;            // relative, '/'-separated: where it lies in its version folder
    std::filesystem::path file;  // where it is read from
    bool executable = false;
};

struct MakeOptions {
    int level = 19;
    // Files encoded at the same time (each may hold a few hundred MiB for a large file).
    unsigned concurrency = 2;
};

struct MadeDelta {
    std::uint64_t size = 0;
    std::uint32_t same = 0, patched = 0, whole = 0;
};

// Writes the delta to `out` (through a temporary file beside it). Throws DeltaError or IoError.
MadeDelta MakeDelta(TaskRunner& runner, const std::vector<SourceFile>& base, const std::vector<SourceFile>& target,
                    const std::filesystem::path& out, const MakeOptions& options = {});

}  // namespace zelvo::delta
