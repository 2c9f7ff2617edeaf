#pragma once
// Makes the packages of a release from a folder of client files: 7z archives packed by 7zz
// with LZMA2 in independently decodable blocks, and files that are published as they are
// ("cp" packages).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::publish {

struct PackagePlan {
    std::string name;                              // file name on the host and in the manifest
    bool copied = false;                           // "cp": the file is published unchanged
    std::vector<std::filesystem::path> files;      // relative to the source folder
};

struct PackagingRules {
    std::string coreName = "core.7z";
    // name -> sub-folder of the source: its files go into their own archive.
    std::vector<std::pair<std::string, std::filesystem::path>> archives;
    // name -> file of the source published unchanged, installed at the same relative path.
    std::vector<std::pair<std::string, std::filesystem::path>> copies;
};

// Every regular file of `source` lands in exactly one package. Throws InvalidDataError for
// names that are not plain, sub-folders or files that do not exist, links, or overlaps.
std::vector<PackagePlan> PlanPackages(const std::filesystem::path& source, const PackagingRules& rules);

// Where the packing of one package stands: bytes of source files read, of them all, and of
// the package written so far.
struct PackingProgress {
    std::uint64_t in = 0;
    std::uint64_t total = 0;
    std::uint64_t out = 0;
    bool done = false;
};
using Progress = std::function<void(const std::string& package, const PackingProgress& progress)>;

// Writes the package into `target` (7zz streams the files; nothing is held in memory),
// reporting progress as 7zz prints its percentage.
void BuildPackage(const std::filesystem::path& source, const PackagePlan& plan,
                  const std::filesystem::path& target, const Progress& progress);

}  // namespace zelvo::publish
