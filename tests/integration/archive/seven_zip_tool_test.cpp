// Packages made at test time by 7zz, unpacked by ZelvoArchive and compared byte for byte with
// their sources. The unpacking runs as a program started with LC_ALL=C would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>

#include "common/errors.h"
#include "common/task_runner.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "platform/process.h"
#include "update/lzma2_blocks.h"
#include "update/lzma_chain.h"
#include "update/package_unpack.h"
#include "update/seven_zip_index.h"
#include "update/zelvo_archive.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using testing::FilesUnder;
using testing::ReadFile;
using testing::ProfileTest;
using testing::ScopedEnv;
using testing::WriteFile;
using ::testing::HasSubstr;

class SevenZipToolTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        // An ELF program makes 7zz pick its x86 filter (BCJ, BCJ2).
        fs::create_directories(source / "bin");
        fs::copy_file("/bin/bash", source / "bin" / "zelvo-client");
        WriteFile(source / "readme.txt", "Zelvo Chat\n");
        WriteFile(source / "Документы" / "отчёт.txt", "Привет, мир");
        std::mt19937 random(7);
        std::string blob;
        for (int i = 0; i < 200000; ++i) blob += (i % 3 ? static_cast<char>('a' + random() % 6) : static_cast<char>(random()));
        WriteFile(source / "data" / "blob.bin", blob);
        WriteFile(source / "data" / "large.bin", MixedData(2 << 20, 11));
    }

    // `size` bytes of text-like runs and random stretches, as client files mix them.
    static std::string MixedData(std::size_t size, unsigned seed) {
        std::mt19937 random(seed);
        std::string data;
        data.reserve(size);
        while (data.size() < size) {
            const bool text = random() % 4 != 0;
            for (std::size_t n = 4096 + random() % 65536; n > 0 && data.size() < size; --n)
                data += text ? static_cast<char>('a' + random() % 20) : static_cast<char>(random());
        }
        return data;
    }

    // The number of LZMA2 blocks (dictionary resets) of the package's most divided folder,
    // among the folders coded with LZMA2 alone (filtered = false) or behind a filter.
    static std::size_t MostBlocks(const fs::path& package, bool filtered) {
        const SevenZipIndex index = ReadSevenZipIndex(package);
        std::size_t most = 0;
        std::ifstream in(package, std::ios::binary);
        for (const auto& folder : index.folders) {
            if (!EndsInLzma2(folder) || IsLzma2Only(folder) == filtered) continue;
            in.seekg(static_cast<std::streamoff>(folder.packOffset));
            most = std::max(most, ScanLzma2Blocks(in, folder.packSize, folder.UnpackSize()).size());
        }
        return most;
    }

    // 7zz a <package> . run inside `folder` with the given switches; a UTF-8 locale lets it
    // read the Cyrillic file names.
    fs::path Pack(const std::string& name, const std::vector<std::string>& switches, const fs::path& folder,
                  const std::string& what = ".") {
        const fs::path package = profile->Root() / "packages" / name;
        fs::create_directories(package.parent_path());
        std::vector<std::string> args{"a", "-bd", "-y"};
        args.insert(args.end(), switches.begin(), switches.end());
        args.push_back(package.string());
        args.push_back(what);
        ScopedEnv utf8("LC_ALL", "C.UTF-8");
        const auto result = platform::RunAndWait({"7zz", args, folder, true});
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        return package;
    }

    std::string Methods(const fs::path& package) {
        const auto result = platform::RunAndWait({"7zz", {"l", "-slt", package.string()}, {}, true});
        const auto at = result.standardOutput.find("Method = ");
        return at == std::string::npos ? "" : result.standardOutput.substr(at, result.standardOutput.find('\n', at) - at);
    }

    // Unpacks in the "C" locale, as under LC_ALL=C with LANG unset.
    void ExtractInCLocale(const fs::path& package, const fs::path& target) {
        ScopedEnv all("LC_ALL", "C"), lang("LANG", std::nullopt);
        std::setlocale(LC_ALL, "");
        try {
            ZelvoArchive{package}.ExtractTo(target);
        } catch (...) {
            std::setlocale(LC_ALL, "C");
            throw;
        }
        std::setlocale(LC_ALL, "C");
    }

    fs::path source;
};

