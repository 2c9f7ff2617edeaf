/*
 * Builds a delta in four passes: hash the files, choose how each output is made, encode the
 * payloads in parallel, then join index and payloads in a file that is renamed to its final name.
 * The hashes decide which outputs need no payload, and the encodings fill in the payload sizes, so
 * the index can be written only after both. The position i in `target` is the common key: it
 * selects the output record, the patch base and the name of the scratch file.
 */
#include "delta/delta_make.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "common/file_copy.h"
#include "common/text.h"
#include "delta/delta_index.h"
#include "delta/zstd_frames.h"
#include "platform/file_operations.h"
#include "platform/mapped_file.h"
#include "platform/sha256.h"

namespace zelvo::delta {
namespace fs = std::filesystem;
namespace {

Digest HashOf(const platform::MappedFile& file) {
    platform::Sha256 digest;
    digest.Update(file.Data(), file.Size());
    return digest.Final();
}

// The temporary files of one making: removed whatever happens.
struct Scratch {
    std::vector<fs::path> files;
    ~Scratch() {
        std::error_code ignored;
        for (const fs::path& f : files) fs::remove(f, ignored);
    }
};

}  // namespace

MadeDelta MakeDelta(TaskRunner& runner, const std::vector<SourceFile>& base, const std::vector<SourceFile>& target,
                    const fs::path& out, const MakeOptions& options) {
    // Sized before the jobs start: each job writes only its own elements, so they need no lock and
    // no vector is resized under them.
    std::vector<Digest> baseHashes(base.size()), targetHashes(target.size());
    std::vector<std::uint64_t> baseSizes(base.size()), targetSizes(target.size());
    {
        std::vector<std::function<void()>> hashes;
        for (std::size_t i = 0; i < base.size(); ++i)
            hashes.push_back([&, i] {
                const auto file = platform::MappedFile::OpenRead(base[i].file);
                baseHashes[i] = HashOf(file);
                baseSizes[i] = file.Size();
            });
        for (std::size_t i = 0; i < target.size(); ++i)
            hashes.push_back([&, i] {
                const auto file = platform::MappedFile::OpenRead(target[i].file);
                targetHashes[i] = HashOf(file);
                targetSizes[i] = file.Size();
            });
        runner.RunAllOrThrowFirst(hashes);
    }

    std::map<Digest, std::size_t> byHash;
    std::map<std::string, std::size_t> byPath, byPathFolded;
    // Runs backwards so that the lowest position wins when keys repeat: with equal bytes at 2 and
    // 5, 5 is stored first and 2 then replaces it.
    for (std::size_t i = base.size(); i-- > 0;) {
        byHash[baseHashes[i]] = i;
        byPath[base[i].path] = i;
        byPathFolded[text::ToLowerAscii(base[i].path)] = i;
    }

    // The index lists only the base files an output needs, in the order first needed.
    DeltaIndex index;
    // Maps a position in `base` to its place in index.bases. Outputs that need the bases 7, 3 and
    // 7 get 0, 1 and 0, and the index lists two files.
    std::map<std::size_t, std::uint32_t> listed;
    const auto list = [&](std::size_t i) {
        const auto [it, added] = listed.emplace(i, static_cast<std::uint32_t>(index.bases.size()));
        if (added) index.bases.push_back(BaseFile{base[i].path, baseSizes[i], baseHashes[i]});
        return it->second;
    };
    MadeDelta made;
    // Holds positions in `base`, where the file to open is found. o.base counts in index.bases
    // instead and could pick a different file there.
    std::vector<std::optional<std::size_t>> patchBase(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        OutputFile& o = index.outputs.emplace_back();
        o.path = target[i].path;
        o.size = targetSizes[i];
        o.sha256 = targetHashes[i];
        o.flags = target[i].executable ? kExecutable : 0;
        if (const auto same = byHash.find(targetHashes[i]); same != byHash.end()) {
            o.how = How::SameAsBase;
            o.base = list(same->second);
            ++made.same;
            continue;
        }
        // The base file at the same path (letter case aside, as on Windows) is the reference.
        std::optional<std::size_t> reference;
        // The exact path goes first: where the base has 'App.txt' and then 'app.txt', a target
        // 'app.txt' takes the second, while the folded map alone would give the first.
        if (const auto at = byPath.find(target[i].path); at != byPath.end()) reference = at->second;
        else if (const auto folded = byPathFolded.find(text::ToLowerAscii(target[i].path)); folded != byPathFolded.end())
            reference = folded->second;
        // An empty base file offers nothing to match against, so the output goes whole.
        if (reference && baseSizes[*reference] > 0) {
            o.how = How::Patch;
            o.base = list(*reference);
            patchBase[i] = reference;
            ++made.patched;
        } else {
            o.how = How::Whole;
            ++made.whole;
        }
    }

    // Each payload into a scratch file of its own, side by side; then the index and the
    // payloads in order into one file.
    Scratch scratch;
    std::vector<std::function<void()>> encodings;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // The jobs keep references into index.outputs. The vector is complete by now, so nothing
        // moves its elements.
        OutputFile& o = index.outputs[i];
        if (o.how == How::SameAsBase) continue;
        // For an `out` named app.delta, target 3 gets .app.delta.3.payload. The joining loop below
        // builds the same name again, so the two must change together.
        const fs::path payload = out.parent_path() / fmt::format(".{}.{}.payload", out.filename().string(), i);
        scratch.files.push_back(payload);
        encodings.push_back([&, i, payload, &o = o] {
            const auto data = platform::MappedFile::OpenRead(target[i].file);
            platform::MappedFile reference;
            if (patchBase[i]) reference = platform::MappedFile::OpenRead(base[*patchBase[i]].file);
            std::ofstream file(payload, std::ios::binary | std::ios::trunc);
            if (!file) throw IoError("Cannot create " + FileFailureText(errno, payload));
            o.payloadSize = EncodeFrame(data.Data(), data.Size(), reference.Data(), reference.Size(), options.level, file);
            // Closing flushes the last buffered bytes, so a write error may show only after it.
            file.close();
            if (!file) throw IoError("Cannot write " + FileFailureText(errno, payload));
        });
    }
    runner.RunAllOrThrowFirst(encodings, options.concurrency);

    // Lies in the same folder as `out`, so the rename need not move data between volumes.
    const fs::path part = out.parent_path() / ("." + out.filename().string() + ".part");
    // After a successful rename this name is gone, and the removal by Scratch finds nothing there.
    scratch.files.push_back(part);
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        if (!file) throw IoError("Cannot create " + FileFailureText(errno, part));
        WriteDeltaIndex(file, index);
        // Must follow the order of index.outputs, as the reader finds each payload by adding up
        // the sizes before it.
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (index.outputs[i].how == How::SameAsBase) continue;
            std::ifstream payload(out.parent_path() / fmt::format(".{}.{}.payload", out.filename().string(), i), std::ios::binary);
            // Inserting an empty stream buffer sets failbit, hence the guard. Where bytes are
            // expected but none can be read, that same failbit reaches the check after the close.
            if (index.outputs[i].payloadSize > 0) file << payload.rdbuf();
        }
        file.close();
        if (!file) throw IoError("Cannot write " + FileFailureText(errno, part));
    }
    std::error_code ec;
    made.size = fs::file_size(part, ec);
    platform::RenameFile(part, out, ec);
    if (ec) throw IoError(fmt::format("Cannot write {}: {}", text::PathText(out), ec.message()));
    return made;
}

}  // namespace zelvo::delta
