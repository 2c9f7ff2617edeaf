// Hash text of files and the archive's exact comparison with an expected hash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "update/zelvo_archive.h"
#include "update/zelvo_hashing.h"

namespace zelvo {
namespace {
using testing::ProfileTest;
using testing::WriteFile;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc" in lower-case hex, the form that ComputeSha256Async() returns.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class HashingTest : public ProfileTest {};

TEST_F(HashingTest, HashTextOfKnownContent) {
    struct Case {
        std::string content, hash;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", kAbc},
        // Spans many read blocks and ends inside one.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // All cases reuse one path, so each write must replace the former content completely.
    for (const auto& c : cases) {
        const fs::path file = profile->Root() / "content.bin";
        WriteFile(file, c.content);
        EXPECT_EQ(ZelvoHashing::ComputeSha256Async(file), c.hash) << c.content.size() << " bytes";
    }
}

TEST_F(HashingTest, UnreadableFileFailsNamingIt) {
    const fs::path missing = profile->Root() / "missing.7z";
    try {
        ZelvoHashing::ComputeSha256Async(missing);
        // FAIL() returns from the test rather than throwing, so the handler below can't swallow
        // it.
        FAIL() << "no failure";
    } catch (const IoError& e) {
        EXPECT_THAT(e.what(), HasSubstr(missing.string()));
    }
    // A folder exists, and Linux lets it be opened for reading; only the read itself fails. A
    // check of the open alone would miss this.
    EXPECT_THROW(ZelvoHashing::ComputeSha256Async(profile->Root()), IoError);  // a folder
}

// A missing file is an ordinary "not equal" here, whereas ComputeSha256Async() throws IoError for
// one.
TEST_F(HashingTest, IsEqualIsExactAndFalseForMissingFile) {
    const ZelvoArchive archive{profile->Root() / "pkg.7z"};
    EXPECT_FALSE(archive.IsEqualAsync(kAbc));
    WriteFile(archive.archiveFile, "abc");
    EXPECT_TRUE(archive.IsEqualAsync(kAbc));
    // The file still holds "abc", so these differ in text only: upper case, an algorithm prefix
    // and no hash at all. None is normalised before comparing.
    const std::string others[] = {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                                  std::string("sha256:") + kAbc, ""};
    for (const std::string& other : others)
        EXPECT_FALSE(archive.IsEqualAsync(other)) << other;
}

// Existence is looked up at each call: the same archive object first shows False and then True
// once the file is written.
TEST_F(HashingTest, TextFormShowsFileAndWhetherItExists) {
    const ZelvoArchive archive{profile->Root() / "pkg.7z"};
    const std::string path = archive.archiveFile.string();
    EXPECT_EQ(ToString(archive), "ZelvoArchive { archiveFile = " + path + ", Exist = False }");
    WriteFile(archive.archiveFile, "x");
    EXPECT_EQ(ToString(archive), "ZelvoArchive { archiveFile = " + path + ", Exist = True }");
}

}  // namespace
}  // namespace zelvo