TEST_F(SevenZipToolTest, PackagesUnpackByteForByte) {
    struct Variant {
        std::vector<std::string> switches;
        // At least this many LZMA2 blocks in a folder of LZMA2 alone / of LZMA2 behind BCJ.
        std::size_t lzma2Blocks = 0, filteredBlocks = 0;
    };
    const std::vector<Variant> variants = {
        {{}},  // LZMA2 with 7zz's automatic x86 filter for the program, one block each
        {{"-m0=LZMA2:d=256k:c=256k", "-mf=off"}, 4},        // blocks of one dictionary
        {{"-m0=LZMA2:d=64k:c=256k", "-mf=off"}, 4},         // blocks of four dictionaries
        {{"-m0=LZMA2:d=256k:c=256k"}, 4, 4},                // and the program behind BCJ
        {{"-m0=LZMA2:d=256k:c=256k", "-mf=BCJ"}, 0, 4},     // everything behind BCJ
        {{"-mf=BCJ2"}},
        {{"-m0=BCJ2", "-m1=LZMA:d24", "-m2=LZMA:d19", "-m3=LZMA:d19", "-mb0:1", "-mb0s1:2", "-mb0s2:3"}},
        {{"-ms=off"}},
        {{"-m0=PPMd", "-mf=off"}},
        {{"-m0=Deflate"}},
        {{"-m0=BZip2"}},
    };
    const auto expected = FilesUnder(source);
    ASSERT_EQ(expected.size(), 5u);
    int n = 0;
    for (const auto& [switches, lzma2Blocks, filteredBlocks] : variants) {
        const fs::path package = Pack("client" + std::to_string(++n) + ".7z", switches, source);
        SCOPED_TRACE(::testing::PrintToString(switches) + " " + Methods(package));
        EXPECT_GE(MostBlocks(package, false), lzma2Blocks);
        EXPECT_GE(MostBlocks(package, true), filteredBlocks);
        const fs::path target = profile->Root() / ("unpacked" + std::to_string(n));
        ExtractInCLocale(package, target);
        const auto unpacked = FilesUnder(target);
        EXPECT_EQ(unpacked.size(), expected.size());
        for (const auto& [path, content] : expected) {
            ASSERT_TRUE(unpacked.contains(path)) << path;
            EXPECT_TRUE(unpacked.at(path) == content) << path << " differs";
        }
    }
}

TEST_F(SevenZipToolTest, UnsupportedFilterFailsNamingThePackageAndWritesNothing) {
    // PPMd with the x86 filter that 7zz adds for a program: a combination the reader cannot decode.
    const fs::path package = Pack("client-ppmd.7z", {"-m0=PPMd"}, source / "bin", "zelvo-client");
    ASSERT_THAT(Methods(package), HasSubstr("BCJ"));
    const fs::path target = profile->Root() / "unpacked";
    try {
        ExtractInCLocale(package, target);
        FAIL() << "no failure";
    } catch (const ArchiveError& e) {
        EXPECT_THAT(e.what(), HasSubstr("client-ppmd.7z"));
    }
    EXPECT_TRUE(FilesUnder(target).empty());
}

