// Unpacking a 512 MiB package of mixed content (text-like, incompressible and in-between files,
// large and small, in folders), packed by `7zz a` with its default settings: archive::ExtractArchive
// against `7zz x` on the same package, and against `7zz x -mmt=1` for a like-for-like single
// thread. Peak memory before and after unpacking shows that it does not grow with the package.
// Also times a decode-only pass, the price a separate validation pass before writing would add.
//   bench_unpack <work folder>
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <exception>
#include <map>

#include "bench_support.h"
#include "archive/unpack.h"
#include "update/zelvo_hashing.h"

namespace {
namespace fs = std::filesystem;
using namespace zelvo::bench;

struct FileGroup {
    const char* folder;
    int count;
    std::uint64_t size;
    double randomShare;  // the incompressible share of each file
};
// 512 MiB in all.
constexpr FileGroup kGroups[] = {
    {"text", 8, 32ull << 20, 0.1},
    {"media", 4, 32ull << 20, 1.0},
    {"lib", 2, 32ull << 20, 0.5},
    {"small", 64, 1ull << 20, 0.3},
};

std::uint64_t TotalSize() {
    std::uint64_t total = 0;
    for (const auto& g : kGroups) total += g.count * g.size;
    return total;
}

// The package with 7zz's default settings, and the same content with every file behind the
// x86 branch filter, as 7zz packs a program.
std::pair<fs::path, fs::path> Packages(const fs::path& work) {
    const fs::path data = work / "unpack-input";
    std::uint64_t seed = 100;
    for (const auto& g : kGroups) {
        fs::create_directories(data / g.folder);
        for (int i = 0; i < g.count; ++i)
            WriteGeneratedFile(data / g.folder / ("part" + std::to_string(i) + ".bin"), g.size, g.randomShare, seed++);
    }
    const fs::path plain = work / "unpack-input.7z", filtered = work / "unpack-input-bcj.7z";
    std::printf("packing %.0f MiB with 7zz a (default settings, then -mf=BCJ)...\n", MiB(TotalSize()));
    std::fflush(stdout);
    Run("7zz", {"a", "-bd", plain.string(), data.string() + "/."});
    Run("7zz", {"a", "-bd", "-mf=BCJ", filtered.string(), data.string() + "/."});
    fs::remove_all(data);
    return {plain, filtered};
}

// The coder line of the package, e.g. "LZMA2:25" (a 2^25-byte dictionary): the decoder's
// memory is set by the dictionary the packer chose, not by the package's size.
std::string Method(const fs::path& package) {
    const std::string listing = Run("7zz", {"l", "-slt", package.string()});
    const auto at = listing.find("Method = ");
    return at == std::string::npos ? "?" : listing.substr(at + 9, listing.find('\n', at) - at - 9);
}

std::map<std::string, std::string> Hashes(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = zelvo::ZelvoHashing::ComputeSha256Async(e.path());
    return out;
}

void DecodeOnly(const fs::path& package) {
    archive* a = archive_read_new();
    archive_read_support_format_7zip(a);
    archive_read_open_filename(a, package.c_str(), 64 * 1024);
    archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        const void* block;
        std::size_t size;
        la_int64_t offset;
        while (archive_read_data_block(a, &block, &size, &offset) == ARCHIVE_OK) {
        }
    }
    archive_read_free(a);
}

}  // namespace

int main(int argc, char** argv) try {
    const fs::path work = WorkFolder(argc, argv);
    const auto [package, filteredPackage] = Packages(work);
    const fs::path ours = work / "out-zelvo", theirs = work / "out-7zz";
    constexpr int kRuns = 2;
    auto sevenZip = [&, package = package](std::vector<std::string> extra) {
        return BestSeconds(kRuns, [&] {
            fs::remove_all(theirs);
            std::vector<std::string> args{"x", "-bd", "-y", "-o" + theirs.string(), package.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            Run("7zz", args);
        });
    };

    const double rssBefore = PeakRssMiB();
    const double zelvo = BestSeconds(kRuns, [&] {
        fs::remove_all(ours);
        zelvo::archive::ExtractArchive(package, ours);
    });
    const double rssAfter = PeakRssMiB();
    const double sevenZipOneThread = sevenZip({"-mmt=1"});
    const double sevenZipDefault = sevenZip({});
    const double decode = BestSeconds(1, [&] { DecodeOnly(package); });

    bool same = Hashes(ours) == Hashes(theirs);
    fs::remove_all(ours);
    fs::remove_all(theirs);

    // Behind BCJ the blocks still decode side by side; the filter follows them in order.
    const double zelvoFiltered = BestSeconds(kRuns, [&] {
        fs::remove_all(ours);
        zelvo::archive::ExtractArchive(filteredPackage, ours);
    });
    const double sevenZipFiltered = BestSeconds(kRuns, [&] {
        fs::remove_all(theirs);
        Run("7zz", {"x", "-bd", "-y", "-o" + theirs.string(), filteredPackage.string()});
    });
    same = same && Hashes(ours) == Hashes(theirs);
    fs::remove_all(ours);
    fs::remove_all(theirs);
    std::printf("behind BCJ (%s): zelvo %.3f s, 7zz x %.3f s, ratio %.2f\n", Method(filteredPackage).c_str(),
                zelvoFiltered, sevenZipFiltered, zelvoFiltered / sevenZipFiltered);

    std::printf("unpack %.0f MiB (%.0f MiB package, %s), best of %d: zelvo %.3f s, 7zz x %.3f s, 7zz x -mmt=1 %.3f s, "
                "decode-only pass %.3f s\n",
                MiB(TotalSize()), MiB(fs::file_size(package)), Method(package).c_str(), kRuns, zelvo, sevenZipDefault,
                sevenZipOneThread, decode);
    std::printf("against 7zz x -mmt=1: %.2f; peak RSS %.1f MiB before unpacking, %.1f MiB after; output %s\n",
                zelvo / sevenZipOneThread, rssBefore, rssAfter, same ? "identical" : "DIFFERS");
    if (!same) return 1;
    std::printf("unpack: ratio %.2f\n", zelvo / sevenZipDefault);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_unpack: %s\n", e.what());
    return 1;
}
