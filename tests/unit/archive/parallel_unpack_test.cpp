// Packages made by 7zz (checked in under fixtures/, see make-fixtures there): LZMA2 folders of
// several blocks, alone and behind the x86 filter, decoded side by side; packages that write
// the same path; chunk headers that lie; a method the readers do not take.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "archive/detail/folder_sink.h"
#include "archive/detail/lzma2_blocks.h"
#include "archive/detail/lzma_chain.h"
#include "archive/seven_zip_index.h"
#include "archive/unpack.h"
#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "platform/sha256.h"

namespace zelvo::archive {
namespace {
namespace fs = std::filesystem;
using testing::FilesUnder;
using testing::ProfileTest;
using testing::ReadFile;
using testing::SourceDir;
using testing::WriteFile;
using ::testing::HasSubstr;

fs::path Fixture(const std::string& name) { return SourceDir() / "tests/unit/archive/fixtures" / name; }

std::string Sha256Text(const std::string& content) {
    platform::Sha256 digest;
    digest.Update(content.data(), content.size());
    std::string text;
    for (const auto byte : digest.Final()) text += fmt::format("{:02x}", byte);
    return text;
}

// The files of a fixture's tree by relative path, with the SHA-256 make-fixtures recorded.
std::map<std::string, std::string> ExpectedTree(const std::string& sums) {
    std::map<std::string, std::string> tree;
    std::istringstream lines(ReadFile(Fixture(sums)));
    for (std::string line; std::getline(lines, line);) tree[line.substr(66)] = line.substr(0, 64);
    return tree;
}

std::map<std::string, std::string> UnpackedTree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& [path, content] : FilesUnder(folder)) tree[path] = Sha256Text(content);
    return tree;
}

// The blocks of the package's first folder coded with LZMA2 alone (filtered = false) or
// behind a filter, with the folder's file offset.
std::pair<std::uint64_t, std::vector<Lzma2Block>> FolderBlocks(const fs::path& package, bool filtered) {
    std::ifstream in(package, std::ios::binary);
    for (const auto& folder : ReadSevenZipIndex(package).folders) {
        if (!EndsInLzma2(folder) || IsLzma2Only(folder) == filtered) continue;
        in.seekg(static_cast<std::streamoff>(folder.packOffset));
        return {folder.packOffset, ScanLzma2Blocks(in, folder.packSize, folder.UnpackSize())};
    }
    return {};
}

class ParallelUnpackTest : public ProfileTest {
protected:
    fs::path Version() const { return profile->Root() / "versions" / "1.0.0"; }
    static PackageWork Package(const fs::path& file) { return PackageWork{file.filename().string(), file, {}, {}}; }
};

TEST_F(ParallelUnpackTest, BlocksDecodedSideBySideGiveTheTreeByteForByte) {
    for (const std::string name : {"blocks.7z", "filtered.7z"}) {
        SCOPED_TRACE(name);
        const bool filtered = name == "filtered.7z";
        ASSERT_GE(FolderBlocks(Fixture(name), filtered).second.size(), 4u);
        fs::remove_all(Version());
        std::vector<std::pair<std::string, bool>> events;
        UnpackPackages(ctx->Runner(), {Package(Fixture(name))}, Version(),
                       [&](const std::string& package, bool completed) { events.emplace_back(package, completed); }, 4);
        EXPECT_EQ(UnpackedTree(Version()), ExpectedTree("tree.sha256"));
        EXPECT_EQ(events, (std::vector<std::pair<std::string, bool>>{{name, false}, {name, true}}));
    }
}

