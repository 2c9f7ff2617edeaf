/*
 * Finds 7zz on PATH and runs it through env in the given folder, turning a failed start or a
 * non-zero exit into ArchiveError.
 */
#include "seven_zip_tool.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/errors.h"
#include "streamed_process.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallHint = "7zz was not found on PATH: install Debian's 7zip package";

// Walks PATH one colon at a time: "/usr/bin::/opt" tries /usr/bin, then the current folder for the
// empty entry, then /opt. An unset or empty PATH counts as one empty entry.
std::optional<fs::path> FindSevenZip() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        const fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / "7zz";
        // A folder can pass the X_OK test too, hence the regular-file check. The result is made
        // absolute because the child starts in another folder, where a relative PATH entry would
        // point elsewhere.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return fs::absolute(candidate);
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

void RequireSevenZip() {
    if (!FindSevenZip()) throw ArchiveError(kInstallHint);
}

void RunSevenZip(const std::vector<std::string>& args, const std::filesystem::path& folder,
                 const std::function<void(const std::string&)>& onOutput) {
    const auto program = FindSevenZip();
    if (!program) throw ArchiveError(kInstallHint);
    // env(1) sets the locale for 7zz alone; this process's own stays as it is.
    std::vector<std::string> command{"LC_ALL=C.UTF-8", program->string()};
    command.insert(command.end(), args.begin(), args.end());
    StreamedResult result;
    try {
        result = RunStreamed({"env", command, folder, onOutput});
    } catch (const std::exception& e) {
        throw ArchiveError(std::string("cannot run 7zz: ") + e.what());
    }
    // env replaces itself with 7zz, so the code is 7zz's own; its warning code 1 counts as a
    // failure too.
    if (result.exitCode != 0)
        throw ArchiveError("7zz failed with exit code " + std::to_string(result.exitCode) + ": " + result.tail);
}

}  // namespace zelvo::publish
