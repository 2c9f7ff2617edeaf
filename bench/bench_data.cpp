// Writes deterministic benchmark data for the shell benchmarks:
//   bench_data <file> <MiB> <random share 0..1> <seed>
// The file is `random share` random bytes and the rest words of a small vocabulary, so it
// packs to roughly that share of its size (see WriteGeneratedFile).
#include <cstdio>
#include <exception>
#include <string>

#include "bench_support.h"

int main(int argc, char** argv) try {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_data <file> <MiB> <random share> <seed>\n");
        return 2;
    }
    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
    zelvo::bench::WriteGeneratedFile(argv[1], std::stoull(argv[2]) << 20, std::stod(argv[3]), std::stoull(argv[4]));
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_data: %s\n", e.what());
    return 1;
}
