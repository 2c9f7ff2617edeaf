#pragma once
// Builds 7z archives with libarchive's own writer, entry by entry, so that tests can make
// archives no packer would produce (climbing or rooted names, link entries).
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::testing {

struct SevenZipItem {
    enum class Kind { File, Folder, Symlink };
    std::string path;     // UTF-8, stored as given
    std::string content;  // file content, or the link target of a symlink
    Kind kind = Kind::File;
    int perm = 0644;
};

// `compression` is the writer's "compression" option ("store", "deflate", "lzma2", ...) and
// `level` its "compression-level" (0-9); empty and -1 keep the writer's defaults.
void WriteSevenZip(const std::filesystem::path& file, const std::vector<SevenZipItem>& items,
                   const std::string& compression = {}, int level = -1);

}  // namespace zelvo::testing
