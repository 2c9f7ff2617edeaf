/*
 * Times work, runs child programs, generates repeatable input and reads peak memory for the
 * benchmark drivers. A child's non-zero exit, a failed write or a variable that cannot be set
 * surfaces as a std::runtime_error. Nothing is remembered between calls, but UsePrivateProfile
 * changes the environment of the whole process, so it has to run before code that reads those
 * variables.
 */
#include "bench_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/process.h"

namespace zelvo::bench {
namespace fs = std::filesystem;

double BestSeconds(int runs, const std::function<void()>& work) {
    // Larger than real timings, so the first run replaces it; with `runs` at 0 it is returned as
    // is.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

std::string Run(const std::string& program, const std::vector<std::string>& args, bool captureOutput) {
    const auto result = platform::RunAndWait({program, args, {}, captureOutput});
    if (result.exitCode != 0)
        throw std::runtime_error(program + " failed with exit code " + std::to_string(result.exitCode) + "\n" +
                                 result.standardOutput + result.standardError);
    return result.standardOutput;
}

void WriteGeneratedFile(const fs::path& file, std::uint64_t bytes, double randomShare, std::uint64_t seed) {
    static const std::array<const char*, 16> kWords = {"zelvo ", "chat ", "message ", "channel ", "update ", "package ",
                                                       "launcher ", "release ", "hello ", "world ", "the ", "of ",
                                                       "and ", "version ", "folder ", "window "};
    // xorshift never leaves a zero state; the + 1 makes seed 0 start from 1.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&] {  // xorshift64
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    constexpr std::size_t kBlock = 1 << 20;
    auto buffer = std::make_unique<char[]>(kBlock);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The share must lie in 0 to 1, since the next loop fills up to this offset. At 0.35 it is
    // 367001, and whole 8-byte steps stop at 367000, where the words take over.
    const std::size_t randomPart = static_cast<std::size_t>(kBlock * randomShare);
    for (std::uint64_t written = 0; written < bytes;) {
        std::size_t i = 0;
        for (; i + 8 <= randomPart; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(buffer.get() + i, &v, 8);
        }
        while (i < kBlock) {
            const char* word = kWords[next() % kWords.size()];
            for (; *word && i < kBlock; ++word) buffer[i++] = *word;
        }
        // Blocks are always filled whole and only the last is cut: 2.5 MiB is written as 1, 1 and
        // 0.5. A file shorter than the random part therefore holds no words.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, bytes - written));
        out.write(buffer.get(), static_cast<std::streamsize>(n));
        written += n;
    }
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

namespace {
void SetEnv(const char* name, const fs::path& value) {
    if (setenv(name, value.c_str(), 1) != 0) throw std::runtime_error(std::string("setenv ") + name);
}
}  // namespace

void UsePrivateProfile(const fs::path& home) {
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);  // Qt refuses a runtime folder others can read
    SetEnv("HOME", home);
    SetEnv("XDG_DATA_HOME", home / "data");
    SetEnv("XDG_CONFIG_HOME", home / "config");
    SetEnv("XDG_DESKTOP_DIR", home / "Desktop");
    SetEnv("XDG_RUNTIME_DIR", home / "runtime");
    SetEnv("TMPDIR", home / "tmp");
}

double PeakRssMiB() {
    rusage usage{};
    // The kernel keeps a high-water mark that never falls, so a phase's effect shows only against
    // a reading taken before it. Child processes are not counted.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

fs::path WorkFolder(int argc, char** argv) {
    fs::path folder;
    if (argc > 1) folder = argv[1];
    else folder = fs::temp_directory_path() / "zelvo-bench";
    fs::create_directories(folder);
    return folder;
}

// The floating-point divisor keeps fractions: 1572864 bytes give 1.5.
double MiB(std::uint64_t bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace zelvo::bench
