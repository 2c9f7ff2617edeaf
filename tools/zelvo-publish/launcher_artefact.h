#pragma once
// The launcher file as it is published: a stripped executable (every installed launcher hashes
// itself at each start and every installation copies it, so debug data costs each user time),
// optionally Authenticode-signed before its hash is taken.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authenticode.h"

namespace zelvo::publish {

enum class ExecutableFormat { Elf, Pe, Other };

struct ExecutableSections {
    ExecutableFormat format = ExecutableFormat::Other;
    std::vector<std::string> names;  // section names in table order (PE long names resolved)
};

// Reads the section table of an ELF (32/64-bit, either byte order) or PE/COFF file; any other
// file has no sections. A truncated or inconsistent table throws, naming the file.
ExecutableSections ReadSectionNames(const std::filesystem::path& file);

// The sections that carry debug data (.debug_*, .zdebug_*, .gnu_debugdata).
std::vector<std::string> DebugSections(const ExecutableSections& sections);

struct LauncherOptions {
    bool allowDebug = false;                   // publish a launcher with debug sections anyway
    std::optional<CodeSigning> codeSigning;    // Authenticode-sign a PE launcher with this
    // The trust generation the bootstrap document records for it; none: the one its build holds.
    std::optional<std::int64_t> trustGeneration;
};

// Copies `launcher` to `out` as it will be published: refuses one with debug sections unless
// allowed, and signs it when a certificate is given. Say receives one line per action.
void PrepareLauncher(const std::filesystem::path& launcher, const std::filesystem::path& out,
                     const LauncherOptions& options, const std::function<void(const std::string&)>& say);

// A launcher made ready for the host before anything is written there: checked and, when asked,
// signed into a private temporary folder (removed with the object), with its hash. Each build
// gets an address of its own, launcher/<sha256>/ZelvoChat_Setup, which the bootstrap document
// names: a cache in front of the host can keep it for ever, and a launcher never gets an old
// file for a new hash. launcher/ZelvoChat_Setup holds the newest one as well, for download links.
class PreparedLauncher {
public:
    PreparedLauncher(const std::filesystem::path& launcher, const LauncherOptions& options,
                     const std::function<void(const std::string&)>& say);
    ~PreparedLauncher();
    PreparedLauncher(const PreparedLauncher&) = delete;
    PreparedLauncher& operator=(const PreparedLauncher&) = delete;

    const std::filesystem::path& File() const { return file_; }
    const std::string& Hash() const { return hash_; }  // 64 lower-case hex digits
    std::string UrlTemplate() const;                   // "{domain}/launcher/<hash>/ZelvoChat_Setup"
    std::filesystem::path AddressIn(const std::filesystem::path& root) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::string hash_;
};

}  // namespace zelvo::publish