// Where packages write the same path the later one in manifest order wins, whether it is the
// one that takes longest (a multi-block archive) or the one done first (a small archive or a
// copied file).
TEST_F(SevenZipToolTest, LaterPackageWinsASharedPathInEitherFinishingOrder) {
    const fs::path big = profile->Root() / "big", small = profile->Root() / "small";
    WriteFile(big / "shared" / "config.bin", "from big");
    WriteFile(big / "big" / "data.bin", MixedData(3 << 20, 3));
    WriteFile(small / "shared" / "config.bin", "from small");
    WriteFile(small / "small.txt", "small");
    WriteFile(profile->Root() / "config.copy", "from copy");
    const fs::path bigPackage = Pack("big.7z", {"-m0=LZMA2:d=256k:c=256k", "-mf=off"}, big);
    const fs::path smallPackage = Pack("small.7z", {"-mx=1"}, small);
    ASSERT_GE(MostBlocks(bigPackage, false), 4u);

    const fs::path version = profile->Root() / "version";
    const auto archive = [](const fs::path& file) { return PackageWork{file.filename().string(), file, {}, {}}; };
    const PackageWork copy{"config.copy", profile->Root() / "config.copy", version / "shared" / "config.bin", [&] {
                               fs::create_directories(version / "shared");
                               fs::copy_file(profile->Root() / "config.copy", version / "shared" / "config.bin",
                                             fs::copy_options::overwrite_existing);
                           }};
    const std::vector<std::pair<std::vector<PackageWork>, std::string>> cases = {
        {{archive(bigPackage), archive(smallPackage)}, "from small"},
        {{archive(smallPackage), archive(bigPackage)}, "from big"},
        {{archive(bigPackage), copy}, "from copy"},
        {{copy, archive(bigPackage)}, "from big"},
    };
    for (const auto& [packages, winner] : cases) {
        SCOPED_TRACE(packages.front().name + " then " + packages.back().name);
        fs::remove_all(version);
        std::vector<std::string> completed;
        UnpackPackages(ctx->Runner(), packages, version, [&](const std::string& name, bool done) {
            if (done) completed.push_back(name);
        }, 4);
        EXPECT_EQ(ReadFile(version / "shared" / "config.bin"), winner);
        const auto unpacked = FilesUnder(version);
        for (const auto& package : packages) {
            const fs::path from = package.copyTarget ? fs::path() : package.file == bigPackage ? big : small;
            if (from.empty()) continue;
            for (const auto& [path, content] : FilesUnder(from)) {
                if (path == "shared/config.bin") continue;
                EXPECT_TRUE(unpacked.count(path) && unpacked.at(path) == content) << path;
            }
        }
        EXPECT_EQ(completed.size(), static_cast<std::size_t>(std::count_if(packages.begin(), packages.end(),
                                                          [](const auto& p) { return !p.copyTarget; })));
    }
}

// An LZMA2 chunk header of a real multi-block package (LZMA2 alone or behind BCJ), changed to
// state other sizes than its data has, fails the package with an error naming it; no partial
// file is left and nothing outside the version folder is touched.
TEST_F(SevenZipToolTest, LzmaChunkHeaderLyingAboutItsSizeFailsThePackage) {
    // LZMA2 alone, and the program's LZMA2 behind BCJ.
    for (const std::string filter : {"-mf=off", "-mf=BCJ"}) {
        SCOPED_TRACE(filter);
        const fs::path package = Pack("client-lzma2" + filter + ".7z", {"-m0=LZMA2:d=256k:c=256k", filter}, source);
        std::string bytes = ReadFile(package);
        const SevenZipIndex index = ReadSevenZipIndex(package);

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
        std::uint64_t chunk = 0;
        for (const auto& folder : index.folders) {
            if (!EndsInLzma2(folder) || IsLzma2Only(folder) != (filter == "-mf=off") || chunk) continue;
            std::ifstream in(package, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(folder.packOffset));
            const auto blocks = ScanLzma2Blocks(in, folder.packSize, folder.UnpackSize());
            for (std::size_t b = 1; b < blocks.size() && !chunk; ++b) {
                const std::uint64_t at = folder.packOffset + blocks[b].packedOffset;
                if (isLzma(at) && isLzma(next(at)) && unpacked(at) > (64u << 10)) chunk = at;
            }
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
            {"64 KiB less output", [&] { setUnpacked(chunk, unpacked(chunk) - (64u << 10)); }},
        };
        const std::string original = bytes;
        for (const auto& [lie, patch] : lies) {
            SCOPED_TRACE(lie);
            bytes = original;
            patch();
            const fs::path liar = profile->Root() / "packages" / "liar.7z";
            WriteFile(liar, bytes);
            const fs::path version = profile->Root() / "versions" / "1.0.0";
            fs::remove_all(version);
            auto outside = FilesUnder(profile->Root());
            try {
                UnpackPackages(ctx->Runner(), {PackageWork{"liar.7z", liar, {}, {}}}, version, {}, 4);
                ADD_FAILURE() << "no failure";
            } catch (const ArchiveError& e) {
                EXPECT_THAT(e.what(), HasSubstr("liar.7z"));
            }
            // Entries completed before the damage may stay in the version folder, whole and right.
            const auto expected = FilesUnder(source);
            for (const auto& [path, content] : FilesUnder(version)) {
                EXPECT_TRUE(expected.count(path) && expected.at(path) == content) << path << " is partial or foreign";
            }
            auto after = FilesUnder(profile->Root());
            std::erase_if(after, [](const auto& file) { return file.first.starts_with("versions/"); });
            EXPECT_EQ(after.size(), outside.size());
            EXPECT_TRUE(after == outside) << "files outside the version folder changed";
        }
    }
}

}  // namespace
}  // namespace zelvo
