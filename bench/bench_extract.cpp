// Unpacking a 256 MiB package: ZelvoArchive::ExtractTo against `7zz x`, both single-threaded,
// with our peak memory before and after to show that it does not grow with the package. Also
// times a decode-only pass, the price a separate validation pass before writing would add.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <exception>
#include <map>

#include "bench_support.h"
#include "update/zelvo_archive.h"
#include "update/zelvo_hashing.h"

namespace {
namespace fs = std::filesystem;
using namespace zelvo::bench;

constexpr int kFiles = 16;
constexpr std::uint64_t kFileSize = 16ull << 20;

// The package, made once per work folder by `7zz a -mmt=1` (slow) and kept for later runs.
fs::path Package(const fs::path& work) {
    const fs::path package = work / "extract-input.7z";
    if (fs::exists(package)) return package;
    const fs::path data = work / "extract-input";
    fs::remove_all(data);
    fs::create_directories(data / "lib");
    for (int i = 0; i < kFiles; ++i)
        WriteGeneratedFile(data / "lib" / ("part" + std::to_string(i) + ".bin"), kFileSize, 0.35, 100 + i);
    std::printf("packing %d MiB with 7zz -mmt=1 (once)...\n", static_cast<int>(MiB(kFiles * kFileSize)));
    std::fflush(stdout);
    Run("7zz", {"a", "-bd", "-mmt=1", (work / "extract-input.tmp.7z").string(), data.string() + "/."});
    fs::rename(work / "extract-input.tmp.7z", package);
    fs::remove_all(data);
    return package;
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
    const fs::path package = Package(work);
    const fs::path ours = work / "out-zelvo", theirs = work / "out-7zz";

    const double rssBefore = PeakRssMiB();
    const double zelvo = BestSeconds(2, [&] {
        fs::remove_all(ours);
        zelvo::ZelvoArchive{package}.ExtractTo(ours);
    });
    const double rssAfter = PeakRssMiB();
    const double sevenZip = BestSeconds(2, [&] {
        fs::remove_all(theirs);
        Run("7zz", {"x", "-bd", "-y", "-mmt=1", "-o" + theirs.string(), package.string()});
    });
    const double decode = BestSeconds(1, [&] { DecodeOnly(package); });

    const bool same = Hashes(ours) == Hashes(theirs);
    fs::remove_all(ours);
    fs::remove_all(theirs);

    const double size = MiB(kFiles * kFileSize);
    std::printf("unpack %.0f MiB (%.0f MiB package, %s): zelvo %.3f s, 7zz -mmt=1 %.3f s, decode-only pass %.3f s\n",
                size, MiB(fs::file_size(package)), Method(package).c_str(), zelvo, sevenZip, decode);
    std::printf("unpack ratio zelvo/7zz: %.2f; peak RSS %.1f MiB before unpacking, %.1f MiB after; output %s\n",
                zelvo / sevenZip, rssBefore, rssAfter, same ? "identical" : "DIFFERS");
    return same ? 0 : 1;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_extract: %s\n", e.what());
    return 1;
}
