// The release tool against real folders: packaging, refusals, promotion, and a published tree
// served by nginx and installed by the update engine.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common/errors.h"
#include "fixtures/nginx_server.h"
#include "fixtures/signed_documents.h"
#include "fixtures/temp_profile.h"
#include "package_builder.h"
#include "publish_cli.h"
#include "publisher.h"
#include "update/lzma2_blocks.h"
#include "update/lzma_chain.h"
#include "update/seven_zip_index.h"
#include "update/update_flow.h"
#include "update/zelvo_archive.h"
#include "update/zelvo_hashing.h"
#include "documents/json_mapping.h"
#include "integration/net/net_test_support.h"

namespace fs = std::filesystem;
using namespace zelvo;
using namespace zelvo::publish;
using zelvo::testing::FilesUnder;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;
using zelvo::testing::WriteLauncherTrusting;

namespace {

class PublishTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\necho hi\n");
        fs::permissions(source / "bin/zelvo-chat", fs::perms::owner_all, fs::perm_options::add);
        WriteFile(source / "readme.txt", "hello");
        WriteFile(source / "plugins/p1.dat", std::string(5000, 'p'));
        WriteFile(source / "Файлы/данные.txt", "кириллица");
        WriteFile(source / "tool.dll", "tool");
        launcher = profile->Root() / "ZelvoChat_Setup";
        WriteFile(launcher, "launcher-bytes");
        hostDir = profile->Root() / "host";
    }

    ReleaseRequest Request(const std::string& version, const std::string& channel = "live") {
        ReleaseRequest r;
        r.channel = channel;
        r.version = version;
        r.source = source;
        r.bin = "bin/zelvo-chat";
        r.args = {"--flag", "two words"};
        r.packaging.archives = {{"plugins.7z", "plugins"}};
        r.packaging.copies = {{"tool.dll", "tool.dll"}};
        r.versionFile = "@/version.txt";
        return r;
    }

    HostSettings Host(const std::string& endpoint = "127.0.0.1:1") {
        return HostSettings{endpoint, launcher};
    }

    std::vector<std::string> said;
    Publisher MakePublisher() {
        return Publisher(HostTree(hostDir), [this](const std::string& l) { said.push_back(l); });
    }

    fs::path source, launcher, hostDir;
};

TEST_F(PublishTest, ReleaseLaysOutPackagesManifestAndBootstrap) {
    auto manifest = MakePublisher().PublishRelease(Request("1.0.0"), Host());
    HostTree tree(hostDir);

    ASSERT_TRUE(manifest.Packages);
    ASSERT_EQ(manifest.Packages->size(), 3u);
    EXPECT_EQ((*manifest.Packages)[0]->PackageName, "core.7z");
    EXPECT_EQ((*manifest.Packages)[1]->PackageName, "tool.dll");
    EXPECT_EQ((*manifest.Packages)[1]->ToolAs, "cp");
    EXPECT_EQ((*manifest.Packages)[1]->RelativePath, "@/tool.dll");
    EXPECT_EQ((*manifest.Packages)[2]->PackageName, "plugins.7z");
    for (auto& pkg : *manifest.Packages)
        EXPECT_EQ(ZelvoHashing::ComputeSha256Async(tree.PackagesFolder("1.0.0") / *pkg->PackageName), pkg->Hash);
    EXPECT_EQ(manifest.ExecOs->linux->bin, "1.0.0/bin/zelvo-chat");
    EXPECT_EQ(manifest.ExecOs->windows->bin, "1.0.0\\bin\\zelvo-chat");

    EXPECT_EQ(tree.ReadChannelManifest("live"), manifest);
    auto cfg = tree.ReadBootstrap();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->Endpoints->at(0), "127.0.0.1:1");
    EXPECT_EQ(cfg->Self->LatestHash, "sha256:" + ZelvoHashing::ComputeSha256Async(launcher));
    EXPECT_EQ(ReadFile(tree.LauncherFile()), "launcher-bytes");
    EXPECT_FALSE(said.empty());  // progress lines
}

