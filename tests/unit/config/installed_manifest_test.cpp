// The installed-manifest file: read, write, and what a failed write leaves behind.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "documents/json_mapping.h"
#include "fixtures/temp_profile.h"
#include "unit/documents/sample_manifest.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class InstalledManifestTest : public testing::ProfileTest {
protected:
    fs::path File() const { return profile->InstallRoot() / "integrity.xef"; }
};

TEST_F(InstalledManifestTest, MissingFileGivesNothingAndCreatesNothing) {
    EXPECT_EQ(ctx->folders.ReadManifestAsync(), std::nullopt);
    EXPECT_FALSE(fs::exists(profile->InstallRoot()));
}

TEST_F(InstalledManifestTest, WrittenManifestReadsBackEqual) {
    const UpdateManifest manifests[] = {testing::RichManifest(), UpdateManifest{"1.0"}};
    for (const auto& m : manifests) {
        ctx->folders.WriteManifestAsync(m);
        EXPECT_EQ(testing::ReadFile(File()), json::WriteUpdateManifest(m));
        EXPECT_EQ(ctx->folders.ReadManifestAsync(), m);
    }
}

TEST_F(InstalledManifestTest, WriteReplacesTheOldFileAndLeavesNoTemporaryFile) {
    testing::WriteFile(File(), std::string(10000, 'x'));
    ctx->folders.WriteManifestAsync(UpdateManifest{"2.0"});
    EXPECT_EQ(testing::ReadFile(File()), R"({"version":"2.0","pkgs":null,"postInstallHooks":null,"execTarget":null})");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(profile->InstallRoot())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"integrity.xef"});
}

TEST_F(InstalledManifestTest, FailedWriteKeepsTheOldRecord) {
    ctx->folders.WriteManifestAsync(UpdateManifest{"1.0"});
    const std::string before = testing::ReadFile(File());
    // The temporary file cannot be created: a folder is in its place.
    fs::create_directories(profile->InstallRoot() / "integrity.xef.tmp");
    EXPECT_THROW(ctx->folders.WriteManifestAsync(UpdateManifest{"2.0"}), IoError);
    EXPECT_EQ(testing::ReadFile(File()), before);
    EXPECT_EQ(ctx->folders.ReadManifestAsync()->Version, "1.0");
}

TEST_F(InstalledManifestTest, NamesAreMatchedExactly) {
    testing::WriteFile(File(), R"({"Version":"1.0","PKGS":[],"execTarget":{"Windows":{"bin":"a"}}})");
    EXPECT_EQ(ctx->folders.ReadManifestAsync(), (UpdateManifest{std::nullopt, std::nullopt, std::nullopt, ExecOs{}}));
    testing::WriteFile(File(), "null");
    EXPECT_EQ(ctx->folders.ReadManifestAsync(), std::nullopt);
}

TEST_F(InstalledManifestTest, UnreadableFileFailsAndIsLeftAlone) {
    for (std::string content : {R"({"version":1})", R"({"version":"1",})", "", "{\"version\":\"1\""}) {
        SCOPED_TRACE(content);
        testing::WriteFile(File(), content);
        try {
            ctx->folders.ReadManifestAsync();
            ADD_FAILURE() << "read without error";
        } catch (const JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(File().string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::ReadFile(File()), content);
    }
    fs::remove(File());
    fs::create_directories(File());
    EXPECT_THROW(ctx->folders.ReadManifestAsync(), IoError);
}

}  // namespace
}  // namespace zelvo
