// Entry lists (names built from climbing, rooted, empty and non-ASCII parts, both slashes;
// files, folders and symbolic links) written as a 7z archive by libarchive's own writer and
// unpacked by archive::ExtractArchive into a fresh version folder (ExtractionSandbox). Besides
// the sandbox's checks, an unpacking that succeeds must leave exactly the archive's files, each
// with the content of its last entry, and the folders on their way; unpacking the same archive
// again over them must succeed and leave the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "extraction_sandbox.h"
#include "fuzz_support.h"
#include "fixtures/seven_zip_writer.h"

namespace zelvo::fuzz {
namespace {
namespace fs = std::filesystem;
using testing::SevenZipItem;
using Kind = SevenZipItem::Kind;

constexpr const char* kParts[] = {"a",  "b",  "bin", "..",    ".",     "",    "C:",   "\xC3\xA4", "\xE6\x97\xA5\xE6\x9C\xAC",
                                  "~",  " ",  "..a", "1.0.0", "root",  "...", "a.b", ".zelvo-unpack-x.part"};
constexpr const char* kSeparators[] = {"/", "\\", "//"};
constexpr const char* kCompressions[] = {"store", "deflate", "bzip2", "lzma1", "lzma2", "ppmd"};

// Free text for a name or a link target. NUL would cut it short and the writer wants UTF-8
// (given a target it cannot convert, it reads a null pointer), so printable ASCII.
std::string PrintableText(FuzzedDataProvider& in, std::size_t most) {
    std::string text = in.ConsumeRandomLengthString(most);
    for (char& c : text)
        if (c < 0x20 || c > 0x7E) c = 'x';
    return text;
}

std::string Name(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return PrintableText(in, 40);
    std::string name;
    if (in.ConsumeBool()) name = in.PickValueInArray(kSeparators);
    const int parts = in.ConsumeIntegralInRange(1, 5);
    for (int i = 0; i < parts; ++i) {
        if (i) name += in.PickValueInArray(kSeparators);
        name += in.PickValueInArray(kParts);
    }
    return name;
}

// Where a file entry lands, relative to the version folder: either slash separates, and a name
// may climb out and back in ("../1.0.0/a"). Empty when it lands outside.
fs::path Landing(const fs::path& version, std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    const fs::path file = (version / name).lexically_normal().lexically_relative(version);
    return file.empty() || *file.begin() == ".." ? fs::path() : file;
}

struct Tree {
    std::map<fs::path, std::string> files;
    std::set<fs::path> folders;
    bool operator==(const Tree&) const = default;
};

Tree Expected(const fs::path& version, const std::vector<SevenZipItem>& items) {
    Tree tree;
    for (const auto& item : items) {
        if (item.kind != Kind::File) continue;
        const fs::path file = Landing(version, item.path);
        if (file.empty()) Finding("an entry leaving the version folder was unpacked: " + item.path);
        tree.files[file] = item.content;
        for (fs::path p = file.parent_path(); !p.empty(); p = p.parent_path()) tree.folders.insert(p);
    }
    return tree;
}

Tree Found(const fs::path& version) {
    Tree tree;
    if (!fs::exists(version)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(version)) {
        const fs::path rel = e.path().lexically_relative(version);
        if (e.is_directory()) tree.folders.insert(rel);
        else tree.files[rel] = ReadBytes(e.path());
    }
    return tree;
}

std::string Describe(const std::vector<SevenZipItem>& items) {
    std::string text;
    for (const auto& item : items)
        text += "\n  " + std::string(item.kind == Kind::File ? "file " : item.kind == Kind::Folder ? "folder " : "link ") +
                "\"" + item.path + "\" (" + std::to_string(item.content.size()) + " bytes)";
    return text;
}

}  // namespace
}  // namespace zelvo::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelvo::fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo::fuzz;
    FuzzedDataProvider in(data, size);
    const std::string compression = in.PickValueInArray(kCompressions);
    std::vector<SevenZipItem> items(in.ConsumeIntegralInRange(1, 8));
    for (auto& item : items) {
        item.kind = in.PickValueInArray({Kind::File, Kind::File, Kind::Folder, Kind::Symlink});
        item.perm = in.ConsumeBool() ? 0755 : 0644;
        item.path = Name(in);
        if (item.kind == Kind::File) item.content = in.ConsumeRandomLengthString(300);
        // The writer stores a link without target as an empty stream, which reads back as an
        // empty file: a case of the writer, not of the unpacker.
        if (item.kind == Kind::Symlink) item.content = "/" + PrintableText(in, 40);
    }

    if (std::getenv("ZELVO_FUZZ_VERBOSE")) std::fprintf(stderr, "%s archive:%s\n", compression.c_str(), Describe(items).c_str());
    ExtractionSandbox sandbox;
    try {
        // Level 1: the default levels set up encoders of many MiB per archive, which is slow
        // under the sanitizers and tests nothing more.
        zelvo::testing::WriteSevenZip(sandbox.ArchiveFile(), items, compression, 1);
    } catch (const std::runtime_error&) {
        return 0;  // a list the writer refuses (an empty name) makes no archive to unpack
    }
    if (!sandbox.Extract()) return 0;
    const Tree expected = Expected(sandbox.VersionFolder(), items);
    if (Found(sandbox.VersionFolder()) != expected)
        Finding("the unpacked tree differs from the archive's files:" + Describe(items));
    if (!sandbox.Extract() || Found(sandbox.VersionFolder()) != expected)
        Finding("unpacking the same archive again over its files changed the outcome:" + Describe(items));
    return 0;
}
