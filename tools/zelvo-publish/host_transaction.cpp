#include "host_transaction.h"

#include <unistd.h>

#include <fmt/format.h>

namespace zelvo::publish {
namespace fs = std::filesystem;

HostTransaction::HostTransaction(HostWriter& writer, Say say, bool dryRun)
    : writer_(writer), say_(std::move(say)), dryRun_(dryRun) {}

HostTransaction::~HostTransaction() {
    if (!done_) Rollback();
}

void HostTransaction::Undo(std::function<std::optional<std::string>()> step) { undo_.push_back(std::move(step)); }

fs::path HostTransaction::Beside(const fs::path& path, const char* kind) const {
    fs::path beside = path;
    beside += fmt::format(".{}-{}", kind, ::getpid());
    return beside;
}

void HostTransaction::MakeFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (dryRun_) {
            say_("would create folder " + it->string());
            continue;
        }
        writer_.MakeFolder(*it);
        Undo([this, f = *it] { return writer_.Remove(f); });
    }
}

fs::path HostTransaction::MakeStagingFolder(const fs::path& final) {
    MakeFolders(final.parent_path());
    const fs::path staging = Beside(final, "staging");
    if (dryRun_) return staging;
    writer_.MakeFolder(staging);
    Undo([this, staging] { return writer_.Remove(staging); });
    return staging;
}

void HostTransaction::PlaceFolder(const fs::path& staging, const fs::path& final) {
    changed_.push_back(final);
    if (dryRun_) {
        say_("would create " + final.string());
        return;
    }
    writer_.Rename(staging, final);
    Undo([this, final] { return writer_.Remove(final); });
}

void HostTransaction::ReplaceFile(const fs::path& file, const std::string& content, fs::perms mode) {
    changed_.push_back(file);
    if (dryRun_) {
        say_(fmt::format("would write {} ({} bytes)", file.string(), content.size()));
        return;
    }
    Replace(file, [&](const fs::path& temp) { writer_.WriteFile(temp, content, mode); });
}

void HostTransaction::ReplaceFileWithCopy(const fs::path& file, const fs::path& from, fs::perms mode) {
    changed_.push_back(file);
    if (dryRun_) {
        say_("would copy " + from.string() + " to " + file.string());
        return;
    }
    Replace(file, [&](const fs::path& temp) { writer_.CopyFile(from, temp, mode); });
}

void HostTransaction::Replace(const fs::path& file, const std::function<void(const fs::path&)>& writeNew) {
    MakeFolders(file.parent_path());
    const std::size_t mark = undo_.size();
    std::optional<fs::path> old;
    if (fs::exists(file)) {
        old = Beside(file, "old");
        writer_.Link(file, *old);
        Undo([this, o = *old] { return writer_.Remove(o); });
    }
    const fs::path temp = Beside(file, "tmp");
    writeNew(temp);
    Undo([this, temp] { return writer_.Remove(temp); });
    writer_.Rename(temp, file);
    undo_.resize(mark);
    if (old) {
        undoCopies_.push_back(*old);
        Undo([this, o = *old, file] { return writer_.MoveBack(o, file); });
    } else {
        Undo([this, file] { return writer_.Remove(file); });
    }
}

void HostTransaction::Commit() {
    done_ = true;
    undo_.clear();
    for (const auto& copy : undoCopies_)
        if (auto problem = writer_.Remove(copy)) say_("warning: " + *problem);
}

void HostTransaction::Rollback() noexcept {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
        try {
            if (auto problem = (*it)()) say_("warning: could not restore the host tree: " + *problem);
        } catch (...) {
        }
    }
    undo_.clear();
}

}  // namespace zelvo::publish
