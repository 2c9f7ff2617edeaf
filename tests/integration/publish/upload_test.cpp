// zelvo-publish upload as a release engineer runs it, against rclone's local backend (which
// keeps SHA-256 hashes) and a WebDAV server (rclone serve webdav over TLS, which keeps none).
// rclone is wrapped so that a test sees each copy in order, or has the upload killed in one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <sstream>

#include "documents/document_signature.h"
#include "documents/signature_address.h"
#include "fixtures/loopback_child.h"
#include "fixtures/run_program.h"
#include "fixtures/scoped_env.h"
#include "fixtures/signed_documents.h"
#include "fixtures/temp_profile.h"
#include "fixtures/test_certificates.h"
#include "host_lock.h"
#include "publish_test_support.h"
#include "publisher.h"

namespace fs = std::filesystem;
using namespace zelvo;
using namespace zelvo::publish;
using ::testing::HasSubstr;
using zelvo::testing::ReadFile;
using zelvo::testing::RunPublishTool;
using zelvo::testing::Snapshot;
using zelvo::testing::ToolRun;
using zelvo::testing::WriteFile;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// rclone serve webdav on a free port of 127.0.0.1, over TLS with the tests' CA, serving
// `folder`. rclone (the tool's and this test's) trusts the CA through RCLONE_CA_CERT.
class WebDavServer {
public:
    WebDavServer(const fs::path& folder, const fs::path& log) {
        const auto& certs = zelvo::testing::SharedTestCertificates();
        fs::create_directories(folder);
        do {
            port_ = zelvo::testing::FreeLoopbackPort();
            pid_ = zelvo::testing::StartChild({"rclone", "serve", "webdav", folder.string(), "--addr",
                                               "127.0.0.1:" + std::to_string(port_), "--cert", certs.certFile.string(),
                                               "--key", certs.keyFile.string()},
                                              log);
        } while (!zelvo::testing::AwaitServer(
            pid_, "rclone serve webdav", [this] { return zelvo::testing::AcceptsOnLoopback(port_); },
            [&] { return zelvo::testing::ReadFileIfAny(log); }));
    }
    ~WebDavServer() { zelvo::testing::StopChild(pid_, SIGTERM, std::chrono::seconds(5)); }
    std::string Remote() const { return ":webdav,url='" + Url() + "':"; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};

// Where an upload goes: the folder that holds the objects, and how the tool reaches it.
struct Destination {
    std::string name;
    fs::path folder;
    std::string remote;
    std::vector<std::string> verify;  // the arguments of `verify` that check it as launchers do
};

class UploadTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        hostDir = profile->Root() / "host";
        rcloneLog = profile->Root() / "rclone.log";
        wrapper = profile->Root() / "rclone-wrapper";
        // Logs each copy (its Cache-Control and its objects). The copy numbered $KILL_AT puts
        // the first 100 bytes of its first object at the destination, as a transfer cut off
        // midway leaves it, and kills the tool.
        WriteFile(wrapper, R"sh(#!/bin/sh
if [ "$1" = copy ]; then
  for a; do [ "$prev" = --files-from-raw ] && list=$a; [ "$prev" = --header-upload ] && header=$a; prev=$a; done
  echo "copy|$header|$(tr '\n' ' ' < "$list")" >> ')sh" + rcloneLog.string() + R"sh('
  n=$(grep -c '^copy' ')sh" + rcloneLog.string() + R"sh(')
  if [ "$n" = "$KILL_AT" ]; then
    first=$(head -n 1 "$list")
    case "$3" in *:|*/) to="$3$first" ;; *) to="$3/$first" ;; esac
    head -c 100 "$2/$first" | rclone rcat "$to" 2>/dev/null
    kill -9 $PPID
    exit 1
  fi
