/*
 * Makes temporary names for files being written and gives readable files their execute bits.
 */
#include "common/unpacked_file.h"

#include <fmt/format.h>

#include <random>
#include <system_error>

namespace zelvo {
namespace fs = std::filesystem;

std::string UniquePartFileName() {
    // One generator per thread, so concurrent calls share no state and need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    return fmt::format(".zelvo-unpack-{:016x}.part", random());
}

void AddExecuteWhereReadable(const fs::path& file) {
    using fs::perms;
    std::error_code ec;
    const perms current = fs::status(file, ec).permissions();
    if (ec) return;
    perms add = perms::none;
    // Mode 0640 gains owner and group execute and becomes 0750; others, without read, gain
    // nothing.
    if ((current & perms::owner_read) != perms::none) add |= perms::owner_exec;
    if ((current & perms::group_read) != perms::none) add |= perms::group_exec;
    if ((current & perms::others_read) != perms::none) add |= perms::others_exec;
    fs::permissions(file, add, fs::perm_options::add, ec);
}

}  // namespace zelvo
