/*
 * Ties a package path to the SHA-256 of its current content; nothing is cached, so each comparison
 * reads the whole file again.
 */
#include "update/zelvo_archive.h"

#include <system_error>

#include "common/record_text.h"
#include "common/text.h"
#include "update/zelvo_hashing.h"

namespace zelvo {
namespace fs = std::filesystem;

bool ZelvoArchive::Exist() const {
    std::error_code ec;
    return fs::is_regular_file(archiveFile, ec);
}

std::string ZelvoArchive::GetHashAsync() const { return ZelvoHashing::ComputeSha256Async(archiveFile); }

// The digest is lower-case hex, so an upper-case hash never matches. An existing file that cannot
// be read throws instead of returning false.
bool ZelvoArchive::IsEqualAsync(const std::string& hash) const {
    if (!Exist()) return false;
    return GetHashAsync() == hash;
}

std::string ToString(const ZelvoArchive& v) {
    return RecordText("ZelvoArchive").Add("archiveFile", text::PathText(v.archiveFile)).Add("Exist", v.Exist()).Str();
}

}  // namespace zelvo
