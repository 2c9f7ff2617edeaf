// Hashing a 1 GiB file: ZelvoHashing against `openssl dgst -sha256` (the fastest common tool
// here: both use the CPU's SHA instructions) on the same file, read from the page cache.
//   bench_hash <work folder>
#include <cstdio>
#include <exception>

#include "bench_support.h"
#include "update/zelvo_hashing.h"

int main(int argc, char** argv) try {
    using namespace zelvo::bench;
    constexpr std::uint64_t kSize = 1ull << 30;
    constexpr int kRuns = 3;
    const auto file = WorkFolder(argc, argv) / "hash-input.bin";
    WriteGeneratedFile(file, kSize, 1.0, 1);

    // One untimed pass of each puts the file in the page cache and gives the two answers.
    const std::string output = Run("openssl", {"dgst", "-sha256", "-r", file.string()});
    const std::string reference = output.substr(0, 64);
    const std::string ours = zelvo::ZelvoHashing::ComputeSha256Async(file);
    if (ours != reference) {
        std::fprintf(stderr, "hash mismatch: %s != %s\n", ours.c_str(), reference.c_str());
        return 1;
    }

    const double zelvo = BestSeconds(kRuns, [&] { zelvo::ZelvoHashing::ComputeSha256Async(file); });
    const double openssl = BestSeconds(kRuns, [&] { Run("openssl", {"dgst", "-sha256", "-r", file.string()}); });
    std::filesystem::remove(file);

    std::printf("sha256 of %.0f MiB, best of %d: zelvo %.3f s (%.0f MiB/s), openssl dgst %.3f s (%.0f MiB/s); "
                "peak RSS %.1f MiB\n",
                MiB(kSize), kRuns, zelvo, MiB(kSize) / zelvo, openssl, MiB(kSize) / openssl, PeakRssMiB());
    std::printf("hash: ratio %.2f\n", zelvo / openssl);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_hash: %s\n", e.what());
    return 1;
}