fi
exec rclone "$@"
)sh");
        fs::permissions(wrapper, fs::perms::owner_all);
        launcher = profile->Root() / "ZelvoChat_Setup";
        zelvo::testing::WriteLauncherTrusting(launcher, key.Public().Text());
    }

    // A signed release with a launcher of its own (a build per version).
    void Publish(const std::string& version) {
        const fs::path source = profile->Root() / ("client-" + version);
        WriteFile(source / "bin/zelvo-chat", "client " + version);
        WriteFile(source / "data.bin", std::string(200000 + version.size(), version.back()));
        ReleaseRequest request;
        request.version = version;
        request.source = source;
        request.bin = "bin/zelvo-chat";
        WriteFile(launcher, ReadFile(launcher) + version + std::string(1000, 'x'));
        Publisher(HostTree(hostDir, key), [](const std::string&) {})
            .PublishRelease(request, HostSettings{"dist.example", launcher, {}});
    }

    ToolRun Upload(const Destination& to, int expectedCode = 0, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"upload", "--host-dir", hostDir.string(), "--to", to.remote, "--rclone", wrapper.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolRun run = RunPublishTool(args);
        EXPECT_EQ(run.exitCode, expectedCode) << to.name << ": " << run.Both();
        return run;
    }

    // The destination verifies as launchers will see it.
    void ExpectVerified(const Destination& to, const std::string& when) {
        const ToolRun run = RunPublishTool(to.verify);
        EXPECT_EQ(run.exitCode, 0) << to.name << ", " << when << ":\n" << run.Both();
        EXPECT_THAT(run.out, HasSubstr("ok   manifest.json: signed by key")) << to.name << ", " << when;
    }

    // Runs `test` against a local folder and against a WebDAV server.
    void ForEachDestination(const std::function<void(const Destination&)>& test) {
        const fs::path local = profile->Root() / "bucket";
        test({"local", local, ":local:" + local.string(), {"verify", local.string()}});
        zelvo::testing::ScopedEnv ca("RCLONE_CA_CERT", zelvo::testing::SharedTestCertificates().caFile.string());
        const fs::path served = profile->Root() / "webdav";
        WebDavServer server(served, profile->Root() / "webdav.log");
        test({"webdav", served, server.Remote(),
              {"verify", server.Url(), "--ca-file", zelvo::testing::SharedTestCertificates().caFile.string()}});
    }

    // Puts `bytes` at `path` of the destination through rclone, as the server itself changes
    // what it serves (a WebDAV server does not see its folder changed behind its back).
    void PutAt(const Destination& to, const std::string& path, const std::string& bytes) {
        const fs::path file = profile->Root() / "put";
        WriteFile(file, bytes);
        const bool joined = to.remote.ends_with(':') || to.remote.ends_with('/');
        zelvo::testing::RunProgram({"rclone", "copyto", "--ignore-times", file.string(), to.remote + (joined ? "" : "/") + path});
    }

    SecretKey key = SecretKey::Generate();
    fs::path hostDir, rcloneLog, wrapper, launcher;
};

TEST_F(UploadTest, ImmutableObjectsGoFirstThenSignaturesManifestsTheLinkAndTheBootstrapDocument) {
    Publish("1.0.0");
    const Destination to{"local", profile->Root() / "bucket", ":local:" + (profile->Root() / "bucket").string(), {}};
    const ToolRun first = Upload(to, 0, {"--json"});
    const auto result = nlohmann::json::parse(first.out);
    // rclone's statistics while it copies, and a summary at the end.
    EXPECT_THAT(first.err, ::testing::ContainsRegex("  rclone: .*, 100%,"));
    EXPECT_THAT(first.err, HasSubstr("uploaded " + hostDir.string() + " to " + to.remote + ": " +
                                     std::to_string(zelvo::testing::FilesUnder(hostDir).size()) + " objects ("));

    const auto calls = Lines(ReadFile(rcloneLog));
    const std::string address = "launcher/" + Sha256Hex(ReadFile(launcher)) + "/ZelvoChat_Setup";
    const std::vector<std::string> expected{
        "copy|Cache-Control: public, max-age=31536000, immutable|" + address + " packages/1.0.0/core.7z ",
        "copy|Cache-Control: public, max-age=60|signatures/",
        "copy|Cache-Control: public, max-age=31536000, immutable|releases/live/by-hash/",
        "copy|Cache-Control: public, max-age=60|releases/live/manifest.json releases/live/manifest.json.sig ",
        "copy|Cache-Control: public, max-age=300|launcher/ZelvoChat_Setup ",
        "copy|Cache-Control: public, max-age=60|manifest.json manifest.json.sig ",
    };
    ASSERT_EQ(calls.size(), expected.size()) << ReadFile(rcloneLog);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_THAT(calls[i], ::testing::StartsWith(expected[i]));
    EXPECT_EQ(zelvo::testing::FilesUnder(to.folder), zelvo::testing::FilesUnder(hostDir));
    EXPECT_EQ(result["uploaded"].size(), zelvo::testing::FilesUnder(hostDir).size());
    EXPECT_EQ(result["comparedBy"], "sha256 of the destination");

    // The next release adds to the bucket; what older documents name stays, and what is
    // there already is not sent again.
    Publish("1.1.0");
    fs::remove(rcloneLog);
    const auto next = nlohmann::json::parse(Upload(to, 0, {"--json"}).out);
    EXPECT_EQ(zelvo::testing::FilesUnder(to.folder), zelvo::testing::FilesUnder(hostDir));
    EXPECT_THAT(ReadFile(rcloneLog), ::testing::Not(HasSubstr("packages/1.0.0/")));
    EXPECT_THAT(next["skipped"].dump(), HasSubstr("packages/1.0.0/core.7z"));
}

