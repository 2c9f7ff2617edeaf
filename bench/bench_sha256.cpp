// Hashing a 512 MiB file: ZelvoHashing against sha256sum on the same, cached, file.
#include <cstdio>
#include <exception>

#include "bench_support.h"
#include "update/zelvo_hashing.h"

int main(int argc, char** argv) try {
    using namespace zelvo::bench;
    constexpr std::uint64_t kSize = 512ull << 20;
    const auto file = WorkFolder(argc, argv) / "sha256-input.bin";
    WriteGeneratedFile(file, kSize, 1.0, 1);

    // One untimed pass of each puts the file in the page cache and gives the two answers.
    const std::string reference = Run("sha256sum", {file.string()}).substr(0, 64);
    const std::string ours = zelvo::ZelvoHashing::ComputeSha256Async(file);
    if (ours != reference) {
        std::fprintf(stderr, "hash mismatch: %s != %s\n", ours.c_str(), reference.c_str());
        return 1;
    }

    const double zelvo = BestSeconds(3, [&] { zelvo::ZelvoHashing::ComputeSha256Async(file); });
    const double sha256sum = BestSeconds(3, [&] { Run("sha256sum", {file.string()}); });
    std::filesystem::remove(file);

    std::printf("sha256 of %.0f MiB: zelvo %.3f s (%.0f MiB/s), sha256sum %.3f s (%.0f MiB/s)\n", MiB(kSize), zelvo,
                MiB(kSize) / zelvo, sha256sum, MiB(kSize) / sha256sum);
    std::printf("sha256 ratio zelvo/sha256sum: %.2f (peak RSS %.1f MiB)\n", zelvo / sha256sum, PeakRssMiB());
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sha256: %s\n", e.what());
    return 1;
}
