#include "archive/unpack.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/detail/block_relay.h"
#include "archive/detail/branch_filter.h"
#include "archive/detail/entry_files.h"
#include "archive/detail/entry_names.h"
#include "archive/detail/folder_sink.h"
#include "archive/detail/libarchive_extract.h"
#include "archive/detail/lzma2_blocks.h"
#include "archive/detail/lzma_chain.h"
#include "archive/detail/memory_budget.h"
#include "archive/seven_zip_index.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/long_path.h"
#include "platform/self_path.h"

namespace zelvo::archive {
namespace fs = std::filesystem;
namespace {

using text::PathText;

// Buffers of one decoding job beside its dictionary (input, output, decoder state).
constexpr std::uint64_t kJobOverhead = 3ull << 20;
// What a libarchive job is assumed to hold when its methods name no dictionary.
constexpr std::uint64_t kDefaultCoderMemory = 16ull << 20;
constexpr std::size_t kNoPackage = std::numeric_limits<std::size_t>::max();

// The file a path names, as the text that decides which package writes it: two entries the
// file system takes for one file (letter case aside on Windows) get the same key.
std::string PathKey(const fs::path& path) {
    return PathText(platform::PathCompareKey(platform::FullPath(path)));
}

// Memory a whole-archive libarchive job may hold: its largest coder.
std::uint64_t LibarchiveMemory(const SevenZipIndex& index) {
    std::uint64_t largest = kDefaultCoderMemory;
    for (const auto& folder : index.folders) {
        largest = std::max(largest, std::min(DictionarySize(folder), folder.UnpackSize()));
        for (const auto& coder : folder.coders)
            if (coder.id == sevenzip_method::kPpmd && coder.props.size() == 5)
                largest = std::max<std::uint64_t>(largest, coder.props[1] | (coder.props[2] << 8) |
                                                               (coder.props[3] << 16) |
                                                               (std::uint64_t(coder.props[4]) << 24));
    }
    return largest + kJobOverhead;
}

struct ArchivePlan {
    SevenZipIndex index;
    std::vector<std::optional<EntryTarget>> targets;  // file entries, resolved
    std::vector<bool> write;                          // the entries this package writes
    std::vector<std::unique_ptr<FolderSink>> sinks;
    std::vector<std::unique_ptr<BlockRelay>> relays;  // after the sinks their filters feed
};

struct Package {
    const PackageWork* work = nullptr;
    std::size_t order = 0;
    std::unique_ptr<ArchivePlan> plan;  // archives only
    bool copyWins = false;
    std::exception_ptr planFailure;  // reported by the package's one job, so its row begins
    std::atomic<int> jobsLeft{0};
    std::atomic<bool> failed{false};
};

struct Job {
    std::size_t package;
    std::uint64_t memory;
    std::function<void()> run;
};

class Unpacking {
public:
    Unpacking(const std::vector<PackageWork>& works, const fs::path& dir, const UnpackEvent& onUnpack)
        : dir_(dir), destination_(DestinationText(dir)), onUnpack_(onUnpack), budget_(UnpackMemoryBudget()) {
        packages_.reserve(works.size());
        for (std::size_t i = 0; i < works.size(); ++i) {
            packages_.push_back(std::make_unique<Package>());
            packages_.back()->work = &works[i];
            packages_.back()->order = i;
        }
    }

