#pragma once
// A set of changes to a host tree that is kept whole or not at all. Each change is made so
// that it can be undone: new folders are removed again, a replaced file keeps its old bytes
// under a second name (a hard link) until the end, a staged folder is removed again. Until
// Commit every change is undone in reverse order when the transaction ends, so a failure
// anywhere leaves the tree as it was. Files are replaced by a rename, so a web server serving
// the tree meanwhile sees the old file or the new one, never a part of one.
//
// Dry run: nothing is written; each change is reported as "would ...".
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host_writer.h"

namespace zelvo::publish {

using Say = std::function<void(const std::string& line)>;

class HostTransaction {
public:
    HostTransaction(HostWriter& writer, Say say, bool dryRun);
    ~HostTransaction();
    HostTransaction(const HostTransaction&) = delete;
    HostTransaction& operator=(const HostTransaction&) = delete;

    bool DryRun() const { return dryRun_; }

    // Creates `folder` and those of its parents that are missing. Existing folders are left
    // as they are (their mode too).
    void MakeFolders(const std::filesystem::path& folder);
    // A fresh folder beside `final` to fill, then PlaceFolder(staging, final).
    std::filesystem::path MakeStagingFolder(const std::filesystem::path& final);
    void PlaceFolder(const std::filesystem::path& staging, const std::filesystem::path& final);
    // Replaces or creates `file` (its folders made first).
    void ReplaceFile(const std::filesystem::path& file, const std::string& content, std::filesystem::perms mode);
    void ReplaceFileWithCopy(const std::filesystem::path& file, const std::filesystem::path& from,
                             std::filesystem::perms mode);

    // The files and folders written (or, in a dry run, that would be), in order.
    const std::vector<std::filesystem::path>& Changed() const { return changed_; }

    // Keeps every change; drops the undo copies.
    void Commit();

private:
    void Replace(const std::filesystem::path& file, const std::function<void(const std::filesystem::path&)>& writeNew);
    void Undo(std::function<std::optional<std::string>()> step);
    std::filesystem::path Beside(const std::filesystem::path& path, const char* kind) const;
    void Rollback() noexcept;

    HostWriter& writer_;
    Say say_;
    bool dryRun_;
    bool done_ = false;
    std::vector<std::function<std::optional<std::string>()>> undo_;
    std::vector<std::filesystem::path> undoCopies_;
    std::vector<std::filesystem::path> changed_;
};

}  // namespace zelvo::publish
