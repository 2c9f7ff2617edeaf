#include "package_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "common/errors.h"
#include "common/text.h"
#include "names.h"
#include "archive/seven_zip_index.h"
#include "seven_zip_tool.h"
#include "source_files.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

// LZMA2 block size and dictionary of the archives: blocks of 8 MiB let a package of a few
// dozen MiB decode on every core, and a decoding thread holds about one block.
constexpr std::uint64_t kBlockSize = 8ull << 20;
constexpr std::uint64_t kDictionary = 4ull << 20;
// A fixed number of threads: the encoder's output must not depend on the machine's cores.
constexpr int kPackingThreads = 8;

bool IsUnder(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto it = folder.begin(); it != folder.end(); ++it, ++f) {
        if (it->empty()) continue;
        if (f == file.end() || *f != *it) return false;
    }
    return true;
}

std::uint64_t TotalSize(const fs::path& source, const PackagePlan& plan) {
    std::uint64_t total = 0;
    for (auto& f : plan.files) total += fs::file_size(source / f);
    return total;
}

// A name 7zz did not store as it is (or a file it left out) would install something else
// than the source holds: never publish that.
void CheckEntries(const fs::path& target, const PackagePlan& plan) {
    std::multiset<std::string> stored, planned;
    for (const auto& entry : archive::ReadSevenZipIndex(target).entries)
        if (!entry.isFolder) stored.insert(entry.name);
    for (const auto& rel : plan.files) planned.insert(rel.generic_string());
    if (stored != planned) {
        std::error_code ec;
        fs::remove(target, ec);
        throw ArchiveError(fmt::format("7zz did not store the files of {} under their names", plan.name));
    }
}

}  // namespace

std::vector<PackagePlan> PlanPackages(const fs::path& source, const PackagingRules& rules) {
    const auto files = ListSourceFiles(source);
    std::set<std::string> names;  // lower case: the launcher keeps packages side by side on Windows
    auto claimName = [&](const std::string& name) {
        RequirePlainPackageName(name);
        if (!names.insert(text::ToLowerAscii(name)).second)
            throw InvalidDataError("package name used twice (letter case aside): " + name);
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
    if (plan.copied) {
        fs::copy_file(source / plan.files.front(), target, fs::copy_options::overwrite_existing);
        if (progress) progress(plan.name, {total, total, total, true});
        return;
    }
    // 7zz reads the entry list from a file (one quoted name a line, so that a leading space
    // stays, in UTF-8, no wildcards; the names hold no quote or line break, Windows refuses them) and stores the names relative to the folder it runs
    // in. LZMA2 alone, without the x86 filter for programs, restarting its dictionary every
    // block so that each block decodes on its own thread; the dictionary is no larger than a
    // block can use.
    // The same files give the same bytes: the list is sorted, no times are stored, the
    // stored Unix modes come from a view with fixed modes, and the thread count is fixed.
    const fs::path list = fs::path(target) += ".files";
    const fs::path view = fs::path(target) += ".view";
    std::error_code ec;
    auto cleanUp = [&] {
        fs::remove(list, ec);
        fs::remove_all(view, ec);
    };
    try {
        {
            std::ofstream out(list, std::ios::binary | std::ios::trunc);
            for (auto& rel : plan.files) out << '"' << rel.generic_string() << "\"\n";
            if (!out.flush()) throw IoError("cannot write " + list.string());
        }
        MakeFixedModeView(source, plan.files, view);
        if (progress) progress(plan.name, {0, total, 0, false});
        fs::remove(target, ec);
        // -bsp1: 7zz prints its percentage done ("  42% 7 + name"), rewriting the line.
        const auto onOutput = [&](const std::string& piece) {
            const auto percentAt = piece.find('%');
            if (!progress || percentAt == std::string::npos) return;
            auto digits = percentAt;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(piece[digits - 1]))) --digits;
            if (digits == percentAt) return;
            const std::uint64_t percent = std::min<std::uint64_t>(100, std::stoull(piece.substr(digits, percentAt - digits)));
            std::error_code sizeError;
            const auto written = fs::file_size(target, sizeError);
            progress(plan.name, {total * percent / 100, total, sizeError ? 0 : written, false});
        };
        RunSevenZip({"a", "-t7z", "-bsp1", "-y", "-spd", "-scsUTF-8", "-mf=off", "-mtm=off", "-mtc=off", "-mta=off",
                     fmt::format("-mmt={}", kPackingThreads),
                     fmt::format("-m0=LZMA2:d={}b:c={}b", kDictionary, kBlockSize), fs::absolute(target).string(),
                     "@" + fs::absolute(list).string()},
                    view, onOutput);
    } catch (...) {
        cleanUp();
        fs::remove(target, ec);
        throw;
    }
    cleanUp();
    CheckEntries(target, plan);
    if (progress) progress(plan.name, {total, total, fs::file_size(target), true});
}

}  // namespace zelvo::publish