// An upload killed in each of its stages, with part of an object at the destination, completes
// when run again: the lock of the killed run is taken over, the part is replaced, what is
// there already is skipped, and the destination then verifies.
TEST_F(UploadTest, AKilledUploadCompletesWhenRunAgain) {
    Publish("1.0.0");
    int version = 1;
    ForEachDestination([&](const Destination& to) {
        Upload(to);
        ExpectVerified(to, "first upload");
        // The stages are copied in turn: packages and launchers, signatures, manifests, the
        // download link, the bootstrap document. Each is cut off on one of the destinations.
        const auto killPoints = to.name == "local" ? std::vector<const char*>{"1", "3", "5"} : std::vector<const char*>{"2", "4"};
        for (const char* killAt : killPoints) {
            const std::string when = "killed in copy " + std::string(killAt);
            Publish("1." + std::to_string(version++) + ".0");
            fs::remove(rcloneLog);
            {
                zelvo::testing::ScopedEnv kill("KILL_AT", killAt);
                const ToolRun killed = RunPublishTool({"upload", "--host-dir", hostDir.string(), "--to", to.remote,
                                                       "--rclone", wrapper.string()});
                EXPECT_NE(killed.exitCode, 0) << to.name << ", " << when;
            }
            ASSERT_TRUE(fs::exists(hostDir / kLockFileName)) << "a killed run leaves its lock";
            // The object the killed copy left a part of.
            const auto copies = Lines(ReadFile(rcloneLog));
            ASSERT_EQ(copies.size(), std::stoul(killAt)) << ReadFile(rcloneLog);
            const std::string objects = copies.back().substr(copies.back().rfind('|') + 1);
            const std::string cutOff = objects.substr(0, objects.find(' '));
            EXPECT_EQ(ReadFile(to.folder / cutOff).size(), 100u) << to.name << ", " << when << ": " << cutOff;

            const ToolRun again = Upload(to, 0, {"--json"});
            EXPECT_THAT(again.err, HasSubstr("took over the lock")) << to.name << ", " << when;
            const auto uploaded = nlohmann::json::parse(again.out)["uploaded"];
            EXPECT_NE(std::find(uploaded.begin(), uploaded.end(),
                                nlohmann::json{{"path", cutOff}, {"size", fs::file_size(hostDir / cutOff)}, {"replaced", true}}),
                      uploaded.end())
                << to.name << ", " << when << ": " << cutOff << " in " << uploaded.dump();
            EXPECT_FALSE(fs::exists(hostDir / kLockFileName));
            ExpectVerified(to, when);
        }
        EXPECT_EQ(zelvo::testing::FilesUnder(to.folder), zelvo::testing::FilesUnder(hostDir)) << to.name;
    });
}

// A tree that does not hold what its documents record, or an object published at the
// destination with other bytes, is refused by name before anything is copied; the host and
// the destination stay byte- and mode-identical.
TEST_F(UploadTest, RefusedUploadsChangeNeitherTheHostNorTheDestination) {
    Publish("1.0.0");
    ForEachDestination([&](const Destination& to) {
        Upload(to);
        Publish(to.name == "local" ? "1.1.0" : "1.2.0");
        const std::string version = to.name == "local" ? "1.1.0" : "1.2.0";
        const std::string package = "packages/" + version + "/core.7z";
        // The package the destination's live manifest names.
        const std::string published = "packages/" + std::string(to.name == "local" ? "1.0.0" : "1.1.0") + "/core.7z";
        const struct {
            const char* what;
            std::function<void()> damage, repair;
            std::string says;
        } cases[] = {
            // Same size, other bytes: a comparison by size would let it through.
            {"a package changed after publishing",
             [&] {
                 std::string bytes = ReadFile(hostDir / package);
                 bytes[bytes.size() / 2] ^= 1;
                 WriteFile(hostDir / package, bytes);
             },
             {}, "(changed or damaged after publishing): nothing was uploaded"},
            {"a package the manifest names is missing", [&] { fs::remove(hostDir / package); }, {},
             "which the host tree does not hold: nothing was uploaded"},
            {"a published package with other bytes at the destination",
             [&] {
                 std::string bytes = ReadFile(to.folder / published);
                 bytes[10] ^= 1;
                 PutAt(to, published, bytes);
             },
             [&] { PutAt(to, published, ReadFile(hostDir / published)); },
             published + " already at " + to.remote + " with other bytes, and named by a document published there"},
        };
        for (const auto& c : cases) {
            const auto saved = Snapshot(hostDir);
            c.damage();
            const auto host = Snapshot(hostDir);
            const auto destination = Snapshot(to.folder);
            fs::remove(rcloneLog);
            EXPECT_THAT(Upload(to, 1).err, HasSubstr(c.says)) << to.name << ": " << c.what;
            EXPECT_EQ(Snapshot(hostDir), host) << to.name << ": " << c.what;
            EXPECT_EQ(Snapshot(to.folder), destination) << to.name << ": " << c.what;
            EXPECT_FALSE(fs::exists(rcloneLog)) << to.name << ": " << c.what << ": copied " << ReadFile(rcloneLog);
            // Back as it was for the next case.
            for (const auto& [path, entry] : saved)
                if (entry.second != "<folder>") WriteFile(hostDir / path, entry.second);
            if (c.repair) c.repair();
        }
        Upload(to);
        ExpectVerified(to, "after the refusals");
    });
}

}  // namespace