// Where packages write the same path the later one in the given order wins, whether it is the
// one that takes longest (the multi-block archive) or the one done first (a small archive or
// a copied file).
TEST_F(ParallelUnpackTest, LaterPackageWinsASharedPathInEitherFinishingOrder) {
    const fs::path big = Fixture("blocks.7z"), small = Fixture("small.7z");
    WriteFile(profile->Root() / "config.copy", "from copy");
    const PackageWork copy{"config.copy", profile->Root() / "config.copy", Version() / "shared" / "config.bin", [&] {
                               fs::create_directories(Version() / "shared");
                               fs::copy_file(profile->Root() / "config.copy", Version() / "shared" / "config.bin",
                                             fs::copy_options::overwrite_existing);
                           }};
    const std::vector<std::pair<std::vector<PackageWork>, std::string>> cases = {
        {{Package(big), Package(small)}, "from small"},
        {{Package(small), Package(big)}, "from blocks"},
        {{Package(big), copy}, "from copy"},
        {{copy, Package(big)}, "from blocks"},
    };
    for (const auto& [packages, winner] : cases) {
        SCOPED_TRACE(packages.front().name + " then " + packages.back().name);
        fs::remove_all(Version());
        std::vector<std::string> completed;
        UnpackPackages(ctx->Runner(), packages, Version(), [&](const std::string& name, bool done) {
            if (done) completed.push_back(name);
        }, 4);
        EXPECT_EQ(ReadFile(Version() / "shared" / "config.bin"), winner);
        auto expected = ExpectedTree("tree.sha256");
        for (const auto& package : packages)
            if (package.file == small) expected.merge(ExpectedTree("small.sha256"));
        expected["shared/config.bin"] = Sha256Text(winner);
        EXPECT_EQ(UnpackedTree(Version()), expected);
        EXPECT_EQ(completed.size(), static_cast<std::size_t>(std::count_if(packages.begin(), packages.end(),
                                                          [](const auto& p) { return !p.copyTarget; })));
    }
}

// An LZMA2 chunk header changed to state other sizes than its data has fails the package with
// an error naming it; no partial file is left and nothing outside the version folder changes.
TEST_F(ParallelUnpackTest, LzmaChunkHeaderLyingAboutItsSizeFailsThePackage) {
    for (const std::string name : {"blocks.7z", "filtered.7z"}) {
        SCOPED_TRACE(name);
        std::string bytes = ReadFile(Fixture(name));

        // LZMA chunk header: control (0x80 | reset << 5 | unpacked-1 bits 16-20), unpacked-1
        // (2 bytes), packed-1 (2 bytes), properties when reset >= 2.
        const auto byte = [&](std::uint64_t at) { return static_cast<std::uint8_t>(bytes[at]); };
        const auto isLzma = [&](std::uint64_t at) { return byte(at) >= 0x80; };
        const auto unpacked = [&](std::uint64_t at) { return ((byte(at) & 0x1Fu) << 16 | byte(at + 1) << 8 | byte(at + 2)) + 1; };
        const auto packed = [&](std::uint64_t at) { return (byte(at + 3) << 8 | byte(at + 4)) + 1u; };
        const auto next = [&](std::uint64_t at) { return at + (((byte(at) >> 5) & 3) >= 2 ? 6 : 5) + packed(at); };
        const auto setUnpacked = [&](std::uint64_t at, std::uint32_t size) {
            bytes[at] = static_cast<char>((byte(at) & 0xE0) | ((size - 1) >> 16));
            bytes[at + 1] = static_cast<char>((size - 1) >> 8);
            bytes[at + 2] = static_cast<char>(size - 1);
        };
        const auto setPacked = [&](std::uint64_t at, std::uint32_t size) {
            bytes[at + 3] = static_cast<char>((size - 1) >> 8);
            bytes[at + 4] = static_cast<char>(size - 1);
        };

        // The first chunk of a block after the first one, followed by another LZMA chunk.
        const auto [folderAt, blocks] = FolderBlocks(Fixture(name), name == "filtered.7z");
        std::uint64_t chunk = 0;
        for (std::size_t b = 1; b < blocks.size() && !chunk; ++b) {
            const std::uint64_t at = folderAt + blocks[b].packedOffset;
            if (isLzma(at) && isLzma(next(at)) && unpacked(at) > 2) chunk = at;
        }
        ASSERT_NE(chunk, 0u) << "no multi-block LZMA2 folder";

        const std::vector<std::pair<std::string, std::function<void()>>> lies = {
            {"a byte moved to the next chunk's output", [&] {
                 const std::uint64_t after = next(chunk);
                 setUnpacked(after, unpacked(after) + 1);
                 setUnpacked(chunk, unpacked(chunk) - 1);
             }},
            {"one packed byte more", [&] { setPacked(chunk, packed(chunk) + 1); }},
            {"one packed byte less", [&] { setPacked(chunk, packed(chunk) - 1); }},
            {"half its output less", [&] { setUnpacked(chunk, unpacked(chunk) / 2); }},
        };
        const std::string original = bytes;
        for (const auto& [lie, patch] : lies) {
            SCOPED_TRACE(lie);
            bytes = original;
            patch();
            const fs::path liar = profile->Root() / "packages" / "liar.7z";
            WriteFile(liar, bytes);
            fs::remove_all(Version());
            const auto outside = FilesUnder(profile->Root());
            try {
                UnpackPackages(ctx->Runner(), {Package(liar)}, Version(), {}, 4);
                ADD_FAILURE() << "no failure";
            } catch (const ArchiveError& e) {
                EXPECT_THAT(e.what(), HasSubstr("liar.7z"));
            }
            // Entries completed before the damage may stay in the version folder, whole and right.
            const auto expected = ExpectedTree("tree.sha256");
            for (const auto& [path, hash] : UnpackedTree(Version()))
                EXPECT_TRUE(expected.count(path) && expected.at(path) == hash) << path << " is partial or foreign";
            auto after = FilesUnder(profile->Root());
            std::erase_if(after, [](const auto& file) { return file.first.starts_with("versions/"); });
            EXPECT_TRUE(after == outside) << "files outside the version folder changed";
        }
    }
}

