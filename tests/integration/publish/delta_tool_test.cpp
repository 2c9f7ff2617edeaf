// The release tool's deltas through the built tool: made from the channel's current release and
// the newest others, kept only where they pay, checked by verify (deeply: applied and compared),
// and removed with their release by prune.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

#include "fixtures/temp_profile.h"
#include "publish_test_support.h"

namespace zelvo::publish {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using zelvo::testing::ReadFile;
using zelvo::testing::RunPublishTool;
using zelvo::testing::ToolRun;
using zelvo::testing::WriteFile;

// The fixed seed gives the same bytes on each run. They hardly compress, so package sizes stay
// close to the file sizes and a delta's gain can be judged.
std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Publishes a small client folder with the built tool, release after release. The program text
// carries over from one release to the next, and the parsed output of each is kept by version so
// that later deltas can be traced to their bases.
class DeltaToolTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        hostDir = profile->Root() / "host";
        WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\necho hi\n");
        WriteFile(source / "tool.dll", Noise(96 << 10, 9));
        program = Noise(256 << 10, 1);
    }
    // A wrong exit code is a non-fatal failure that shows both output streams; tests that expect
    // the tool to refuse or find damage pass 1.
    ToolRun Tool(const std::vector<std::string>& args, int expectedCode = 0) {
        ToolRun run = RunPublishTool(args);
        EXPECT_EQ(run.exitCode, expectedCode) << "zelvo-publish " << ::testing::PrintToString(args) << "\n" << run.Both();
        return run;
    }
    // A release whose program changed in a few places since the last one.
    nlohmann::json Release(const std::string& version, std::vector<std::string> more = {}) {
        // Flips five bytes, one near each sixth of the program. With 262144 bytes, version "1.0.0"
        // and no further arguments, i = 1 gives 43690 + 5 = 43695. A later flip at the same offset
        // restores the byte, so notes.txt, which names the version, is what keeps any two releases
        // apart.
        for (int i = 1; i < 6; ++i) program[program.size() * i / 6 + version.size() + more.size()] ^= 0x21;
        WriteFile(source / "bin/app.exe", program);
        WriteFile(source / "notes.txt", "notes of " + version);
        std::vector<std::string> args{"release", "--host-dir", hostDir.string(), "--version", version, "--source",
                                      source.string(), "--bin", "bin/zelvo-chat", "--copy", "tool.dll=tool.dll",
                                      "--endpoint", "dist.example", "--launcher", (source / "bin/zelvo-chat").string(),
                                      "--allow-debug", "--json"};
        args.insert(args.end(), more.begin(), more.end());
        return nlohmann::json::parse(Tool(args).out);
    }
    // Base version of each delta of `package` in a release's output, by the base's package hash.
    std::vector<std::string> DeltaBases(const nlohmann::json& release, const std::string& package) {
        // A delta names its base only by hash, so the hashes of the published releases are mapped
        // back to versions. A base that is not among them turns up as an empty string and fails
        // the comparison.
        std::map<std::string, std::string> versionOf;
        for (const auto& v : published)
            for (const auto& p : v.second["packages"]) versionOf[p["sha256"]] = v.first;
        std::vector<std::string> bases;
        for (const auto& p : release["packages"])
            if (p["name"] == package)
                for (const auto& d : p["deltas"]) bases.push_back(versionOf[d["base"]]);
        // Sorted so that the tests do not depend on the order in which the tool lists deltas.
        std::sort(bases.begin(), bases.end());
        return bases;
    }
    ToolRun Verify(bool deep, int expectedCode) {
        std::vector<std::string> args{"verify", hostDir.string()};
        if (deep) args.push_back("--deep");
        return Tool(args, expectedCode);
    }
    // The release is made before its entry is assigned, so the map holds it only once the tool's
    // output has been parsed.
    nlohmann::json Publish(const std::string& version, std::vector<std::string> more = {}) {
        return published[version] = Release(version, std::move(more));
    }

    fs::path source, hostDir;
    std::string program;
    std::map<std::string, nlohmann::json> published;
};