    void Run(TaskRunner& runner, unsigned concurrency) {
        Plan();
        std::vector<std::function<void()>> runs;
        for (auto& job : jobs_) runs.push_back([this, &job] { RunJob(job); });
        const auto failures = runner.RunAll(runs, concurrency);
        // The earliest package in manifest order that failed; jobs of later packages may have
        // been skipped once it had.
        std::exception_ptr first;
        std::size_t firstPackage = kNoPackage;
        for (std::size_t i = 0; i < failures.size(); ++i)
            if (failures[i] && jobs_[i].package < firstPackage) {
                first = failures[i];
                firstPackage = jobs_[i].package;
            }
        if (first) std::rethrow_exception(first);
    }

private:
    // Reads every entry list, decides which package writes each path, and lays out the jobs.
    void Plan() {
        std::map<std::string, std::pair<std::size_t, std::size_t>> writer;  // path -> (package, entry)
        for (auto& pkg : packages_) {
            const PackageWork& work = *pkg->work;
            if (work.copyTarget) {
                writer[PathKey(*work.copyTarget)] = {pkg->order, kNoPackage};
                continue;
            }
            pkg->plan = std::make_unique<ArchivePlan>();
            try {
                ReadEntries(*pkg, writer);
            } catch (...) {
                pkg->planFailure = std::current_exception();
                pkg->plan.reset();
            }
        }
        for (auto& pkg : packages_) {
            if (!pkg->plan) continue;
            ArchivePlan& plan = *pkg->plan;
            plan.write.assign(plan.index.entries.size(), false);
            for (std::size_t i = 0; i < plan.targets.size(); ++i) {
                if (!plan.targets[i]) continue;
                const auto it = writer.find(PathKey(plan.targets[i]->file));
                plan.write[i] = it != writer.end() && it->second == std::make_pair(pkg->order, i);
                if (!plan.write[i]) plan.targets[i].reset();  // decoded and checked, not written
            }
        }
        for (auto& pkg : packages_) {
            if (pkg->work->copyTarget) {
                const auto it = writer.find(PathKey(*pkg->work->copyTarget));
                pkg->copyWins = it != writer.end() && it->second.first == pkg->order;
                AddJob(*pkg, 0, [&work = *pkg->work, wins = pkg->copyWins] {
                    if (wins) work.copy();
                });
            } else if (pkg->planFailure) {
                AddFailure(*pkg, pkg->planFailure);
            } else {
                PlanArchive(*pkg);
            }
        }
    }

    void ReadEntries(Package& pkg, std::map<std::string, std::pair<std::size_t, std::size_t>>& writer) {
        const PackageWork& work = *pkg.work;
        ArchivePlan& plan = *pkg.plan;
        try {
            plan.index = ReadSevenZipIndex(work.file);
        } catch (const ArchiveError& e) {
            throw ArchiveError(fmt::format("Cannot open {} as a 7z archive: {}", PathText(work.file), e.what()));
        }
        CheckEntryNames(work.name, plan.index.entries, entryNames_);
        plan.targets.resize(plan.index.entries.size());
        for (std::size_t i = 0; i < plan.index.entries.size(); ++i) {
            const SevenZipEntry& e = plan.index.entries[i];
            if (e.isFolder || e.isAnti) continue;
            plan.targets[i] = ResolveEntry(destination_, e.name);
            if (!e.IsLink()) {
                writer[PathKey(plan.targets[i]->file)] = {pkg.order, i};
                continue;
            }
            // A link could point anywhere: it is decoded (its folder's CRCs need it), never made.
            Log().warn("skipped entry {entry} of archive {archive}: only plain files are unpacked",
                       fmt::arg("entry", e.name), fmt::arg("archive", PathText(work.file)));
        }
    }

    // The blocks of every folder coded with LZMA2 (empty for the others). A damaged chunk
    // header fails the package here, before any of its jobs exists.
    static std::vector<std::vector<Lzma2Block>> ScanBlocks(const ArchivePlan& plan, const fs::path& file) {
        std::vector<std::vector<Lzma2Block>> blocks(plan.index.folders.size());
        std::ifstream in(file, std::ios::binary);
        for (std::size_t f = 0; f < blocks.size(); ++f) {
            const SevenZipFolder& folder = plan.index.folders[f];
            if (!EndsInLzma2(folder)) continue;
            in.seekg(static_cast<std::streamoff>(folder.packOffset));
            try {
                blocks[f] = ScanLzma2Blocks(in, folder.packSize, folder.UnpackSize());
            } catch (const ArchiveError& e) {
                throw ArchiveError(fmt::format("Cannot unpack archive {}: {}", PathText(file), e.what()));
            }
        }
        return blocks;
    }

