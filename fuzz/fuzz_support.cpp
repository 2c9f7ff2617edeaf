/*
 * Keeps one scratch folder for the whole process, created on first use, and moves whole files
 * between disk and memory. A failed check ends in Finding, which never returns, so callers handle
 * no errors.
 */
#include "fuzz_support.h"

#include <spdlog/logger.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "common/log.h"

namespace zelvo::fuzz {
namespace fs = std::filesystem;

void QuietLog() { SetLog(std::make_shared<spdlog::logger>("fuzz")); }

const fs::path& ScratchFolder() {
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR means /tmp. mkdtemp overwrites the six X's in place, so pattern
        // then holds the real folder name.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) Finding("harness: cannot create a scratch folder in " + pattern);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(ScratchFolder(), ec);
        });
        return fs::path(pattern);
    }();
    return folder;
}

void WriteBytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a full disk to light; the stream's destructor would swallow that error.
    if (!out.flush()) Finding("harness: cannot write " + file.string());
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Finding("harness: cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Finding(const std::string& what) {
    std::fprintf(stderr, "\n==FINDING== %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace zelvo::fuzz
