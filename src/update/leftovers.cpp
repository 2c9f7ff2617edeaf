#include "update/leftovers.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/log.h"
#include "common/text.h"
#include "platform/process.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

bool AllOf(std::string_view s, int (*is)(int)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [is](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

// The middle of `name` between `prefix` and `suffix`, or nothing when it has neither.
std::optional<std::string_view> Between(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// The launcher copy and the record writes go to "<target>.<pid>.tmp" beside their target and
// rename it over it; the file of a process that is gone is a leftover.
bool IsStaleTemporaryFile(std::string_view name) {
    for (std::string_view target : {"ZelvoChat.exe.", "ZelvoChat.exe.new.", "integrity.xef.", "accepted-serials.txt."}) {
        const auto pid = Between(name, target, ".tmp");
        // At most 18 digits: it always fits the id type.
        if (pid && AllOf(*pid, isdigit) && pid->size() <= 18)
            return !platform::ProcessExists(std::stoll(std::string(*pid)));
    }
    return false;
}

bool IsUnpackPart(std::string_view name) {
    const auto id = Between(name, ".zelvo-unpack-", ".part");
    return id && id->size() == 16 && AllOf(*id, isxdigit);
}

void Remove(const fs::path& file) {
    std::error_code ec;
    if (fs::remove(file, ec))
        Log().info("removed leftover of an interrupted run: {file}", fmt::arg("file", text::PathText(file)));
}

}  // namespace

void CleanLeftovers(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Links are never followed: what they point at is not ours to clean.
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        if (type == fs::file_type::directory) {
            // Version folders; the hidden ones (.bundles, .logs) hold no unpacked entries.
            if (name.starts_with('.')) continue;
            std::error_code inner;
            for (fs::directory_iterator part(it->path(), inner); !inner && part != end; part.increment(inner))
                if (IsUnpackPart(part->path().filename().string()) &&
                    part->symlink_status(typeError).type() == fs::file_type::regular)
                    Remove(part->path());
        } else if (type == fs::file_type::regular && IsStaleTemporaryFile(name)) {
            Remove(it->path());
        }
    }
}

}  // namespace zelvo