    void PlanArchive(Package& pkg) {
        ArchivePlan& plan = *pkg.plan;
        const fs::path& file = pkg.work->file;
        const std::string fileText = PathText(file);
        const bool ours = std::all_of(plan.index.folders.begin(), plan.index.folders.end(), EndsInLzma2);
        if (!ours) {
            AddJob(pkg, LibarchiveMemory(plan.index), [this, &file, &plan] { ExtractWithLibarchive(file, dir_, plan.write); });
            return;
        }
        std::vector<std::vector<Lzma2Block>> folderBlocks;
        try {
            folderBlocks = ScanBlocks(plan, file);
        } catch (...) {
            AddFailure(pkg, std::current_exception());
            return;
        }
        // Empty files need no decoding; this job also stands for an archive with no content.
        AddJob(pkg, 0, [this, &plan] { WriteEmptyEntries(plan); });
        for (std::size_t f = 0; f < plan.index.folders.size(); ++f) {
            const SevenZipFolder& folder = plan.index.folders[f];
            plan.sinks.push_back(std::make_unique<FolderSink>(plan.index, static_cast<int>(f), plan.targets, dir_, fileText));
            FolderSink& sink = *plan.sinks.back();
            const std::uint64_t dictionary = DictionarySize(folder);
            const std::vector<Lzma2Block>& blocks = folderBlocks[f];
            if (blocks.size() <= 1) {
                AddJob(pkg, std::min(dictionary, folder.UnpackSize()) + kJobOverhead, [&file, &folder, &sink, fileText] {
                    const Stretch whole{folder.packOffset, folder.packSize, folder.UnpackSize(), false};
                    DecodeStretch(file, folder, ChainPart::Whole, whole, fmt::format("Cannot unpack archive {}", fileText),
                                  SinkAt(sink, 0));
                });
                continue;
            }
            // Blocks decoded side by side. Without filters each writes its share of the
            // output at its offset; filters see the blocks' output in order, through a relay.
            BlockRelay* relay = IsLzma2Only(folder) ? nullptr : FilterRelay(plan, folder, sink, blocks.size(), fileText);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                const Lzma2Block block = blocks[b];
                const Stretch stretch{folder.packOffset + block.packedOffset, block.packedSize, block.unpackSize, true};
                AddJob(pkg, std::min(dictionary, block.unpackSize) + kJobOverhead, [&file, &folder, &sink, relay, stretch, block, b, fileText] {
                    const std::string what = fmt::format("Cannot unpack archive {} (LZMA2 block {})", fileText, b + 1);
                    if (!relay) return DecodeStretch(file, folder, ChainPart::Whole, stretch, what, SinkAt(sink, block.unpackOffset));
                    DecodeStretch(file, folder, ChainPart::Compressor, stretch, what,
                                  [relay, b](const std::uint8_t* data, std::size_t n) { relay->Write(b, data, n); });
                    relay->Finish(b);
                });
            }
        }
    }

    // The relay and filters of a folder of LZMA2 behind filters, owned by its plan.
    BlockRelay* FilterRelay(ArchivePlan& plan, const SevenZipFolder& folder, FolderSink& sink, std::size_t blocks,
                            const std::string& fileText) {
        auto filter = std::make_shared<BranchFilter>(folder, SinkAt(sink, 0), fmt::format("Cannot unpack archive {}", fileText));
        plan.relays.push_back(std::make_unique<BlockRelay>(
            blocks, dir_, [filter](const std::uint8_t* data, std::size_t n) { filter->Feed(data, n); },
            [filter] { filter->Finish(); }));
        return plan.relays.back().get();
    }

    struct Stretch {
        std::uint64_t packedAt, packedSize, unpackSize;
        bool cutOut;  // a block cut out of a longer LZMA2 stream, without its end mark
    };
    using Output = std::function<void(const std::uint8_t*, std::size_t)>;

    // Writes to the sink from `offset` on, moving along with each piece.
    static Output SinkAt(FolderSink& sink, std::uint64_t offset) {
        return [&sink, at = offset](const std::uint8_t* data, std::size_t n) mutable {
            sink.Write(at, data, n);
            at += n;
        };
    }

