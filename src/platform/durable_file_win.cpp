/*
 * Windows counterparts, with wide paths and no folder flush.
 */
#include <io.h>

#include "platform/durable_file.h"

namespace zelvo::platform {

std::FILE* OpenForWriting(const std::filesystem::path& file) { return _wfopen(file.c_str(), L"wb"); }

// _commit cannot see data still in the stdio buffer, hence fflush first.
bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

void FlushFolder(const std::filesystem::path&) {}

}  // namespace zelvo::platform
