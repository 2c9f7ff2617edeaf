// zelvo-publish upload against rclone's local backend, with rclone wrapped so that the test
// sees each copy it was asked for, in order.
#include <gtest/gtest.h>

#include <sstream>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "publish_cli.h"
#include "publisher.h"

namespace fs = std::filesystem;
using namespace zelvo;
using namespace zelvo::publish;
using zelvo::testing::FilesUnder;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class UploadTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        hostDir = profile->Root() / "host";
        destination = profile->Root() / "bucket";
        rcloneLog = profile->Root() / "rclone.log";
        wrapper = profile->Root() / "rclone-wrapper";
        WriteFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + rcloneLog.string() + "'\nexec rclone \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        WriteFile(profile->Root() / "launcher", "launcher-bytes");
    }

    void Publish(const std::string& version) {
        const fs::path source = profile->Root() / ("client-" + version);
        WriteFile(source / "bin/zelvo-chat", "client " + version);
        ReleaseRequest request;
        request.version = version;
        request.source = source;
        request.bin = "bin/zelvo-chat";
        WriteFile(profile->Root() / "launcher", "launcher for " + version);
        Publisher(HostTree(hostDir), [](const std::string&) {})
            .PublishRelease(request, HostSettings{"dist.example.com", profile->Root() / "launcher"});
    }

    void Upload(const fs::path& to) {
        std::ostringstream out;
        RunCli({"upload", "--host-dir", hostDir.string(), "--to", ":local:" + to.string(), "--rclone", wrapper.string()}, out);
    }

    fs::path hostDir, destination, rcloneLog, wrapper;
};

TEST_F(UploadTest, ImmutableObjectsGoFirstThenManifestsThenTheBootstrapDocument) {
    Publish("1.0.0");
    WriteFile(hostDir / ("signatures/releases/live/" + std::string(64, 'a') + ".sig"), "a content-addressed signature");
    Upload(destination);

    const auto calls = Lines(ReadFile(rcloneLog));
    ASSERT_EQ(calls.size(), 5u) << ReadFile(rcloneLog);
    struct Expected {
        std::vector<std::string> includes;
        std::string cacheControl;
    };
    const std::vector<Expected> expected{
        {{"/packages/**", "/launcher/*/**", "--immutable"}, "Cache-Control: public, max-age=31536000, immutable"},
        {{"/signatures/**"}, "Cache-Control: public, max-age=60"},
        {{"/releases/**"}, "Cache-Control: public, max-age=60"},
        {{"/launcher/ZelvoChat_Setup"}, "Cache-Control: public, max-age=300"},
        {{"/manifest.json", "/manifest.json.sig"}, "Cache-Control: public, max-age=60"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(calls[i]);
        EXPECT_EQ(calls[i].rfind("copy " + hostDir.string() + " :local:", 0), 0u);
        for (const auto& include : expected[i].includes) EXPECT_NE(calls[i].find(include), std::string::npos) << include;
        EXPECT_NE(calls[i].find("--header-upload " + expected[i].cacheControl), std::string::npos);
    }
    EXPECT_EQ(FilesUnder(destination), FilesUnder(hostDir));

    // The next release adds to the bucket; what older documents name stays.
    Publish("1.1.0");
    Upload(destination);
    EXPECT_EQ(FilesUnder(destination), FilesUnder(hostDir));
    EXPECT_TRUE(fs::exists(destination / "packages/1.0.0/core.7z"));
}

TEST_F(UploadTest, RefusedUploadsLeaveTheDocumentsAtTheDestinationAsTheyWere) {
    Publish("1.0.0");
    Upload(destination);
    const auto uploaded = FilesUnder(destination);
    Publish("1.1.0");

    // A published package whose bytes changed: rclone refuses to replace it, and no document
    // that names it is uploaded.
    WriteFile(hostDir / "packages/1.0.0/core.7z", "changed after publishing");
    std::ostringstream out;
    try {
        Upload(destination);
        ADD_FAILURE() << "a changed package was uploaded";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("packages and launchers"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(destination / "releases/live/manifest.json"), uploaded.at("releases/live/manifest.json"));
    EXPECT_EQ(ReadFile(destination / "manifest.json"), uploaded.at("manifest.json"));

    // A tree whose manifest names a package it does not hold is refused before rclone runs.
    fs::remove(hostDir / "packages/1.1.0/core.7z");
    fs::remove(rcloneLog);
    EXPECT_THROW(Upload(profile->Root() / "fresh"), InvalidDataError);
    EXPECT_FALSE(fs::exists(rcloneLog));
}

}  // namespace