    static void DecodeStretch(const fs::path& file, const SevenZipFolder& folder, ChainPart part, const Stretch& stretch,
                              const std::string& what, const Output& output) {
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(stretch.packedAt));
        if (!in) throw ArchiveError(what + ": cannot read the package file");
        LzmaChainDecoder decoder(folder, stretch.unpackSize, part);
        DecodeChain(in, stretch.packedSize, decoder, stretch.unpackSize, output, what, stretch.cutOut);
    }

    void WriteEmptyEntries(const ArchivePlan& plan) {
        for (std::size_t i = 0; i < plan.index.entries.size(); ++i) {
            const SevenZipEntry& e = plan.index.entries[i];
            if (!plan.write[i] || e.size != 0) continue;
            PartFile part(dir_);
            part.CommitAs(*plan.targets[i], 0, e.IsExecutable());
        }
    }

    void AddJob(Package& pkg, std::uint64_t memory, std::function<void()> run) {
        ++pkg.jobsLeft;
        jobs_.push_back(Job{pkg.order, memory, std::move(run)});
    }

    // A package that failed before its content was reached fails in its one job, so that its
    // row begins and the earliest failing package is the one reported.
    void AddFailure(Package& pkg, std::exception_ptr failure) {
        AddJob(pkg, 0, [failure] { std::rethrow_exception(failure); });
        // Nothing after a package that fails already needs to start.
        firstFailed_ = std::min(firstFailed_.load(), pkg.order);
    }

    void RunJob(const Job& job) {
        Package& pkg = *packages_[job.package];
        if (firstFailed_.load() < job.package) return;  // an earlier package failed: stop here
        Announce(job.package);
        budget_.Acquire(job.memory);
        try {
            job.run();
        } catch (...) {
            budget_.Release(job.memory);
            pkg.failed = true;
            std::size_t current = firstFailed_.load();
            while (job.package < current && !firstFailed_.compare_exchange_weak(current, job.package)) {
            }
            throw;
        }
        budget_.Release(job.memory);
        if (--pkg.jobsLeft == 0 && !pkg.failed) {
            if (pkg.plan)
                for (const auto& sink : pkg.plan->sinks) sink->CheckComplete();
            if (!pkg.work->copyTarget && onUnpack_) onUnpack_(pkg.work->name, true);
        }
    }

    // Start events go out in manifest order: a job announces its package and every earlier
    // one not announced yet.
    void Announce(std::size_t package) {
        std::lock_guard lock(announceMutex_);
        for (; announced_ <= package; ++announced_) {
            const PackageWork& work = *packages_[announced_]->work;
            if (!work.copyTarget && onUnpack_) onUnpack_(work.name, false);
        }
    }

    const fs::path dir_;
    const std::string destination_;
    const UnpackEvent& onUnpack_;
    MemoryBudget budget_;
    std::vector<std::unique_ptr<Package>> packages_;
    std::vector<Job> jobs_;
    ReleaseEntryNames entryNames_;
    std::atomic<std::size_t> firstFailed_{kNoPackage};
    std::mutex announceMutex_;
    std::size_t announced_ = 0;
};

}  // namespace

unsigned DefaultUnpackConcurrency() { return std::max(1u, std::thread::hardware_concurrency()); }

std::uint64_t UnpackMemoryBudget() { return 320ull << 20; }

void UnpackPackages(TaskRunner& runner, const std::vector<PackageWork>& packages, const fs::path& dir,
                    const UnpackEvent& onUnpack, unsigned concurrency) {
    Unpacking(packages, dir, onUnpack).Run(runner, concurrency);
}

void ExtractArchive(const fs::path& archiveFile, const fs::path& dir) {
    TaskRunner runner(DefaultUnpackConcurrency());
    UnpackPackages(runner, {PackageWork{PathText(archiveFile.filename()), archiveFile, {}, {}}}, dir, {},
                   DefaultUnpackConcurrency());
}

}  // namespace zelvo::archive