TEST_F(DeltaToolTest, DeltasComeFromTheCurrentAndNewestReleasesAndVerifyDeeply) {
    Publish("1.0.0");
    EXPECT_EQ(DeltaBases(published["1.0.0"], "core.7z"), std::vector<std::string>{}) << "nothing to start from";
    Publish("1.0.1");
    Publish("1.1.0", {"--channel", "beta"});
    Publish("1.2.0");
    Publish("1.3.0");
    // live's current 1.3.0 (and the previous release its rollout names), beta's 1.1.0, and of
    // the others only the newest one.
    EXPECT_EQ(DeltaBases(Publish("1.4.0", {"--delta-from", "1"}), "core.7z"),
              (std::vector<std::string>{"1.0.1", "1.1.0", "1.2.0", "1.3.0"}));
    // Live now names 1.4.0 and its previous 1.3.0, and beta 1.1.0. The two newest of the rest are
    // 1.2.0 and 1.0.1, which leaves out 1.0.0.
    const nlohmann::json latest = Publish("1.5.0", {"--delta-from", "2"});
    EXPECT_EQ(DeltaBases(latest, "core.7z"), (std::vector<std::string>{"1.0.1", "1.1.0", "1.2.0", "1.3.0", "1.4.0"}));
    // The copied file did not change: its package has no delta to make.
    EXPECT_EQ(DeltaBases(latest, "tool.dll"), std::vector<std::string>{});
    for (const auto& p : latest["packages"])
        for (const auto& d : p["deltas"]) {
            // A kept delta is smaller than half its package: for 300000 bytes, 149999 passes and
            // 150000 does not.
            EXPECT_LT(d["size"].get<std::uint64_t>() * 2, p["size"].get<std::uint64_t>());
            EXPECT_THAT(d["address"].get<std::string>(), ::testing::StartsWith("packages/1.5.0/deltas/"));
        }
    EXPECT_EQ(DeltaBases(Publish("1.6.0", {"--no-deltas"}), "core.7z"), std::vector<std::string>{});

    // The deep check comes first, while the host is still intact; the damage below would make it
    // fail.
    const ToolRun deep = Verify(true, 0);
    EXPECT_THAT(deep.out, HasSubstr("applied to packages/1.4.0/core.7z gives the package's files"));
    EXPECT_THAT(deep.out, Not(HasSubstr("FAIL packages/")));

    // A delta changed after publishing, and one that is gone.
    const auto& deltas = latest["packages"][0]["deltas"];
    const fs::path changed = hostDir / deltas[0]["address"].get<std::string>();
    std::string bytes = ReadFile(changed);
    // One flipped bit leaves the size as it was, so only a check of the contents can notice it,
    // and verify must do so even without --deep.
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(changed, bytes);
    fs::remove(hostDir / deltas[1]["address"].get<std::string>());
    const ToolRun shallow = Verify(false, 1);
    EXPECT_THAT(shallow.out, HasSubstr("FAIL " + deltas[0]["address"].get<std::string>()));
    EXPECT_THAT(shallow.out, HasSubstr("FAIL " + deltas[1]["address"].get<std::string>() + ": "));
}

TEST_F(DeltaToolTest, ADeltaThatDoesNotPayIsNotKept) {
    Publish("1.0.0");
    // Nothing in the new noise can be taken from the old, so a delta would be about as large as
    // the package itself.
    program = Noise(program.size(), 2);  // every byte new
    WriteFile(source / "tool.dll", Noise(96 << 10, 10));
    const nlohmann::json release = Publish("1.1.0");
    EXPECT_EQ(DeltaBases(release, "core.7z"), std::vector<std::string>{});
    EXPECT_EQ(DeltaBases(release, "tool.dll"), std::vector<std::string>{});
    // Not even an empty folder may remain when no delta was kept.
    EXPECT_FALSE(fs::exists(hostDir / "packages/1.1.0/deltas"));
}

TEST_F(DeltaToolTest, PruneKeepsTheNewestAndWhatChannelsName) {
    Publish("1.0.0", {"--channel", "canary"});
    Publish("1.1.0");
    Publish("1.2.0");
    Publish("1.3.0", {"--rollout", "50"});  // live's rollout names 1.2.0 as its previous release
    Publish("1.4.0", {"--channel", "beta"});
    // The dry run has to leave 1.1.0 in place, or the real prune after it would have nothing to
    // remove.
    const ToolRun dry = Tool({"prune", "--host-dir", hostDir.string(), "--keep", "1", "--dry-run"});
    EXPECT_THAT(dry.Both(), HasSubstr("would remove"));
    EXPECT_TRUE(fs::exists(hostDir / "packages/1.1.0"));
    const nlohmann::json pruned =
        nlohmann::json::parse(Tool({"prune", "--host-dir", hostDir.string(), "--keep", "1", "--json"}).out);
    // With --keep 1 the newest, 1.4.0, stays. Live holds 1.3.0 and 1.2.0, and canary holds 1.0.0,
    // so only 1.1.0 goes although it is newer than 1.0.0.
    EXPECT_EQ(pruned["removed"], nlohmann::json({"1.1.0"}));
    EXPECT_EQ(pruned["kept"], nlohmann::json({"1.4.0", "1.3.0", "1.2.0", "1.0.0"}));
    EXPECT_FALSE(fs::exists(hostDir / "packages/1.1.0"));
    EXPECT_TRUE(fs::exists(hostDir / "packages/1.4.0/deltas")) << "the kept release keeps its deltas";
    // Keeping no release at all is refused with exit code 1.
    Tool({"prune", "--host-dir", hostDir.string(), "--keep", "0"}, 1);
}

}  // namespace
}  // namespace zelvo::publish
