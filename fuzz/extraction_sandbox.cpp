#include "extraction_sandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/errors.h"
#include "fuzz_support.h"
#include "archive/unpack.h"

namespace zelvo::fuzz {
namespace fs = std::filesystem;
namespace {

// The version folder (resolved, ending in '/') while ExtractArchive runs; empty otherwise.
std::string g_allowed;
// While probing that the hooks are in force, a breach is counted instead of reported.
bool g_probing = false;
int g_probeHits = 0;

// `path` with its folder resolved through the file system where that folder exists, so that a
// symbolic link on the way cannot hide where the call lands.
std::string Resolved(const char* path) {
    std::string full = path[0] == '/' ? path : fs::current_path().string() + "/" + path;
    fs::path p = fs::path(full).lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    char folder[PATH_MAX];
    if (realpath(p.parent_path().c_str(), folder)) return std::string(folder) + "/" + p.filename().string();
    return p.string();
}

void Breach(const char* call, const char* path, const char* why) {
    if (g_probing) {
        ++g_probeHits;
        return;
    }
    Finding(std::string(call) + "(\"" + path + "\") " + why + " " + g_allowed);
}

void CheckInside(const char* call, const char* path) {
    if (g_allowed.empty() || !path) return;
    if (!Resolved(path).starts_with(g_allowed)) Breach(call, path, "lands outside the version folder");
}

void CheckNoLink(const char* call, const char* path) {
    if (!g_allowed.empty()) Breach(call, path ? path : "", "makes a link while unpacking into");
}

template <class F>
F Real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) Finding(std::string("harness: no ") + name + " in the C library");
    return reinterpret_cast<F>(f);
}

// Checks that the hooks below see the calls std::filesystem makes (the executable's own
// definitions must win over the C library's), once per process.
void ProbeHooks(const fs::path& caseFolder, const fs::path& versionFolder) {
    static bool probed = false;
    if (probed) return;
    probed = true;
    g_allowed = fs::canonical(versionFolder).string() + "/";
    g_probing = true;
    std::error_code ec;
    fs::create_directories(caseFolder / "probe" / "sub", ec);
    WriteBytes(caseFolder / "probe" / "a", "a");
    fs::rename(caseFolder / "probe" / "a", caseFolder / "probe" / "b", ec);
    fs::permissions(caseFolder / "probe" / "b", fs::perms::owner_exec, fs::perm_options::add, ec);
    fs::create_symlink("b", caseFolder / "probe" / "c", ec);
    g_probing = false;
    g_allowed.clear();
    fs::remove_all(caseFolder / "probe", ec);
    if (g_probeHits < 5) Finding("harness: the file-system hooks are not in force");
}

// libarchive is not instrumented, so its decoders give libFuzzer no coverage. The outcome of
// each unpacking stands in for it as extra features: the refusal's text (without the case
// folder, which changes with every input) or the number of files unpacked. An input that drives
// the reader into a new state, a new message or more entries, is kept.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t g_outcomes[4096];

void CountOutcome(std::string text, const fs::path& caseFolder, std::size_t files) {
    for (auto at = text.find(caseFolder.string()); at != std::string::npos; at = text.find(caseFolder.string()))
        text.replace(at, caseFolder.string().size(), "<case>");
    const std::size_t slot = text.empty() ? files % 64 : 64 + std::hash<std::string>{}(text) % (sizeof g_outcomes - 64);
    ++g_outcomes[slot];
}

struct AllowOnly {
    explicit AllowOnly(const fs::path& folder) { g_allowed = fs::canonical(folder).string() + "/"; }
    ~AllowOnly() { g_allowed.clear(); }
};

// ".zelvo-unpack-<16 hex digits>.part", the name an entry is unpacked under before its rename.
bool IsTemporaryName(const std::string& name) {
    constexpr std::string_view prefix = ".zelvo-unpack-", suffix = ".part";
    if (name.size() != prefix.size() + 16 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16;
}

// Anything in the case folder besides the archive and the version folder with plain files and
// folders is a breach; a temporary ".part" file left behind loses the "nothing half-written" rule.
// Returns the number of files in the version folder.
std::size_t CheckCaseFolder(const fs::path& caseFolder, const fs::path& archive, const fs::path& version) {
    std::size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(caseFolder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        const auto type = it->symlink_status(ec).type();
        if (p == archive || p == version || p == version.parent_path()) continue;
        const std::string text = p.string();
        if (!text.starts_with(version.string() + "/")) Finding("written outside the version folder: " + text);
        if (type != fs::file_type::regular && type != fs::file_type::directory)
            Finding("unpacked something that is neither a file nor a folder: " + text);
        if (IsTemporaryName(p.filename().string())) Finding("a temporary file was left behind: " + text);
        if (type == fs::file_type::regular) ++files;
    }
    if (ec) Finding("harness: cannot walk " + caseFolder.string() + ": " + ec.message());
    return files;
}

}  // namespace

ExtractionSandbox::ExtractionSandbox() {
    static unsigned long count = 0;
    case_ = ScratchFolder() / ("case-" + std::to_string(++count));
    archive_ = case_ / "package.7z";
    version_ = case_ / "root" / "1.0.0";
    fs::create_directories(version_);
    ProbeHooks(case_, version_);
}

ExtractionSandbox::~ExtractionSandbox() {
    std::error_code ec;
    fs::permissions(case_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(case_, ec);
}

bool ExtractionSandbox::Extract() const {
    bool done = true;
    std::string refusal;
    try {
        AllowOnly guard(version_);
        archive::ExtractArchive(archive_, version_);
    } catch (const ZelvoError& e) {
        // ZELVO_FUZZ_VERBOSE=1 shows why an input was refused when replaying it.
        if (std::getenv("ZELVO_FUZZ_VERBOSE")) std::fprintf(stderr, "refused: %s\n", e.what());
        done = false;
        refusal = e.what();
    }
    if (done && std::getenv("ZELVO_FUZZ_VERBOSE")) std::fprintf(stderr, "unpacked\n");
    CountOutcome(refusal, case_, CheckCaseFolder(case_, archive_, version_));
    return done;
}

}  // namespace zelvo::fuzz

// The C library's file-system calls, checked while an archive unpacks. std::filesystem and
// the C++ streams reach the system through these; the executable's definitions take the place
// of the C library's in every library the process loads.
using zelvo::fuzz::CheckInside;
using zelvo::fuzz::CheckNoLink;
using zelvo::fuzz::Real;

extern "C" {
int mkdir(const char* path, mode_t mode) {
    CheckInside("mkdir", path);
    static auto real = Real<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}
int rename(const char* from, const char* to) {
    CheckInside("rename", from);
    CheckInside("rename", to);
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
int chmod(const char* path, mode_t mode) {
    CheckInside("chmod", path);
    static auto real = Real<int (*)(const char*, mode_t)>("chmod");
    return real(path, mode);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
    if (dirfd == AT_FDCWD) CheckInside("fchmodat", path);
    static auto real = Real<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return real(dirfd, path, mode, flags);
}
int symlink(const char* target, const char* path) {
    CheckNoLink("symlink", path);
    static auto real = Real<int (*)(const char*, const char*)>("symlink");
    return real(target, path);
}
int link(const char* target, const char* path) {
    CheckNoLink("link", path);
    static auto real = Real<int (*)(const char*, const char*)>("link");
    return real(target, path);
}
}
