#pragma once
// Shared pieces of the benchmark drivers: timing, child programs, generated data, memory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::bench {

// Seconds taken by `work`, best of `runs`.
double BestSeconds(int runs, const std::function<void()>& work);

// Runs a program (looked up in PATH) and fails loudly when it does not exit with 0.
std::string Run(const std::string& program, const std::vector<std::string>& args, bool captureOutput = true);

// Writes `bytes` of deterministic data through a fixed buffer. `randomShare` is the fraction
// of each block that is random bytes; the rest is words from a small vocabulary, so the file
// compresses to roughly that share of its size.
void WriteGeneratedFile(const std::filesystem::path& file, std::uint64_t bytes, double randomShare, std::uint64_t seed);

// Points HOME, the XDG folders and TMPDIR into `home` (created), so that the installation,
// key store, shortcuts and temporary files of a benchmark never touch the user's profile.
void UsePrivateProfile(const std::filesystem::path& home);

// Peak resident set size of this process so far, in MiB.
double PeakRssMiB();

// The folder a benchmark keeps its data in: the first argument, or $TMPDIR/zelvo-bench.
std::filesystem::path WorkFolder(int argc, char** argv);

double MiB(std::uint64_t bytes);

}  // namespace zelvo::bench
