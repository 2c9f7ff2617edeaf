#include "update/leftovers.h"

#include <regex>
#include <string>
#include <system_error>

#include "common/log.h"
#include "common/text.h"
#include "platform/process.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

// The first group is the writer's process id; at most 18 digits, so it always fits the id type.
const std::regex& NamesOf(LeftoverFolder kind) {
    static const std::regex root(R"(^(?:(?:ZelvoChat\.exe|ZelvoChat\.exe\.new|integrity\.xef|accepted-serials\.txt|fetch-hints\.txt|installation-id|\.desktop-integration|\.desktop-retry)\.(\d{1,18})\.tmp|ZelvoChat\.exe\.(\d{1,18})\.old)$)");
    static const std::regex keyStore(R"(^.+\.json\.(\d{1,18})\.tmp$)");
    static const std::regex libraries(R"(^.+\.partial-(\d{1,18})$)");
    switch (kind) {
        case LeftoverFolder::KeyStore: return keyStore;
        case LeftoverFolder::NativeLibraries: return libraries;
        case LeftoverFolder::InstallationRoot: break;
    }
    return root;
}

bool IsLeftoverOfGoneProcess(const std::string& name, LeftoverFolder kind) {
    std::smatch match;
    if (!std::regex_match(name, match, NamesOf(kind))) return false;
    for (size_t group = 1; group < match.size(); ++group)
        if (match[group].matched) return !platform::ProcessExists(std::stoll(match[group].str()));
    return false;
}

// Written under the installation lock by one run at a time: whatever is there at a start is cut short.
bool IsUnpackPart(const std::string& name) {
    static const std::regex part(R"(^\.zelvo-unpack-[0-9A-Fa-f]{16}\.part$)");
    return std::regex_match(name, part);
}

// The entry's own type, links not followed. The listing's type is used where it gave one, so
// an entry costs no stat of its own; a link is a link, whatever it points at.
fs::file_type OwnType(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::unknown;
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (entry.is_regular_file(ec)) return fs::file_type::regular;
    return fs::file_type::unknown;
}

void Remove(const fs::path& file) {
    std::error_code ec;
    if (fs::remove(file, ec))
        Log().info("removed leftover of an interrupted run: {file}", fmt::arg("file", text::PathText(file)));
}

}  // namespace

void CleanLeftovers(const fs::path& folder, LeftoverFolder kind) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Version folders; the hidden ones (.bundles, .logs) hold no unpacked entries.
        if (kind == LeftoverFolder::InstallationRoot && !name.starts_with('.') &&
            OwnType(*it) == fs::file_type::directory) {
            std::error_code inner;
            for (fs::directory_iterator part(it->path(), inner); !inner && part != end; part.increment(inner))
                if (IsUnpackPart(part->path().filename().string()) && OwnType(*part) == fs::file_type::regular)
                    Remove(part->path());
        } else if (IsLeftoverOfGoneProcess(name, kind) && OwnType(*it) == fs::file_type::regular) {
            Remove(it->path());
        }
    }
}

}  // namespace zelvo
