// The installed-manifest file: read, write, and what a failed write leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "documents/json_mapping.h"
#include "fixtures/temp_profile.h"
#include "platform/process.h"
#include "unit/documents/sample_manifest.h"
#include "update/installed_record.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class InstalledManifestTest : public testing::ProfileTest {
protected:
    // The calls under test get ctx->folders, not this path; the tests rely on both leading to the
    // same file.
    fs::path File() const { return profile->InstallRoot() / "integrity.xef"; }
};

TEST_F(InstalledManifestTest, MissingFileGivesNothingAndCreatesNothing) {
    // A missing file is a normal answer, not an error, unlike a file that exists but cannot be
    // read or parsed.
    EXPECT_EQ(ReadManifestAsync(ctx->folders), std::nullopt);
    EXPECT_FALSE(fs::exists(profile->InstallRoot()));
}

TEST_F(InstalledManifestTest, WrittenManifestReadsBackEqual) {
    // One manifest is filled in, the other has a version only, so absent fields must survive the
    // round trip too.
    const UpdateManifest manifests[] = {testing::RichManifest(), UpdateManifest{"1.0"}};
    for (const auto& m : manifests) {
        // The first write finds no install folder and has to create it; the second replaces the
        // file left by the first.
        WriteManifestAsync(ctx->folders, m);
        EXPECT_EQ(testing::ReadFile(File()), json::WriteUpdateManifest(m));
        EXPECT_EQ(ReadManifestAsync(ctx->folders), m);
    }
}

TEST_F(InstalledManifestTest, WriteReplacesTheOldFileAndLeavesNoTemporaryFile) {
    // The old content is far longer than the new, so writing over it without truncating would
    // leave a tail of x's.
    testing::WriteFile(File(), std::string(10000, 'x'));
    WriteManifestAsync(ctx->folders, UpdateManifest{"2.0"});
    EXPECT_EQ(testing::ReadFile(File()), R"({"version":"2.0","pkgs":null,"postInstallHooks":null,"execTarget":null})");
    std::vector<std::string> names;
    // The whole folder is listed, so a leftover is caught whatever its name.
    for (const auto& entry : fs::directory_iterator(profile->InstallRoot())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"integrity.xef"});
}

TEST_F(InstalledManifestTest, FailedWriteKeepsTheOldRecord) {
    WriteManifestAsync(ctx->folders, UpdateManifest{"1.0"});
    const std::string before = testing::ReadFile(File());
    // The temporary file cannot be created: a folder is in its place.
    fs::create_directories(profile->InstallRoot() /
                           ("integrity.xef." + std::to_string(platform::CurrentProcessId()) + ".tmp"));
    // This depends on the writer naming its temporary file after the process id exactly as above.
    // With another name the folder would block nothing, the write would succeed and the check
    // would fail.
    EXPECT_THROW(WriteManifestAsync(ctx->folders, UpdateManifest{"2.0"}), IoError);
    EXPECT_EQ(testing::ReadFile(File()), before);
    EXPECT_EQ(ReadManifestAsync(ctx->folders)->Version, "1.0");
}

TEST_F(InstalledManifestTest, NamesAreMatchedExactly) {
    // "Version" and "PKGS" differ from the known names in case only and are skipped without an
    // error. "execTarget" matches but "Windows" inside it does not, so the result holds an ExecOs
    // that is present and empty.
    testing::WriteFile(File(), R"({"Version":"1.0","PKGS":[],"execTarget":{"Windows":{"bin":"a"}}})");
    EXPECT_EQ(ReadManifestAsync(ctx->folders), (UpdateManifest{std::nullopt, std::nullopt, std::nullopt, ExecOs{}}));
    // A document that is just null reads the same as a missing file.
    testing::WriteFile(File(), "null");
    EXPECT_EQ(ReadManifestAsync(ctx->folders), std::nullopt);
}

TEST_F(InstalledManifestTest, UnreadableFileFailsAndIsLeftAlone) {
    // In turn: a number where a string belongs, a trailing comma, an empty file and an unclosed
    // object. An empty file is an error, although a missing one is not.
    for (std::string content : {R"({"version":1})", R"({"version":"1",})", "", "{\"version\":\"1\""}) {
        SCOPED_TRACE(content);
        testing::WriteFile(File(), content);
        try {
            ReadManifestAsync(ctx->folders);
            ADD_FAILURE() << "read without error";
        } catch (const JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(File().string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::ReadFile(File()), content);
    }
    fs::remove(File());
    // With a folder at the path something exists there, so the answer must be IoError and not "no
    // manifest".
    fs::create_directories(File());
    EXPECT_THROW(ReadManifestAsync(ctx->folders), IoError);
}

// The file from disk gets the bounds of a fetched release manifest.
TEST_F(InstalledManifestTest, FilePastALimitIsRefusedAndLeftAlone) {
    const std::size_t limit = 8 << 20;
    const std::string head = R"({"version":"1.0"})";
    // Spaces after the object are valid JSON, so they pad the 17-byte head to exactly 8388608
    // bytes. That size is still accepted; the first case below adds one more space and must fail.
    testing::WriteFile(File(), head + std::string(limit - head.size(), ' '));
    EXPECT_EQ(ReadManifestAsync(ctx->folders)->Version, "1.0");

    std::string packages;
    // Gives 1001 empty packages, one past the limit, with a comma before each but the first.
    for (int i = 0; i < 1001; ++i) packages += i ? ",{}" : "{}";
    struct Case {
        std::string content, error;
    } cases[] = {
        {head + std::string(limit - head.size() + 1, ' '), ": larger than the limit of 8388608 bytes"},
        {"{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}", "nested deeper than the limit of 64 levels"},
        {"{\"pkgs\":[" + packages + "]}", "1001 packages, more than the limit of 1000"},
    };
    // The nesting case puts 100 arrays under the unknown name "x", so depth counts even in parts
    // that are otherwise ignored.
    for (const auto& c : cases) {
        testing::WriteFile(File(), c.content);
        try {
            ReadManifestAsync(ctx->folders);
            ADD_FAILURE() << "read without error: " << c.error;
        } catch (const JsonError& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith(File().string()));
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.error));
        }
        EXPECT_EQ(fs::file_size(File()), c.content.size());
    }
}

}  // namespace
}  // namespace zelvo
