/*
 * Replaces a file's content by way of a temporary sibling. The order carries the guarantee:
 * restrict access, write, flush, close, rename, then flush the folder. Failures before the rename
 * completes remove the temporary file and leave the target untouched.
 */
#include "platform/durable_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "common/errors.h"
#include "common/system_error.h"
#include "platform/file_operations.h"
#include "platform/owner_only.h"
#include "platform/process.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowIo(const std::string& what, const fs::path& p, int error) {
    throw IoError(fmt::format("{} {}: {}", what, p.string(), CrtFileErrorText(error)));
}

}  // namespace

void WriteFileReplacing(const fs::path& file, const std::string& content, FileAccess access) {
    // For "a.json" in process 42 this is "a.json.42.tmp"; the same folder means the same volume,
    // which a one-step rename needs.
    const fs::path temp = fs::path(file).concat("." + std::to_string(CurrentProcessId()) + ".tmp");
    std::FILE* f = OpenForWriting(temp);
    if (!f) ThrowIo("cannot create", temp, errno);
    if (access == FileAccess::OwnerOnly) {
        try {
            RestrictToOwner(temp);  // the rename keeps it
        } catch (...) {
            std::fclose(f);
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw;
        }
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size() && FlushToDisk(f);
    // Saved before fclose, which may overwrite errno.
    int error = errno;
    // A close error counts only when the write succeeded, so the first failure is the one
    // reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    std::error_code ec;
    if (!ok) {
        RemoveFile(temp, ec);
        ThrowIo("cannot write", temp, error);
    }
    RenameFile(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        RemoveFile(temp, ignored);
        throw IoError(fmt::format("cannot replace {}: {}", file.string(), ec.message()));
    }
    FlushFolder(file.parent_path());
}

}  // namespace zelvo::platform
