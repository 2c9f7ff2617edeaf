// Updates that come as deltas, through the real launcher against nginx: the package's delta is
// applied over the installed release, and whatever does not fit (a base file changed by hand, a
// delta whose bytes are not the manifest's, one the host does not have) falls back to the whole
// package. Every case ends byte for byte on the new release, with no box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::FilesUnder;
using testing::ReadFile;
using testing::WriteFile;

class DeltaUpdateTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        if (IsSkipped()) return;
        program_ = std::string(2 << 20, '\0');
        WriteRandomFile(Work("program.bin"), program_.size());
        program_ = ReadFile(Work("program.bin"));
    }
    fs::path Work(const std::string& name) const {
        fs::create_directories(profile->Root() / "files");
        return profile->Root() / "files" / name;
    }
    fs::path Source(const std::string& version, const std::string& name, const std::string& content) const {
        const fs::path file = Work(version + "-" + name);
        WriteFile(file, content);
        return file;
    }
    // Release `n`: the program changed in a few scattered places each release, a library
    // moved in 1.1.0, a notes file of each release's own, an old file gone in 1.1.0.
    PackageFiles Release(int n) {
        const std::string version = "1." + std::to_string(n) + ".0";
        std::string program = program_;
        for (int i = 1; i <= 4 * n; ++i) program[program.size() * i / (4 * n + 1)] ^= 0x33;
        PackageFiles core{"core.7z", {{"zelvo-chat-stub", ZELVO_CHAT_STUB},
                                      {"bin/program.bin", Source(version, "program.bin", program)},
                                      {n == 0 ? "lib/x.dll" : "lib2/x.dll", Source("all", "x.dll", "a library")},
                                      {"notes-" + version + ".txt", Source(version, "notes", "notes of " + version)}}};
        if (n == 0) core.files["old.txt"] = Source(version, "old.txt", "only in 1.0.0");
        return core;
    }
    // Publishes release `n` with deltas from the releases `from`; the files it installs.
    std::map<std::string, std::string> PublishWithDeltas(int n, const std::vector<int>& from) {
        const PackageFiles core = Release(n);
        const std::string version = "1." + std::to_string(n) + ".0";
        Publish(version, {core});
        for (int base : from)
            deltaAddress_ = testing::PublishDelta({host->Root(), profile->Root() / "work", "pkgs", "linux", ""}, version,
                                                  "1." + std::to_string(base) + ".0", Release(base), core);
        std::map<std::string, std::string> files;
        for (const auto& [entry, source] : core.files) files[entry] = ReadFile(source);
        return files;
    }
    void Install(int n) {
        PublishWithDeltas(n, {});
        WriteBootstrap();
        ASSERT_EQ(RunLauncher(), 0) << RunOutput();
        StopClients();
    }
    nlohmann::json Manifest() const { return nlohmann::json::parse(ReadFile(host->Root() / "releases/live/manifest.json")); }
    void WriteManifest(const nlohmann::json& m) const { WriteFile(host->Root() / "releases/live/manifest.json", m.dump()); }

    std::string program_;
    std::string deltaAddress_;
};

enum class Spoil { Nothing, BaseFileChangedByHand, WrongDeltaHash, DeltaMissingOnHost };

struct DeltaCase {
    const char* name;
    Spoil spoil;          // after 1.1.0 is published, before the update
    const char* logSays;  // the line that tells how the package came
    bool viaDelta;
};

class DeltaCaseTest : public DeltaUpdateTest, public ::testing::WithParamInterface<DeltaCase> {
protected:
    void Apply(Spoil spoil) {
        switch (spoil) {
            case Spoil::Nothing:
                return;
            case Spoil::BaseFileChangedByHand: {
                const fs::path file = Root() / "1.0.0/bin/program.bin";
                std::string bytes = ReadFile(file);
                bytes[12345] ^= 1;
                WriteFile(file, bytes);
                return;
            }
            case Spoil::WrongDeltaHash: {
                nlohmann::json m = Manifest();
                m["pkgs"][0]["deltas"][0]["hash"] = std::string(64, 'e');
                WriteManifest(m);
                return;
            }
            case Spoil::DeltaMissingOnHost:
                fs::remove(host->Root() / deltaAddress_);
                return;
        }
    }
};

TEST_P(DeltaCaseTest, EndsOnTheNewReleaseByteForByteWithNoBox) {
    const DeltaCase& c = GetParam();
    Install(0);
    const auto expected = PublishWithDeltas(1, {0});
    Apply(c.spoil);

    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_EQ(FilesUnder(Root() / "1.1.0"), expected);
    EXPECT_FALSE(fs::exists(Root() / "1.0.0"));
    EXPECT_THAT(LogText(), HasSubstr(c.logSays));
    // A delta leaves the new package undownloaded (the folder may still hold the old one); a
    // fallback fetched it whole.
    const fs::path cached = Root() / ".bundles/core.7z";
    EXPECT_EQ(fs::exists(cached) && Sha256OfFile(cached) == Manifest()["pkgs"][0]["hash"], !c.viaDelta);
    EXPECT_FALSE(WaitForClientRecord().is_null());
    StopClients();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaCaseTest,
    ::testing::Values(
        DeltaCase{"patched_new_removed_and_moved_files", Spoil::Nothing, "core.7z: applied its delta from 1.0.0", true},
        DeltaCase{"a_base_file_changed_by_hand", Spoil::BaseFileChangedByHand,
                  "core.7z: the delta from 1.0.0 cannot be used (The base file ", false},
        DeltaCase{"a_delta_with_a_wrong_hash", Spoil::WrongDeltaHash,
                  "core.7z: the delta from 1.0.0 cannot be used (Package 'core.7z' failed verification", false},
        DeltaCase{"a_delta_missing_on_the_host", Spoil::DeltaMissingOnHost, "core.7z: the delta from 1.0.0 cannot be used (", false}),
    [](const ::testing::TestParamInfo<DeltaCase>& info) { return std::string(info.param.name); });

// An installation two releases behind takes the delta from its own release, and the record then
// names the release as published, so the next update finds its base again.
TEST_F(DeltaUpdateTest, AnOlderReleaseUsesTheDeltaFromItself) {
    Install(0);
    PublishWithDeltas(1, {0});
    const auto expected = PublishWithDeltas(2, {1, 0});
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_EQ(FilesUnder(Root() / "1.2.0"), expected);
    EXPECT_THAT(LogText(), HasSubstr("core.7z: applied its delta from 1.0.0"));
    EXPECT_THAT(LogText(), Not(HasSubstr("cannot be used")));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Root() / "integrity.xef"))["pkgs"][0]["deltas"], Manifest()["pkgs"][0]["deltas"]);
    StopClients();

    const auto next = PublishWithDeltas(3, {2});
    ASSERT_EQ(RunLauncher(), 0) << RunOutput();
    EXPECT_EQ(FilesUnder(Root() / "1.3.0"), next);
    EXPECT_THAT(LogText(), HasSubstr("core.7z: applied its delta from 1.2.0"));
    StopClients();
}

}  // namespace
}  // namespace zelvo::e2e
