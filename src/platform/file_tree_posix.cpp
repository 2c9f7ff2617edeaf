#include "platform/file_tree.h"

#include <fmt/format.h>

#include <system_error>

#include "common/errors.h"
#include "common/text.h"

namespace zelvo::platform {
namespace fs = std::filesystem;

void ForEachFileInTree(const fs::path& folder, const std::function<void(const TreeFile&)>& visit) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const auto type = it->symlink_status(typeError).type();
        if (type == fs::file_type::directory) continue;
        const bool link = type == fs::file_type::symlink;
        const std::uintmax_t size = type == fs::file_type::regular ? it->file_size(typeError) : 0;
        if (typeError) throw IoError(fmt::format("cannot examine {}: {}", text::PathText(it->path()), typeError.message()));
        visit(TreeFile{it->path(), size, link});
    }
    if (ec) {
        const fs::path where = it == end ? folder : it->path();
        throw IoError(fmt::format("cannot list folder {}: {}", text::PathText(where), ec.message()));
    }
}

void RemoveTree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) throw IoError(fmt::format("cannot remove {}: {}", text::PathText(folder), ec.message()));
}

}  // namespace zelvo::platform
