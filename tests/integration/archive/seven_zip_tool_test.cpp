// Packages made at test time by 7zz, unpacked by ZelvoArchive and compared byte for byte with
// their sources. The unpacking runs as a program started with LC_ALL=C would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <random>

#include "common/errors.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "platform/process.h"
#include "update/zelvo_archive.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;
using testing::FilesUnder;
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
    const std::vector<std::vector<std::string>> variants = {
        {},  // LZMA2 with 7zz's automatic x86 filter for the program
        {"-mf=BCJ2"},
        {"-m0=BCJ2", "-m1=LZMA:d24", "-m2=LZMA:d19", "-m3=LZMA:d19", "-mb0:1", "-mb0s1:2", "-mb0s2:3"},
        {"-ms=off"},
        {"-m0=PPMd", "-mf=off"},
        {"-m0=Deflate"},
        {"-m0=BZip2"},
    };
    const auto expected = FilesUnder(source);
    ASSERT_EQ(expected.size(), 4u);
    int n = 0;
    for (const auto& switches : variants) {
        const fs::path package = Pack("client" + std::to_string(++n) + ".7z", switches, source);
        SCOPED_TRACE(::testing::PrintToString(switches) + " " + Methods(package));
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

}  // namespace
}  // namespace zelvo
