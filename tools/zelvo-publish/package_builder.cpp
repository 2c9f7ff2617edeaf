#include "package_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

#include "common/errors.h"
#include "names.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

bool IsUnder(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
        if (it->empty()) continue;
        if (f == file.end() || *f != *it) return false;
    }
    return true;
}

std::vector<fs::path> ListFiles(const fs::path& source) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink())
            throw InvalidDataError("links are not published: " + it->path().string());
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), source));
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::uint64_t TotalSize(const fs::path& source, const PackagePlan& plan) {
    std::uint64_t total = 0;
    for (auto& f : plan.files) total += fs::file_size(source / f);
    return total;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// libarchive converts entry names to the 7z format's UTF-16 through the thread's locale: a
// UTF-8 locale keeps non-ASCII names whatever the user's locale is.
class Utf8Locale {
public:
    Utf8Locale() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
        if (!locale_) throw ArchiveError("the C.UTF-8 locale is not available");
        previous_ = uselocale(locale_);
    }
    ~Utf8Locale() {
        uselocale(previous_);
        freelocale(locale_);
    }

private:
    locale_t locale_;
    locale_t previous_;
};

void Check(archive* a, int rc, const std::string& what) {
    if (rc < ARCHIVE_WARN) throw ArchiveError(what + ": " + (archive_error_string(a) ? archive_error_string(a) : "failed"));
}

}  // namespace

std::vector<PackagePlan> PlanPackages(const fs::path& source, const PackagingRules& rules) {
    if (!fs::is_directory(source)) throw InvalidDataError("source folder does not exist: " + source.string());
    auto files = ListFiles(source);
    std::set<std::string> names;
    auto claimName = [&](const std::string& name) {
        RequirePlainPackageName(name);
        if (!names.insert(name).second) throw InvalidDataError("package name used twice: " + name);
    };

    std::vector<PackagePlan> plans;
    std::set<fs::path> claimed;
    for (auto& [name, file] : rules.copies) {
        claimName(name);
        fs::path rel = file.lexically_normal();
        if (rel.is_absolute() || !fs::is_regular_file(source / rel) || *rel.begin() == "..")
            throw InvalidDataError("copied file is not a file of the source: " + file.string());
        claimed.insert(rel);
        plans.push_back({name, true, {rel}});
    }
    for (auto& [name, folder] : rules.archives) {
        claimName(name);
        fs::path rel = folder.lexically_normal();
        if (rel.is_absolute() || !fs::is_directory(source / rel) || *rel.begin() == "..")
            throw InvalidDataError("package folder is not a folder of the source: " + folder.string());
        PackagePlan plan{name, false, {}};
        for (auto& f : files)
            if (IsUnder(f, rel) && !claimed.count(f)) plan.files.push_back(f);
        for (auto& f : plan.files) claimed.insert(f);
        if (plan.files.empty()) throw InvalidDataError("package " + name + " would be empty");
        plans.push_back(std::move(plan));
    }
    PackagePlan core{rules.coreName, false, {}};
    for (auto& f : files)
        if (!claimed.count(f)) core.files.push_back(f);
    if (!core.files.empty()) {
        claimName(core.name);
        plans.insert(plans.begin(), std::move(core));
    }
    if (plans.empty()) throw InvalidDataError("the source folder has no files: " + source.string());
    return plans;
}

void BuildPackage(const fs::path& source, const PackagePlan& plan, const fs::path& target, const Progress& progress) {
    const std::uint64_t total = TotalSize(source, plan);
    std::uint64_t done = 0;
    if (plan.copied) {
        fs::copy_file(source / plan.files.front(), target, fs::copy_options::overwrite_existing);
        if (progress) progress(plan.name, total, total);
        return;
    }
    Utf8Locale utf8;
    std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
    Check(a.get(), archive_write_set_format_7zip(a.get()), "7z format");
    Check(a.get(), archive_write_set_format_option(a.get(), "7zip", "compression", "lzma2"), "7z compression");
    Check(a.get(), archive_write_open_filename(a.get(), target.c_str()), "open " + target.string());
    std::vector<char> buffer(1 << 16);
    for (auto& rel : plan.files) {
        fs::path file = source / rel;
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), rel.generic_string().c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        auto perms = fs::status(file).permissions();
        archive_entry_set_perm(entry.get(), static_cast<unsigned>(perms) & 0777);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(fs::file_size(file)));
        // A warning here means the name could not be stored as it is: never publish that.
        int rc = archive_write_header(a.get(), entry.get());
        Check(a.get(), rc == ARCHIVE_WARN ? ARCHIVE_FATAL : rc, "entry " + rel.string());
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw IoError("cannot read " + file.string());
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                ::close(fd);
                throw IoError("cannot read " + file.string());
            }
            if (n == 0) break;
            if (archive_write_data(a.get(), buffer.data(), static_cast<size_t>(n)) < 0) {
                ::close(fd);
                Check(a.get(), ARCHIVE_FATAL, "write " + rel.string());
            }
            done += static_cast<std::uint64_t>(n);
            if (progress) progress(plan.name, done, total);
        }
        ::close(fd);
    }
    Check(a.get(), archive_write_close(a.get()), "close " + target.string());
}

}  // namespace zelvo::publish
