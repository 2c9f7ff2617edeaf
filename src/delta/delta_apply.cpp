#include "delta/delta_apply.h"

#include <fmt/format.h>
#include <zstd.h>

#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "common/contained_path.h"
#include "common/file_copy.h"
#include "common/system_error.h"
#include "common/text.h"
#include "common/unpacked_file.h"
#include "delta/zstd_frames.h"
#include "platform/file_operations.h"
#include "platform/mapped_file.h"
#include "platform/sha256.h"

namespace zelvo::delta {
namespace fs = std::filesystem;
namespace {

using text::PathText;

constexpr std::size_t kCopyBlock = 1 << 20;

std::string Hex(const Digest& digest) { return text::LowerHex(digest.data(), digest.size()); }

Digest Sha256Of(const std::uint8_t* data, std::size_t size) {
    platform::Sha256 digest;
    // Fed in pieces: one call over gigabytes would be a single long step for some backends.
    for (std::size_t done = 0; done < size; done += kCopyBlock) digest.Update(data + done, std::min(kCopyBlock, size - done));
    return digest.Final();
}

// An output under its temporary name at the top of the target folder until it is checked;
// removed unless placed.
class PartOutput {
public:
    explicit PartOutput(const fs::path& targetFolder) : path_(targetFolder / UniquePartFileName()) {}
    ~PartOutput() {
        if (placed_) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

    void Place(const fs::path& target, bool executable) {
        if (executable) AddExecuteWhereReadable(path_);
        std::error_code ec;
        platform::CreateFolders(target.parent_path(), ec);
        if (ec) throw IoError(fmt::format("Cannot create folder {}: {}", PathText(target.parent_path()), ec.message()));
        platform::RenameFile(path_, target, ec);
        if (ec) throw IoError(fmt::format("Cannot write file {}: {}", PathText(target), ec.message()));
        placed_ = true;
    }

private:
    fs::path path_;
    bool placed_ = false;
};

struct Job {
    const DeltaIndex* index;
    const OutputFile* out;
    const platform::MappedFile* delta;
    fs::path baseFolder;
    fs::path target;  // the output's place
    fs::path targetFolder;
};

fs::path BasePath(const Job& job) { return ResolveContained(job.index->bases[job.out->base].path).Under(job.baseFolder); }

[[noreturn]] void BaseMismatch(const Job& job, const std::string& what) {
    const BaseFile& base = job.index->bases[job.out->base];
    throw DeltaError(fmt::format("The base file {} {}, the delta expects {} bytes with SHA-256 {}", PathText(BasePath(job)),
                                 what, base.size, Hex(base.sha256)));
}

void RequireOutput(const Job& job, std::uint64_t size, const Digest& sha256) {
    if (size != job.out->size || sha256 != job.out->sha256)
        throw DeltaError(fmt::format("The delta made {} of {} bytes with SHA-256 {}, expected {} bytes with SHA-256 {}",
                                     PathText(job.target), size, Hex(sha256), job.out->size, Hex(job.out->sha256)));
}

// The base file's bytes, copied through one buffer and hashed on the way: the copy takes its
// name only when they are the base the index names, and so also the output it names.
void CopyBase(const Job& job) {
    const fs::path base = BasePath(job);
    std::ifstream in(base, std::ios::binary);
    if (!in) BaseMismatch(job, "cannot be read (" + CrtFileErrorText(errno) + ")");
    PartOutput part(job.targetFolder);
    std::ofstream out(part.Path(), std::ios::binary | std::ios::trunc);
    if (!out) throw IoError("Cannot create " + FileFailureText(errno, part.Path()));
    platform::Sha256 digest;
    auto buffer = std::make_unique<char[]>(kCopyBlock);
    std::uint64_t total = 0;
    while (in) {
        in.read(buffer.get(), kCopyBlock);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        digest.Update(buffer.get(), got);
        total += got;
        if (!out.write(buffer.get(), static_cast<std::streamsize>(got)))
            throw IoError("Cannot write " + FileFailureText(errno, part.Path()));
        if (total > job.out->size) break;  // no base file of the expected size
    }
    if (in.bad()) BaseMismatch(job, "cannot be read (" + CrtFileErrorText(errno) + ")");
    out.close();
    if (!out) throw IoError("Cannot write " + FileFailureText(errno, part.Path()));
    const Digest sum = digest.Final();
    const BaseFile& expected = job.index->bases[job.out->base];
    if (total != expected.size || sum != expected.sha256)
        BaseMismatch(job, fmt::format("has {} bytes with SHA-256 {}", total, Hex(sum)));
    part.Place(job.target, job.out->flags & kExecutable);
}

// An unchanged file: the base file checked, then given its new name as a hard link, so its
// bytes are neither read again nor written (the old release's name goes with its folder).
// Where the volume has no hard links, a checked copy.
void SameAsBase(const Job& job) {
    const fs::path base = BasePath(job);
    const BaseFile& expected = job.index->bases[job.out->base];
    std::error_code ec;
    const auto size = fs::file_size(base, ec);
    if (ec) BaseMismatch(job, "cannot be read (" + ec.message() + ")");
    if (size != expected.size) BaseMismatch(job, fmt::format("has {} bytes", size));
    {
        const platform::MappedFile mapped = platform::MappedFile::OpenRead(base);
        const Digest sum = Sha256Of(mapped.Data(), mapped.Size());
        if (sum != expected.sha256) BaseMismatch(job, fmt::format("has SHA-256 {}", Hex(sum)));
    }
    PartOutput part(job.targetFolder);
    platform::LinkFile(base, part.Path(), ec);
    if (ec) return CopyBase(job);
    part.Place(job.target, job.out->flags & kExecutable);
}

// A zstd frame decoded straight into the mapped output, with the mapped base file as its
// reference prefix for a patch.
// The base is hashed while the frame is decoded (the output takes its name only after both
// checks), so a large file costs the longer of the two, not their sum.
void Decode(TaskRunner& runner, const Job& job) {
    platform::MappedFile base;
    if (job.out->how == How::Patch) {
        try {
            base = platform::MappedFile::OpenRead(BasePath(job));
        } catch (const IoError& e) {
            BaseMismatch(job, std::string("cannot be read (") + e.what() + ")");
        }
        if (base.Size() != job.index->bases[job.out->base].size) BaseMismatch(job, fmt::format("has {} bytes", base.Size()));
    }
    const std::uint8_t* payload = job.delta->Data() + job.out->payloadOffset;
    PartOutput part(job.targetFolder);
    platform::MappedFile out = platform::MappedFile::CreateWrite(part.Path(), job.out->size);
    Digest baseSum{};
    const std::vector<std::exception_ptr> failures = runner.RunAll({
        [&] {
            if (job.out->how == How::Patch) baseSum = Sha256Of(base.Data(), base.Size());
        },
        [&] {
            try {
                DecodeFrame(payload, job.out->payloadSize, base.Data(), base.Size(), out.MutableData(), out.Size());
            } catch (const DeltaError& e) {
                throw DeltaError(fmt::format("Cannot make {}: {}", PathText(job.target), e.what()));
            }
        }});
    if (failures[0]) std::rethrow_exception(failures[0]);
    if (job.out->how == How::Patch && baseSum != job.index->bases[job.out->base].sha256)
        BaseMismatch(job, fmt::format("has SHA-256 {}", Hex(baseSum)));
    if (failures[1]) std::rethrow_exception(failures[1]);
    RequireOutput(job, out.Size(), Sha256Of(out.Data(), out.Size()));
    out.Close();
    part.Place(job.target, job.out->flags & kExecutable);
}

}  // namespace

void ApplyDelta(TaskRunner& runner, const fs::path& deltaFile, const fs::path& baseFolder, const fs::path& targetFolder,
                const ApplyOptions& options) {
    const DeltaIndex index = ReadDeltaIndex(deltaFile);
    const platform::MappedFile delta = platform::MappedFile::OpenRead(deltaFile);
    std::error_code ec;
    platform::CreateFolders(targetFolder, ec);
    if (ec) throw IoError(fmt::format("Cannot create folder {}: {}", PathText(targetFolder), ec.message()));

    std::vector<std::function<void()>> jobs;
    for (const OutputFile& out : index.outputs) {
        Job job{&index, &out, &delta, baseFolder, ResolveContained(out.path).Under(targetFolder), targetFolder};
        jobs.push_back([job, &options, &runner] {
            if (options.throwIfCancelled) options.throwIfCancelled();
            job.out->how == How::SameAsBase ? SameAsBase(job) : Decode(runner, job);
        });
    }
    runner.RunAllOrThrowFirst(jobs, options.concurrency);
}

}  // namespace zelvo::delta
