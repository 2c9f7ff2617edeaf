#pragma once
// Files that are replaced whole: written to a temporary file beside the target ("<name>.<pid>.tmp",
// so that two launchers writing the same record never share one),
// flushed to the disk, then renamed over the target, so that a reader (or the next start after
// a crash or a kill) sees the old content or the new one, never a truncated file.
#include <cstdio>
#include <filesystem>
#include <string>

namespace zelvo::platform {

enum class FileAccess {
    Inherited,  // as the folder and the umask make it
    OwnerOnly,  // the user's alone (platform/owner_only.h), before a byte is written
};

// Throws IoError naming the file. A failed write removes its temporary file.
void WriteFileReplacing(const std::filesystem::path& file, const std::string& content,
                        FileAccess access = FileAccess::Inherited);

// The per-OS pieces behind it: open for writing (binary), push the content to the disk, and
// make a rename in `folder` durable (POSIX; NTFS journals renames itself).
std::FILE* OpenForWriting(const std::filesystem::path& file);
bool FlushToDisk(std::FILE* file);
void FlushFolder(const std::filesystem::path& folder);

}  // namespace zelvo::platform
