// Packages made at test time by 7zz, unpacked by the archive library and compared byte for byte with
// their sources. The unpacking runs as a program started with LC_ALL=C would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>

#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "platform/process.h"
#include "archive/detail/lzma2_blocks.h"
#include "archive/detail/lzma_chain.h"
#include "archive/unpack.h"
#include "archive/seven_zip_index.h"

namespace zelvo::archive {
namespace {
namespace fs = std::filesystem;
using testing::FilesUnder;
using testing::ReadFile;
using testing::ProfileTest;
using testing::ScopedEnv;
using testing::WriteFile;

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
            ExtractArchive(package, target);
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

}  // namespace
}  // namespace zelvo::archive