// A package of some MiB is LZMA2 alone in several dictionary-reset blocks, so that the
// launcher decodes it on several threads; names with spaces at either end, quotes or
// non-ASCII letters are stored as they are.
TEST_F(PublishTest, PackagesDecodeInSeveralBlocksAndKeepTheirNames) {
    std::mt19937 random(5);
    std::string data;
    while (data.size() < (12u << 20)) {
        const bool text = random() % 4 != 0;
        for (int n = 4096 + random() % 65536; n > 0; --n)
            data += text ? static_cast<char>('a' + random() % 20) : static_cast<char>(random());
    }
    WriteFile(source / "big" / "data.bin", data);
    WriteFile(source / " spaced name .txt", "spaces");
    WriteFile(source / "\"quoted\".txt", "quotes");
    const auto plans = PlanPackages(source, PackagingRules{});
    ASSERT_EQ(plans.size(), 1u);
    const fs::path package = profile->Root() / "core.7z";
    BuildPackage(source, plans.front(), package, {});

    std::size_t blocks = 0;
    std::ifstream in(package, std::ios::binary);
    for (const auto& folder : ReadSevenZipIndex(package).folders) {
        EXPECT_TRUE(IsLzma2Only(folder));
        in.seekg(static_cast<std::streamoff>(folder.packOffset));
        blocks = std::max(blocks, ScanLzma2Blocks(in, folder.packSize, folder.UnpackSize()).size());
    }
    EXPECT_GE(blocks, 2u);
    ZelvoArchive{package}.ExtractTo(profile->Root() / "unpacked");
    EXPECT_TRUE(FilesUnder(profile->Root() / "unpacked") == FilesUnder(source));
}

TEST_F(PublishTest, SameVersionTwiceIsRefusedAndChangesNothing) {
    MakePublisher().PublishRelease(Request("1.0.0"), Host());
    auto before = FilesUnder(hostDir);
    for (auto channel : {"live", "beta"})
        EXPECT_THROW(MakePublisher().PublishRelease(Request("1.0.0", channel), Host()), InvalidDataError) << channel;
    EXPECT_EQ(FilesUnder(hostDir), before);
}

TEST_F(PublishTest, PromotionCopiesTheManifestUnchanged) {
    MakePublisher().PublishRelease(Request("2.0.0", "beta"), Host());
    auto promoted = MakePublisher().Promote("beta", "live");
    HostTree tree(hostDir);
    EXPECT_EQ(tree.ReadChannelManifest("live"), tree.ReadChannelManifest("beta"));
    EXPECT_EQ(promoted.Version, "2.0.0");
    EXPECT_EQ(ReadFile(tree.ChannelManifestFile("live")), ReadFile(tree.ChannelManifestFile("beta")));
    EXPECT_THROW(MakePublisher().Promote("beta", "live"), InvalidDataError);  // already there
    EXPECT_THROW(MakePublisher().Promote("canary", "live"), InvalidDataError);  // nothing published
}

TEST_F(PublishTest, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(ReleaseRequest&)> change;
    } cases[] = {
        {"version ..", [](ReleaseRequest& r) { r.version = ".."; }},
        {"version with slash", [](ReleaseRequest& r) { r.version = "1.0/../../x"; }},
        {"version with backslash", [](ReleaseRequest& r) { r.version = "1.0\\x"; }},
        {"version with space", [](ReleaseRequest& r) { r.version = "1.0 beta"; }},
        {"version with $", [](ReleaseRequest& r) { r.version = "$(id)"; }},
        {"empty version", [](ReleaseRequest& r) { r.version = ""; }},
        {"channel with slash", [](ReleaseRequest& r) { r.channel = "../live"; }},
        {"package with slash", [](ReleaseRequest& r) { r.packaging.archives = {{"../p.7z", "plugins"}}; }},
        {"package dot-dot", [](ReleaseRequest& r) { r.packaging.coreName = ".."; }},
        {"package with quote", [](ReleaseRequest& r) { r.packaging.copies = {{"a'b.dll", "tool.dll"}}; }},
        {"package twice", [](ReleaseRequest& r) { r.packaging.archives = {{"tool.dll", "plugins"}}; }},
        {"bin outside source", [](ReleaseRequest& r) { r.bin = "../ZelvoChat_Setup"; }},
        {"package folder outside", [](ReleaseRequest& r) { r.packaging.archives = {{"p.7z", "../"}}; }},
    };
    for (auto& c : cases) {
        auto request = Request("3.0.0");
        c.change(request);
        EXPECT_THROW(MakePublisher().PublishRelease(request, Host()), InvalidDataError) << c.what;
        EXPECT_FALSE(fs::exists(hostDir / "packages")) << c.what;
        EXPECT_FALSE(fs::exists(hostDir / "releases")) << c.what;
    }
    EXPECT_THROW(MakePublisher().PublishRelease(Request("3.0.0"), Host("evil/host")), InvalidDataError);
}