TEST_F(ParallelUnpackTest, UnsupportedMethodFailsNamingThePackageAndWritesNothing) {
    // PPMd behind the x86 filter: a combination neither reader decodes.
    try {
        ExtractArchive(Fixture("ppmd-bcj.7z"), Version());
        FAIL() << "no failure";
    } catch (const ArchiveError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ppmd-bcj.7z"));
    }
    EXPECT_TRUE(FilesUnder(Version()).empty());
}

TEST_F(ParallelUnpackTest, DecodedDataOutsideTheFolderEntriesIsAnArchiveError) {
    // A header may state a folder larger than the entries that claim its bytes, or leave a gap
    // before the first: the sink refuses such pieces wherever they fall.
    SevenZipIndex index;
    index.entries = {SevenZipEntry{.name = "a", .hasStream = true, .size = 3, .folder = 0, .offsetInFolder = 2},
                     SevenZipEntry{.name = "b", .hasStream = true, .size = 4, .folder = 0, .offsetInFolder = 5}};
    const std::vector<std::optional<EntryTarget>> noTargets(index.entries.size());
    const std::uint8_t bytes[16] = {};
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        const char* error;  // nullptr: accepted
    };
    for (const Case& c : {Case{2, 7, nullptr}, Case{0, 1, "before"}, Case{2, 8, "beyond"}, Case{6, 9, "beyond"},
                          Case{9, 1, "beyond"}, Case{1, 0, nullptr}}) {
        FolderSink sink(index, 0, noTargets, Version(), "x.7z");
        SCOPED_TRACE(fmt::format("offset {} size {}", c.offset, c.size));
        if (!c.error) {
            EXPECT_NO_THROW(sink.Write(c.offset, bytes, c.size));
            continue;
        }
        try {
            sink.Write(c.offset, bytes, c.size);
            ADD_FAILURE() << "no failure";
        } catch (const ArchiveError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
            EXPECT_THAT(e.what(), HasSubstr("x.7z"));
        }
    }
}

}  // namespace
}  // namespace zelvo::archive