TEST_F(PublishTest, RefusedBootstrapSettingsLeaveNoPackagesBehind) {
    const HostSettings refused[] = {Host("evil/host"), HostSettings{std::nullopt, launcher},
                                    HostSettings{"127.0.0.1:1", std::nullopt}};
    for (const auto& host : refused) {
        EXPECT_THROW(MakePublisher().PublishRelease(Request("3.0.0"), host), InvalidDataError);
        EXPECT_FALSE(fs::exists(HostTree(hostDir).PackagesFolder("3.0.0")));
    }
    // Nothing of the failed attempts blocks the version.
    EXPECT_NO_THROW(MakePublisher().PublishRelease(Request("3.0.0"), Host()));
}

TEST_F(PublishTest, CliReportsErrorsAndDocumentsEveryOption) {
    std::ostringstream out;
    EXPECT_EQ(RunCli({"--help"}, out), 0);
    for (auto option : {"--host-dir", "--channel", "--version", "--source", "--bin", "--arg", "--core-name",
                        "--package", "--copy", "--version-file", "--endpoint", "--launcher", "--from", "--to",
                        "keygen", "--out", "--signing-key", "--expires-in", "sign", "verify", "--key", "--ca-file"})
        EXPECT_NE(out.str().find(option), std::string::npos) << option;
    EXPECT_THROW(RunCli({"release", "--host-dir"}, out), InvalidDataError);
    EXPECT_THROW(RunCli({"release", "--bogus"}, out), InvalidDataError);
    EXPECT_THROW(RunCli({"frobnicate"}, out), InvalidDataError);
    EXPECT_THROW(RunCli({"release", "--host-dir", hostDir.string(), "--package", "noequals"}, out), InvalidDataError);
}

TEST_F(PublishTest, PublishedTreeServedByNginxInstallsThroughTheEngine) {
    zelvo::testing::NginxServer server(hostDir);
    MakePublisher().PublishRelease(Request("1.0.0"), Host(server.Host()));
    ContextOptions options = Options();
    options.bootstrapHost = server.Host();
    options.extraCaFile = server.CaFile().string();
    UseContext(options);

    auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});
    ASSERT_TRUE(cfg);
    auto manifest = UpdateManifest::FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {});
    ASSERT_TRUE(manifest);
    auto flow = UpdateFlow::Begin(*ctx, *cfg, *manifest);
    UpdateStatusHandler handler([](auto&) {}, [](auto&) {}, [](auto&) {}, [](auto) {});
    flow.BeginUpdateAsync(handler);

    fs::path version = profile->InstallRoot() / "1.0.0";
    EXPECT_EQ(ReadFile(version / "bin/zelvo-chat"), ReadFile(source / "bin/zelvo-chat"));
    EXPECT_EQ(ReadFile(version / "plugins/p1.dat"), std::string(5000, 'p'));
    EXPECT_EQ(ReadFile(version / "Файлы/данные.txt"), "кириллица");
    EXPECT_EQ(ReadFile(version / "tool.dll"), "tool");
    EXPECT_EQ(ReadFile(version / "version.txt"), "1.0.0");
    auto start = manifest->CreateProcStartInfo(ctx->folders.RootPath());
    EXPECT_EQ(start.file, version / "bin/zelvo-chat");
    EXPECT_EQ(start.arguments, (std::vector<std::string>{"--flag", "two words"}));
}

// The whole vendor flow through the command line: a key pair, a signed release and promotion,
// read back through the launcher's fetches with the published key and with a wrong one.
TEST_F(PublishTest, SignedReleaseIsAcceptedOnlyWithItsPublicKey) {
    const fs::path keys = profile->Root() / "keys";
    fs::create_directories(keys);
    std::ostringstream out;
    ASSERT_EQ(RunCli({"keygen", "--out", (keys / "vendor").string()}, out), 0);
    const std::string secretText = ReadFile(keys / "vendor.key");
    EXPECT_EQ(fs::status(keys / "vendor.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const PublicKey vendor = ParsePublicKey(ReadFile(keys / "vendor.pub"));
    WriteLauncherTrusting(launcher, vendor.Text());
    EXPECT_NE(out.str().find("-DZELVO_SIGNING_KEYS=" + vendor.Text()), std::string::npos) << out.str();
    // A second keygen onto the same files would lose the key: refused, the files unchanged.
    EXPECT_THROW(RunCli({"keygen", "--out", (keys / "vendor").string()}, out), InvalidDataError);
    EXPECT_EQ(ReadFile(keys / "vendor.key"), secretText);

    zelvo::testing::NginxServer server(hostDir);
    const std::string key = (keys / "vendor.key").string();
    ASSERT_EQ(RunCli({"release", "--host-dir", hostDir.string(), "--version", "1.0.0", "--source", source.string(),
                      "--bin", "bin/zelvo-chat", "--endpoint", server.Host(), "--launcher", launcher.string(),
                      "--signing-key", key},
                     out),
              0);
    ASSERT_EQ(RunCli({"promote", "--host-dir", hostDir.string(), "--from", "live", "--to", "beta", "--signing-key", key},
                     out),
              0);
    for (const char* document : {"manifest.json", "releases/live/manifest.json", "releases/beta/manifest.json"})
        EXPECT_TRUE(fs::exists(hostDir / (std::string(document) + ".sig"))) << document;

    ContextOptions options = Options();
    options.bootstrapHost = server.Host();
    options.extraCaFile = server.CaFile().string();
    UseContext(options);
    const auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {vendor});
    ASSERT_TRUE(cfg);
    EXPECT_EQ(UpdateManifest::FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {vendor})->Version, "1.0.0");

    const PublicKey wrong = SecretKey::Generate().Public();
    EXPECT_THROW(GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {wrong}), SignatureError);
    EXPECT_THROW(UpdateManifest::FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {wrong}), SignatureError);

    // Once signed, a document is never rewritten without the key (its signature would go stale).
    const std::string bootstrap = ReadFile(hostDir / "manifest.json");
    EXPECT_THROW(RunCli({"launcher", "--host-dir", hostDir.string(), "--endpoint", "other.example"}, out),
                 InvalidDataError);
    EXPECT_EQ(ReadFile(hostDir / "manifest.json"), bootstrap);
    EXPECT_THROW(RunCli({"launcher", "--host-dir", hostDir.string(), "--endpoint", "other.example", "--signing-key",
                         (keys / "vendor.pub").string()},
                        out),
                 InvalidDataError);
    EXPECT_EQ(ReadFile(hostDir / "manifest.json"), bootstrap);
}

// Every path and file content under `folder`, folders included (an empty folder left behind
// is a change too).
std::map<std::string, std::string> TreeState(const fs::path& folder) {
    std::map<std::string, std::string> state = FilesUnder(folder);
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_directory()) state[fs::relative(e.path(), folder).generic_string() + "/"] = "";
    return state;
}

// Without the key a signed host is refused before the first write: no new launcher in place
// of the one the signed bootstrap names, no packages, no unsigned manifest on a new channel.
TEST_F(PublishTest, SignedHostRefusesEveryKeylessRunBeforeWritingAnything) {
    const SecretKey key = SecretKey::Generate();
    WriteLauncherTrusting(launcher, key.Public().Text());
    Publisher(HostTree(hostDir, key), [](const std::string&) {}).PublishRelease(Request("1.0.0"), Host());
    const fs::path newLauncher = profile->Root() / "ZelvoChat_Setup.new";
    WriteLauncherTrusting(newLauncher, key.Public().Text());
    const std::string host = hostDir.string();
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"release with a launcher",
         {"release", "--host-dir", host, "--version", "2.0.0", "--source", source.string(), "--bin", "bin/zelvo-chat",
          "--launcher", newLauncher.string()}},
        {"release", {"release", "--host-dir", host, "--version", "2.0.0", "--source", source.string(), "--bin", "bin/zelvo-chat"}},
        {"launcher", {"launcher", "--host-dir", host, "--launcher", newLauncher.string()}},
        {"promote to a new channel", {"promote", "--host-dir", host, "--from", "live", "--to", "canary"}},
    };
    const auto before = TreeState(hostDir);
    for (const auto& c : cases) {
        std::ostringstream out;
        try {
            RunCli(c.argv, out);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const InvalidDataError& e) {
            EXPECT_NE(std::string(e.what()).find("--signing-key"), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_EQ(TreeState(hostDir), before) << c.what;
    }
}

}  // namespace
