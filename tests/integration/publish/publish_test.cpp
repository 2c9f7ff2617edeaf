// The release tool against real folders: packaging, refusals, promotion, and a published tree
// served by nginx and installed by the update engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "archive/unpack.h"
#include "common/errors.h"
#include "fixtures/nginx_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/signed_documents.h"
#include "fixtures/temp_profile.h"
#include "documents/signature_address.h"
#include "host_writer.h"
#include "package_builder.h"
#include "publish_cli.h"
#include "publisher.h"
#include "archive/detail/lzma2_blocks.h"
#include "archive/detail/lzma_chain.h"
#include "archive/seven_zip_index.h"
#include "documents/manifest_fetch.h"
#include "update/client_start.h"
#include "update/global_version.h"
#include "update/update_flow.h"
#include "update/zelvo_archive.h"
#include "update/zelvo_hashing.h"
#include "documents/json_mapping.h"
#include "integration/net/net_test_support.h"
#include "publish_test_support.h"

namespace fs = std::filesystem;
using namespace zelvo;
using namespace zelvo::publish;
using zelvo::testing::FilesUnder;
using zelvo::testing::Snapshot;
using zelvo::testing::ReadFile;
using zelvo::testing::WriteFile;
using zelvo::testing::WriteLauncherTrusting;

namespace {

// Prepares a client folder, a stand-alone launcher file and the path of a host that does not exist
// yet. Tests adjust what Request and Host return, publish through MakePublisher or RunCli, and
// then inspect the tree under hostDir.
class PublishTest : public zelvo::testing::ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        source = profile->Root() / "client";
        WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\necho hi\n");
        // Added to whatever mode the file was created with, so that it is a program its owner can
        // run.
        fs::permissions(source / "bin/zelvo-chat", fs::perms::owner_all, fs::perm_options::add);
        WriteFile(source / "readme.txt", "hello");
        WriteFile(source / "plugins/p1.dat", std::string(5000, 'p'));
        WriteFile(source / "Файлы/данные.txt", "кириллица");
        WriteFile(source / "tool.dll", "tool");
        launcher = profile->Root() / "ZelvoChat_Setup";
        // Plain text without a list of keys, which is enough for unsigned releases. Tests that
        // sign overwrite it with WriteLauncherTrusting, because a signed host refuses a launcher
        // that doesn't trust the key.
        WriteFile(launcher, "launcher-bytes");
        // Not created here: several tests take the absence of this folder as proof that a refused
        // run wrote nothing.
        hostDir = profile->Root() / "host";
    }

    // A valid request that cases alter one field at a time. The plugins folder becomes an archive
    // of its own, tool.dll is copied as it is, and the remaining files go into core.7z. The
    // version file is not in the source; the installed client gets it, holding the version text.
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

    // The default endpoint is just written into the bootstrap document and not contacted by the
    // publisher. Tests that install from the host pass the address of their nginx server instead.
    HostSettings Host(const std::string& endpoint = "127.0.0.1:1") {
        return HostSettings{endpoint, launcher};
    }

    std::vector<std::string> said;
    // Every call makes a new publisher, so whatever one run knows of an earlier one it has read
    // from the host folder. The progress lines of all of them collect in `said`, which is not
    // cleared between runs.
    Publisher MakePublisher() {
        return Publisher(HostTree(hostDir), [this](const std::string& l) { said.push_back(l); });
    }

    fs::path source, launcher, hostDir;
};

TEST_F(PublishTest, ReleaseLaysOutPackagesManifestAndBootstrap) {
    auto manifest = MakePublisher().PublishRelease(Request("1.0.0"), Host());
    HostTree tree(hostDir);

    ASSERT_TRUE(manifest.Packages);
    // Stops here on a wrong count, since the lines below index into the list. The order is the
    // core package, then the copied files, then the extra archives.
    ASSERT_EQ(manifest.Packages->size(), 3u);
    EXPECT_EQ((*manifest.Packages)[0]->PackageName, "core.7z");
    EXPECT_EQ((*manifest.Packages)[1]->PackageName, "tool.dll");
    // A copied file is marked with `cp` and needs a target path, where `@` stands for the
    // version's folder: the engine test finds it at 1.0.0/tool.dll.
    EXPECT_EQ((*manifest.Packages)[1]->ToolAs, "cp");
    EXPECT_EQ((*manifest.Packages)[1]->RelativePath, "@/tool.dll");
    EXPECT_EQ((*manifest.Packages)[2]->PackageName, "plugins.7z");
    for (auto& pkg : *manifest.Packages)
        EXPECT_EQ(ZelvoHashing::ComputeSha256Async(tree.PackagesFolder("1.0.0") / *pkg->PackageName), pkg->Hash);
    // The request gives one path with forward slashes. The manifest puts the version folder in
    // front and writes it in each system's own style.
    EXPECT_EQ(manifest.ExecOs->linux->bin, "1.0.0/bin/zelvo-chat");
    EXPECT_EQ(manifest.ExecOs->windows->bin, "1.0.0\\bin\\zelvo-chat");

    // The returned manifest has to equal the one read back from disk, so callers may use either.
    EXPECT_EQ(tree.ReadChannelManifest("live"), manifest);
    auto cfg = tree.ReadBootstrap();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->Endpoints->at(0), "127.0.0.1:1");
    EXPECT_EQ(cfg->Self->LatestHash, "sha256:" + ZelvoHashing::ComputeSha256Async(launcher));
    EXPECT_EQ(ReadFile(tree.LauncherFile()), "launcher-bytes");
    EXPECT_FALSE(said.empty());  // progress lines
}

// A package of some MiB is LZMA2 alone in several dictionary-reset blocks, so that the
// launcher decodes it on several threads; names with a leading space, brackets, an
// apostrophe or non-ASCII letters are stored as they are.
TEST_F(PublishTest, PackagesDecodeInSeveralBlocksAndKeepTheirNames) {
    // A fixed seed with raw generator output, without a distribution, gives the same bytes on
    // every run and standard library.
    std::mt19937 random(5);
    std::string data;
    while (data.size() < (12u << 20)) {
        // About three runs in four are drawn from twenty letters and compress well; the others are
        // random bytes that do not. A run is 4,096 to 69,631 bytes long, and the loop ends once
        // the data has reached 12 MiB.
        const bool text = random() % 4 != 0;
        for (int n = 4096 + random() % 65536; n > 0; --n)
            data += text ? static_cast<char>('a' + random() % 20) : static_cast<char>(random());
    }
    WriteFile(source / "big" / "data.bin", data);
    WriteFile(source / " spaced name.txt", "spaces");
    WriteFile(source / "it's [1] (x).txt", "brackets");
    // Default rules name no extra archives or copies, so everything goes into one plan.
    const auto plans = PlanPackages(source, PackagingRules{});
    ASSERT_EQ(plans.size(), 1u);
    const fs::path package = profile->Root() / "core.7z";
    BuildPackage(source, plans.front(), package, {});

    std::size_t blocks = 0;
    std::ifstream in(package, std::ios::binary);
    // Counts the blocks folder by folder and keeps the highest number, because several folders of
    // one block each would not show that a single stream can be split.
    for (const auto& folder : zelvo::archive::ReadSevenZipIndex(package).folders) {
        EXPECT_TRUE(zelvo::archive::IsLzma2Only(folder));
        // The one stream is shared by the folders, so it has to be moved to the start of each
        // folder's packed data before scanning.
        in.seekg(static_cast<std::streamoff>(folder.packOffset));
        blocks = std::max(blocks, zelvo::archive::ScanLzma2Blocks(in, folder.packSize, folder.UnpackSize()).size());
    }
    EXPECT_GE(blocks, 2u);
    archive::ExtractArchive(package, profile->Root() / "unpacked");
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of file content.
    EXPECT_TRUE(FilesUnder(profile->Root() / "unpacked") == FilesUnder(source));
}

TEST_F(PublishTest, SameVersionTwiceIsRefusedAndChangesNothing) {
    MakePublisher().PublishRelease(Request("1.0.0"), Host());
    auto before = FilesUnder(hostDir);
    // Beta is refused as well although nothing was published there: packages lie under
    // packages/<version>, which the channels share.
    for (auto channel : {"live", "beta"})
        EXPECT_THROW(MakePublisher().PublishRelease(Request("1.0.0", channel), Host()), InvalidDataError) << channel;
    EXPECT_EQ(FilesUnder(hostDir), before);
}

// The release goes over unchanged; its rollout is the target channel's own: a new salt, and
// the target's current release as the previous one.
TEST_F(PublishTest, PromotionCopiesTheReleaseWithARolloutOfItsOwn) {
    MakePublisher().PublishRelease(Request("1.0.0", "live"), Host());
    MakePublisher().PublishRelease(Request("2.0.0", "beta"), Host());
    // At this point live holds 1.0.0 and beta holds 2.0.0, so the promotion has both a release to
    // carry over and one to record as previous.
    auto promoted = MakePublisher().Promote("beta", "live", 25);
    HostTree tree(hostDir);
    // A copy that can be changed, unlike beta's, because its rollout is replaced further down.
    UpdateManifest live = *tree.ReadChannelManifest("live");
    const UpdateManifest beta = *tree.ReadChannelManifest("beta");
    EXPECT_EQ(promoted, live);
    EXPECT_EQ(live.Rollout->Percent, 25);
    EXPECT_NE(live.Rollout->Salt, beta.Rollout->Salt);
    EXPECT_EQ(live.Rollout->Previous->Version, "1.0.0");
    EXPECT_FALSE(beta.Rollout->Previous);
    // With beta's rollout put in, the comparison covers the rest of the manifest at once,
    // including fields this test does not name.
    live.Rollout = beta.Rollout;
    EXPECT_EQ(live, beta);
    EXPECT_THROW(MakePublisher().Promote("beta", "live"), InvalidDataError);  // already there
    EXPECT_THROW(MakePublisher().Promote("canary", "live"), InvalidDataError);  // nothing published
}

TEST_F(PublishTest, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    // Each change is applied to a request that is otherwise valid, so the named fault is the one
    // thing that can cause the refusal. The clashing package names rely on the tool.dll copy that
    // Request already contains: `Tool.DLL` differs from it in case, and `tool.dll` is the same
    // name.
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
        {"channel the launcher does not read", [](ReleaseRequest& r) { r.channel = "prod"; }},
        {"version a device name", [](ReleaseRequest& r) { r.version = "con"; }},
        {"version ending in a dot", [](ReleaseRequest& r) { r.version = "1.0."; }},
        {"package a device name", [](ReleaseRequest& r) { r.packaging.archives = {{"nul.7z", "plugins"}}; }},
        {"package names apart only in case", [](ReleaseRequest& r) { r.packaging.archives = {{"Tool.DLL", "plugins"}}; }},
        {"package with slash", [](ReleaseRequest& r) { r.packaging.archives = {{"../p.7z", "plugins"}}; }},
        {"package dot-dot", [](ReleaseRequest& r) { r.packaging.coreName = ".."; }},
        {"package with quote", [](ReleaseRequest& r) { r.packaging.copies = {{"a'b.dll", "tool.dll"}}; }},
        {"package twice", [](ReleaseRequest& r) { r.packaging.archives = {{"tool.dll", "plugins"}}; }},
        {"bin outside source", [](ReleaseRequest& r) { r.bin = "../ZelvoChat_Setup"; }},
        {"package folder outside", [](ReleaseRequest& r) { r.packaging.archives = {{"p.7z", "../"}}; }},
    };
    for (auto& c : cases) {
        // Made anew for each case so that no earlier change carries over.
        auto request = Request("3.0.0");
        c.change(request);
        EXPECT_THROW(MakePublisher().PublishRelease(request, Host()), InvalidDataError) << c.what;
        // No case ever succeeds in this test, so these folders must be missing after every round,
        // whichever check refused the request.
        EXPECT_FALSE(fs::exists(hostDir / "packages")) << c.what;
        EXPECT_FALSE(fs::exists(hostDir / "releases")) << c.what;
    }
    EXPECT_THROW(MakePublisher().PublishRelease(Request("3.0.0"), Host("evil/host")), InvalidDataError);
}

// A new host without an endpoint or a launcher is refused before anything is packed.
TEST_F(PublishTest, RefusedBootstrapSettingsLeaveNoPackagesBehind) {
    // One endpoint that is not a plain host, one missing endpoint and one missing launcher. The
    // last two are required here just because the host has no bootstrap document yet to take them
    // from.
    const HostSettings refused[] = {Host("evil/host"), HostSettings{std::nullopt, launcher},
                                    HostSettings{"127.0.0.1:1", std::nullopt}};
    for (const auto& host : refused) {
        EXPECT_THROW(MakePublisher().PublishRelease(Request("3.0.0"), host), InvalidDataError);
        EXPECT_FALSE(fs::exists(hostDir));
        // `said` still holds the lines of the earlier rounds, so this also covers them. The
        // settings must be checked before packing starts, not merely before the result is moved
        // into place.
        for (const auto& line : said) EXPECT_EQ(line.find("packing"), std::string::npos) << line;
    }
    // Nothing of the failed attempts blocks the version.
    EXPECT_NO_THROW(MakePublisher().PublishRelease(Request("3.0.0"), Host()));
}

// Each command takes only its own options; every refusal names what is wrong.
TEST_F(PublishTest, CommandLineTakesEachCommandsOwnOptions) {
    const std::string host = hostDir.string(), src = source.string();
    // A complete command line as far as its own options go; the refusal cases add one wrong option
    // to it.
    const std::vector<std::string> release{"release", "--host-dir", host, "--version", "1.0.0", "--source", src,
                                           "--bin", "bin/zelvo-chat"};
    // Takes the arguments by value, so the shared `release` list stays as it is for the following
    // cases.
    auto with = [](std::vector<std::string> argv, std::initializer_list<std::string> more) {
        argv.insert(argv.end(), more);
        return argv;
    };
    const struct {
        std::vector<std::string> argv;
        std::vector<std::string> says;     // in the output, or in the error when refused
        std::vector<std::string> saysNot;  // not in the output
        bool refused;
    } cases[] = {
        {{"--help"}, {"release", "promote", "launcher", "keygen", "sign", "verify", "releases/<channel>/manifest.json",
                      "signatures/releases/<channel>/<sha256>.sig"},
         {"--core-name"}, false},
        {{"release", "--help"}, {"--host-dir", "--source", "--bin", "--arg", "--core-name", "--package", "--copy",
          "--version-file", "--endpoint", "--launcher", "--signing-key", "--expires-in", "--dry-run", "live,beta,canary"},
         {"--from", "--out", "--ca-file", "releases/<channel>"}, false},
        {{"promote", "--help"}, {"--from", "--to", "--dry-run", "--expires-in"}, {"--source", "--out"}, false},
        {{"launcher", "--help"}, {"--launcher", "--endpoint", "--signing-key", "--expires-in"}, {"--source"}, false},
        {{"sign", "--help"}, {"--host-dir", "--signing-key", "--expires-in"}, {"--dry-run", "--launcher", "--key "}, false},
        {{"verify", "--help"}, {"DIR|URL", "--key", "--ca-file"}, {"--signing-key", "--host-dir"}, false},
        {{"--version"}, {"zelvo-publish " + std::string(GlobalVersion::InformationalVersion())}, {}, false},
        {with(release, {"--from", "live"}), {"release does not take --from live"}, {}, true},
        {{"release", "--host-dir", host, "--version", "1.0.0", "--bin", "bin/zelvo-chat"}, {"--source is required"}, {}, true},
        {{"keygen"}, {"--out is required"}, {}, true},
        {with(release, {"--channel", "prod"}), {"--channel", "prod"}, {}, true},
        {{"promote", "--host-dir", host, "--from", "beta", "--to", "stable"}, {"--to", "stable"}, {}, true},
        {{"launcher", "--host-dir", host}, {"--launcher and/or --endpoint"}, {}, true},
        {{"sign", "--host-dir", host}, {"--signing-key is required"}, {}, true},
        {{"sign", "--host-dir", host, "--signing-key", "k", "--dry-run"}, {"sign does not take --dry-run"}, {}, true},
        {{"verify"}, {"host is required"}, {}, true},
        {{"verify", host, "--signing-key", "k"}, {"verify does not take --signing-key k"}, {}, true},
        {with(release, {"--expires-in", "30d"}), {"--expires-in needs --signing-key"}, {}, true},
        {with(release, {"--package", "noequals"}), {"--package takes NAME=PATH", "noequals"}, {}, true},
        {{"frobnicate"}, {"unknown command 'frobnicate'"}, {}, true},
        {{}, {"subcommand is required"}, {}, true},
    };
    // One path serves both outcomes. A command that returns leaves its output in `said`, a refused
    // one its error message, and the same searches then run on either. The `refused` flag is
    // checked on both branches, so an unexpected success fails as surely as an unexpected error.
    for (const auto& c : cases) {
        std::ostringstream out;
        std::string said;
        try {
            EXPECT_EQ(RunCli(c.argv, out), 0);
            EXPECT_FALSE(c.refused) << out.str();
            said = out.str();
        } catch (const InvalidDataError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            said = e.what();
        }
        for (const auto& text : c.says) EXPECT_NE(said.find(text), std::string::npos) << text << " in: " << said;
        for (const auto& text : c.saysNot) EXPECT_EQ(said.find(text), std::string::npos) << text << " in: " << said;
    }
    // Covers the whole table: neither help texts nor refused arguments may create the host folder.
    EXPECT_FALSE(fs::exists(hostDir));
}

// A dry run checks and reports every write, and makes none; a client argument that looks like
// an option is the client's.
TEST_F(PublishTest, DryRunReportsTheWritesAndMakesNone) {
    std::ostringstream out;
    // `--minimized` directly after --arg is taken as that option's value, although it begins with
    // dashes, and is not looked up among the tool's own options.
    ASSERT_EQ(RunCli({"release", "--host-dir", hostDir.string(), "--version", "1.0.0", "--source", source.string(),
                      "--bin", "bin/zelvo-chat", "--arg", "--minimized", "--package", "plugins.7z=plugins",
                      "--endpoint", "example.com", "--launcher", launcher.string(), "--dry-run"},
                     out),
              0);
    for (const std::string& line : std::vector<std::string>{"would pack core.7z", "would pack plugins.7z", "would create " + (hostDir / "packages/1.0.0").string(),
                                   " to " + (hostDir / "launcher/ZelvoChat_Setup").string(),
                                   "would write " + (hostDir / "releases/live/manifest.json").string(),
                                   "would write " + (hostDir / "manifest.json").string()})
        EXPECT_NE(out.str().find(line), std::string::npos) << line << " in:\n" << out.str();
    // The writes were reported with the paths they would have had, yet not even the root folder
    // exists. The real run below therefore starts from nothing, as the dry run did.
    EXPECT_FALSE(fs::exists(hostDir));
    // The same command without --dry-run: the argument reaches the manifest.
    ASSERT_EQ(RunCli({"release", "--host-dir", hostDir.string(), "--version", "1.0.0", "--source", source.string(),
                      "--bin", "bin/zelvo-chat", "--arg", "--minimized", "--endpoint", "example.com", "--launcher",
                      launcher.string()},
                     out),
              0);
    EXPECT_EQ(HostTree(hostDir).ReadChannelManifest("live")->ExecOs->linux->args, RecordList<std::string>{"--minimized"});
}

TEST_F(PublishTest, PublishedTreeServedByNginxInstallsThroughTheEngine) {
    // The server comes first because its address is written into the bootstrap document; the
    // folder it serves is filled afterwards.
    zelvo::testing::NginxServer server(hostDir);
    MakePublisher().PublishRelease(Request("1.0.0"), Host(server.Host()));
    ContextOptions options = Options();
    options.bootstrapHost = server.Host();
    options.extraCaFile = server.CaFile().string();
    UseContext(options);

    // An empty key list goes with an unsigned host: the fetches here take the documents without a
    // signature.
    auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});
    ASSERT_TRUE(cfg);
    auto manifest = FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {});
    ASSERT_TRUE(manifest);
    // Brings together the two fetched documents and the record of what is installed, which is how
    // the flow learns what there is to do. This profile has no earlier version.
    const RunInputs inputs = FullUpdateInputs(*ctx, *cfg, *manifest, InstalledRecord::Read(ctx->folders));
    UpdateStatusHandler handler([](auto&) {}, [](auto&) {}, [](auto&) {}, [](auto) {});
    UpdateFlow(*ctx, inputs).BeginUpdateAsync(handler);

    fs::path version = profile->InstallRoot() / "1.0.0";
    EXPECT_EQ(ReadFile(version / "bin/zelvo-chat"), ReadFile(source / "bin/zelvo-chat"));
    EXPECT_EQ(ReadFile(version / "plugins/p1.dat"), std::string(5000, 'p'));
    EXPECT_EQ(ReadFile(version / "Файлы/данные.txt"), "кириллица");
    EXPECT_EQ(ReadFile(version / "tool.dll"), "tool");
    // This file was in no package. The engine writes it where the manifest's `@/version.txt`
    // points.
    EXPECT_EQ(ReadFile(version / "version.txt"), "1.0.0");
    auto start = CreateProcStartInfo(*manifest, ctx->folders.RootFolder());
    EXPECT_EQ(start.file, version / "bin/zelvo-chat");
    // The argument containing a space arrives as a single argument, neither split nor quoted.
    EXPECT_EQ(start.arguments, (std::vector<std::string>{"--flag", "two words"}));
}

// The whole vendor flow through the command line: a key pair, a signed release and promotion,
// read back through the launcher's fetches with the published key and with a wrong one.
TEST_F(PublishTest, SignedReleaseIsAcceptedOnlyWithItsPublicKey) {
    const fs::path keys = profile->Root() / "keys";
    fs::create_directories(keys);
    std::ostringstream out;
    ASSERT_EQ(RunCli({"keygen", "--out", (keys / "vendor").string()}, out), 0);
    // Kept to show below that the refused second keygen left the secret file alone.
    const std::string secretText = ReadFile(keys / "vendor.key");
    // Compared for equality, not for single bits, so extra rights for the group or others would
    // fail as well as missing ones for the owner.
    EXPECT_EQ(fs::status(keys / "vendor.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const PublicKey vendor = ParsePublicKey(ReadFile(keys / "vendor.pub"));
    // The fixture's launcher has no key list and would make the signed release fail, so it is
    // replaced before the first signed command.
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
    // The fetch gets the vendor key alone, so it succeeds just if the bootstrap signature was made
    // with it for this host.
    const auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {vendor});
    ASSERT_TRUE(cfg);
    EXPECT_EQ(FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {vendor})->Version, "1.0.0");

    const PublicKey wrong = SecretKey::Generate().Public();
    EXPECT_THROW(GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {wrong}), SignatureError);
    // Uses the configuration that was fetched with the right key, so the release manifest's own
    // signature is what fails here, independently of the bootstrap document.
    EXPECT_THROW(FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {wrong}), SignatureError);

    // Once signed, a document is never rewritten without the key (its signature would go stale).
    const std::string bootstrap = ReadFile(hostDir / "manifest.json");
    EXPECT_THROW(RunCli({"launcher", "--host-dir", hostDir.string(), "--endpoint", "other.example"}, out),
                 InvalidDataError);
    EXPECT_EQ(ReadFile(hostDir / "manifest.json"), bootstrap);
    // A public key file in place of the secret one is refused too, and the document must again
    // stay as it was.
    EXPECT_THROW(RunCli({"launcher", "--host-dir", hostDir.string(), "--endpoint", "other.example", "--signing-key",
                         (keys / "vendor.pub").string()},
                        out),
                 InvalidDataError);
    EXPECT_EQ(ReadFile(hostDir / "manifest.json"), bootstrap);
}

// Every path and file content under `folder`, folders included (an empty folder left behind
// is a change too).
std::map<std::string, std::string> TreeState(const fs::path& folder) {
    // Folders are added to the files with a trailing slash and empty content, so the entry for a
    // folder cannot be confused with one for an empty file of the same name.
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
    // Published through the class with the key in memory; no key file exists in this test, and the
    // command lines below have none to name.
    Publisher(HostTree(hostDir, key), [](const std::string&) {}).PublishRelease(Request("1.0.0"), Host());
    const fs::path newLauncher = profile->Root() / "ZelvoChat_Setup.new";
    // The new launcher trusts the host's key, so the missing --signing-key is the one reason left
    // to refuse it.
    WriteLauncherTrusting(newLauncher, key.Public().Text());
    const std::string host = hostDir.string();
    // The plain release names no endpoint or launcher, which is allowed because the host already
    // has a bootstrap document. It would still have to sign its manifest, so it is refused as
    // well.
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
            // The message has to name the missing option, which also tells this refusal from
            // others of the same exception type.
            EXPECT_NE(std::string(e.what()).find("--signing-key"), std::string::npos) << c.what << ": " << e.what();
        }
        EXPECT_EQ(TreeState(hostDir), before) << c.what;
    }
}

// Source files whose names Windows cannot hold, or that collide there, are refused by name
// before anything is written.
TEST_F(PublishTest, SourceFilesWindowsCannotHoldAreRefused) {
    // The fifth name collides with the fixture's readme.txt, which is a different file on a
    // case-sensitive disk. `Data. ` is a folder, so the rule holds for each part of a path and not
    // just the file name.
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"bin/aux.dll", "'aux.dll' is a reserved device name"},
        {"data/notes:2.txt", "holds ':'"},
        {"Data. /x.txt", "'Data. ' ends with a dot or a space"},
        {"star*.txt", "character Windows does not allow"},
        {"Readme.txt", "'Readme.txt' and 'readme.txt' differ only in letter case"},
    };
    for (const auto& c : cases) {
        WriteFile(source / c.file, "x");
        try {
            MakePublisher().PublishRelease(Request("1.0.0"), Host());
            ADD_FAILURE() << c.file << ": not refused";
        } catch (const InvalidDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(hostDir)) << c.file;
        // Removes the file and then the folders it leaves empty, up to but not including the
        // source. For `Data. /x.txt` that is the file and its folder; for `bin/aux.dll` it stops
        // at bin, which still holds the client. Anything left over would make the next case fail
        // for the wrong reason.
        for (fs::path p = source / c.file; p != source && (fs::is_regular_file(p) || fs::is_empty(p)); p = p.parent_path())
            fs::remove(p);
    }
}

TEST_F(PublishTest, MissingPackerIsNamedWithWhatToInstall) {
    const fs::path empty = profile->Root() / "empty-path";
    fs::create_directories(empty);
    // With PATH pointing at an empty folder no program can be found by name, whatever the machine
    // has installed. The override lasts as long as this object.
    zelvo::testing::ScopedEnv path("PATH", empty.string());
    try {
        MakePublisher().PublishRelease(Request("1.0.0"), Host());
        ADD_FAILURE() << "published without 7zz";
    } catch (const ArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("install Debian's 7zip package"), std::string::npos) << e.what();
    }
    // The packer's absence has to surface before the host folder is created.
    EXPECT_FALSE(fs::exists(hostDir));
}

// A writer that fails its n-th change (counting from 1), as a full disk or a folder without
// write permission would; undo steps always go through.
class FailingWriter final : public HostWriter {
public:
    // Counting starts at 1, so 1 fails the first change, and a number above the count of changes
    // lets the run go through.
    explicit FailingWriter(int failAt) : failAt_(failAt) {}
    // The step is counted before the disk is touched, so a failing change has no effect of its own
    // and the undo has just the earlier ones to take back. This holds for the four overrides below
    // as well.
    void MakeFolder(const fs::path& f) override { Step(f); Disk().MakeFolder(f); }
    void WriteFile(const fs::path& f, std::string_view c, fs::perms m) override { Step(f); Disk().WriteFile(f, c, m); }
    void CopyFile(const fs::path& from, const fs::path& to, fs::perms m) override { Step(to); Disk().CopyFile(from, to, m); }
    void Link(const fs::path& e, const fs::path& l) override { Step(l); Disk().Link(e, l); }
    void Rename(const fs::path& from, const fs::path& to) override { Step(to); Disk().Rename(from, to); }
    // Undoing does not call Step, so it neither fails nor shifts the count. Being noexcept, these
    // two report a problem as returned text.
    std::optional<std::string> Remove(const fs::path& p) noexcept override { return Disk().Remove(p); }
    std::optional<std::string> MoveBack(const fs::path& f, const fs::path& t) noexcept override { return Disk().MoveBack(f, t); }

private:
    void Step(const fs::path& path) {
        // Tests for equality, so exactly one change fails; the counter runs across the five kinds
        // of change together.
        if (++calls_ == failAt_) throw IoError("cannot write " + path.string() + ": injected failure");
    }
    int failAt_, calls_ = 0;
};

// Publishing fails at each of its writes in turn; every failure leaves the host tree exactly
// as it was, bytes and modes, and the full run keeps the modes of the folders it found (a
// group-shared root with set-group-id stays so).
TEST_F(PublishTest, AFailureAtAnyWriteLeavesTheTreeAsItWas) {
    const SecretKey key = SecretKey::Generate();
    WriteLauncherTrusting(launcher, key.Public().Text());
    const fs::path newLauncher = profile->Root() / "ZelvoChat_Setup.new";
    WriteLauncherTrusting(newLauncher, key.Public().Text());
    const std::string newLauncherBytes = ReadFile(newLauncher);
    const struct {
        const char* what;
        std::function<void()> make;
    } starts[] = {
        {"no host yet", [] {}},
        {"a signed host, group-shared",
         [&] {
             // The modes are set after publishing, so the run under test meets folders whose modes
             // differ from what it might choose itself. 02775 is set-group-id plus write access
             // for the group.
             Publisher(HostTree(hostDir, key), [](const std::string&) {}).PublishRelease(Request("1.0.0"), Host());
             for (const auto& folder : {hostDir, hostDir / "packages", hostDir / "releases"})
                 fs::permissions(folder, fs::perms(02775));
         }},
    };
    for (const auto& start : starts) {
        fs::remove_all(hostDir);
        start.make();
        // Taken once per start. Each failed run must restore this state, and so the next run
        // begins from the same tree.
        const auto before = Snapshot(hostDir);
        int failAt = 1;
        // Raises the failing position until a run gets through, so the number of writes need not
        // be known here. The first complete run leaves by the break, with failAt one above its
        // number of changes: a run of 12 changes ends the loop at 13.
        for (;; ++failAt) {
            // Bounds the loop in case the injected failure is hit on every run.
            ASSERT_LT(failAt, 50) << start.what << ": never got through";
            // A new writer for each attempt, because the count must start again at zero.
            FailingWriter writer(failAt);
            Publisher publisher(HostTree(hostDir, key), [](const std::string&) {}, PublishOptions{&writer});
            try {
                publisher.PublishRelease(Request("2.0.0", "beta"), HostSettings{"new.example:8443", newLauncher});
                break;
            } catch (const IoError& e) {
                EXPECT_NE(std::string(e.what()).find("injected failure"), std::string::npos) << e.what();
                EXPECT_EQ(Snapshot(hostDir), before) << start.what << ", failing change " << failAt << ": " << e.what();
            }
        }
        // At least 10 means that nine or more changes were made and had to be undone at one point
        // or another. A much shorter run would mean that writes bypass the writer and go untested.
        EXPECT_GE(failAt, 10) << start.what;  // the staging, the rename, the launcher, both documents
        const auto after = Snapshot(hostDir);
        for (const auto& [path, entry] : before)
            if (entry.second == "<folder>") {
                // Compares modes of folders that existed before; in an entry `first` is the mode
                // and `second` the content, or `<folder>`. at() throws if a folder has
                // disappeared.
                EXPECT_EQ(after.at(path).first, entry.first) << start.what << ": " << path;
            }
        EXPECT_EQ(ReadFile(HostTree(hostDir).LauncherFile()), newLauncherBytes);
        EXPECT_EQ(HostTree(hostDir).ReadChannelManifest("beta")->Version, "2.0.0");
        // Both new documents carry their signatures, at their addresses and beside them.
        for (const auto& [document, kind, scope] :
             {std::tuple{fs::path("releases/beta/manifest.json"), SignedDocument::ReleaseManifest, std::string("beta")},
              std::tuple{fs::path("manifest.json"), SignedDocument::Bootstrap, std::string("new.example:8443")}}) {
            // The bootstrap signature is expected under the new endpoint, since this run changed
            // it. Using the old host name would give a different address.
            const std::string content = ReadFile(hostDir / document);
            const std::string signature = ReadFile(hostDir / SignaturePath(kind, scope, content));
            EXPECT_EQ(ReadFile(SignatureFile(hostDir / document)), signature) << document;
            EXPECT_NO_THROW(VerifyDocumentSignature(kind, scope, content, signature, {key.Public()}, NowUtcMilliseconds()))
                << document;
        }
        // Temporary names carry `-` and the process id, so a search for that text finds leftovers
        // of this process anywhere in the tree.
        for (const auto& [path, entry] : after)  // no staging folder or undo copy left
            EXPECT_EQ(path.find('-' + std::to_string(::getpid())), std::string::npos) << path;
    }
}

// The same files give the same package, whatever their times, the order they were made in
// or the umask; the execute bit still reaches the installed file.
TEST_F(PublishTest, TheSameFilesGiveTheSamePackageBytes) {
    const std::vector<std::pair<std::string, std::string>> files{
        {"bin/zelvo-chat", "#!/bin/sh\n"}, {"a.txt", "a"}, {"sub/b.txt", std::string(3000, 'b')}, {"z.dat", "z"}};
    // The umask belongs to the whole process, so the old one is put back before the function
    // returns. It affects files as they are created; the execute bits are added explicitly
    // afterwards and come out the same under every mask.
    auto make = [&](const fs::path& folder, bool reversed, mode_t mask) {
        const mode_t old = ::umask(mask);
        auto list = files;
        if (reversed) std::reverse(list.begin(), list.end());
        for (const auto& [name, content] : list) WriteFile(folder / name, content);
        fs::permissions(folder / "bin/zelvo-chat", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        ::umask(old);
    };
    auto pack = [&](const fs::path& folder) {
        // The package lies beside the folder, not inside it, so it can't become part of its own
        // input.
        const fs::path package = folder.string() + ".7z";
        BuildPackage(folder, PlanPackages(folder, PackagingRules{}).front(), package, {});
        return package;
    };
    make(profile->Root() / "reference", false, 022);
    const fs::path reference = pack(profile->Root() / "reference");
    const struct {
        const char* what;
        bool reversed;
        mode_t mask;
        bool touch;
    } variants[] = {
        {"touched", false, 022, true}, {"made in reverse order", true, 022, false}, {"umask 002", false, 002, false},
        {"umask 077", false, 077, false}};
    for (const auto& v : variants) {
        // The folder's name differs from the reference too, so the package bytes must not depend
        // on it.
        const fs::path folder = profile->Root() / v.what;
        make(folder, v.reversed, v.mask);
        if (v.touch)
            for (const auto& [name, content] : files)
                fs::last_write_time(folder / name, fs::file_time_type::clock::now() + std::chrono::hours(1));
        // Compares the bytes of the archives themselves. Equal contents would not be enough,
        // because a package is recognised by its hash.
        EXPECT_EQ(ReadFile(pack(folder)), ReadFile(reference)) << v.what;
    }
    archive::ExtractArchive(reference, profile->Root() / "unpacked");
    // Checks both directions: the client stays executable, and the text file does not gain the
    // bit.
    const auto exec = fs::perms::owner_exec;
    EXPECT_EQ(fs::status(profile->Root() / "unpacked/bin/zelvo-chat").permissions() & exec, exec);
    EXPECT_EQ(fs::status(profile->Root() / "unpacked/a.txt").permissions() & exec, fs::perms::none);
}

// Two releases of five packages where one package changed: the engine, updating from the
// first to the second through nginx, downloads that package alone.
TEST_F(PublishTest, AnUpdateDownloadsOnlyThePackageThatChanged) {
    // Replaces the fixture's client by one with simple contents: the program goes into the core
    // package, and p1 to p4 become one archive each.
    fs::remove_all(source);
    WriteFile(source / "bin/zelvo-chat", "#!/bin/sh\n");
    const std::vector<std::string> parts{"p1", "p2", "p3", "p4"};
    // The fill character is the last one of the folder's name, so p3 holds 2,000 times `3` and no
    // two packages have the same content.
    for (const auto& part : parts) WriteFile(source / part / "data.txt", std::string(2000, part.back()));
    auto release = [&](const std::string& version) {
        ReleaseRequest r;
        r.version = version;
        r.source = source;
        r.bin = "bin/zelvo-chat";
        for (const auto& part : parts) r.packaging.archives.push_back({part + ".7z", part});
        return r;
    };
    zelvo::testing::NginxServer server(hostDir);
    ContextOptions options = Options();
    options.bootstrapHost = server.Host();
    options.extraCaFile = server.CaFile().string();
    UseContext(options);
    // Does what a launcher does on a start, reading the installed record anew each time. That is
    // how the second call learns which packages the first one already put in place.
    auto install = [&] {
        auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});
        auto manifest = FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {});
        UpdateStatusHandler handler([](auto&) {}, [](auto&) {}, [](auto&) {}, [](auto) {});
        const RunInputs inputs = FullUpdateInputs(*ctx, *cfg, *manifest, InstalledRecord::Read(ctx->folders));
        UpdateFlow(*ctx, inputs).BeginUpdateAsync(handler);
    };
    // The documents and five packages, then the documents and one package.
    auto requests = [&](std::size_t fromLine, std::size_t lines) {
        std::istringstream log(server.AccessLog(lines));
        std::vector<std::string> found;
        std::size_t n = 0;
        // Lines before fromLine belong to an earlier update; they are counted and skipped.
        for (std::string line; std::getline(log, line); ++n)
            if (n >= fromLine) found.push_back(line);
        return found;
    };
    // Cuts a log line down to method and path. The search for a space starts at index 4, just past
    // `GET `, so it finds the one after the path: `GET /packages/2.0.0/p3.7z 200 512` becomes `GET
    // /packages/2.0.0/p3.7z`.
    auto packagesFetched = [&](std::size_t fromLine, std::size_t lines) {
        std::vector<std::string> fetched;
        for (const auto& line : requests(fromLine, lines))
            if (line.find("/packages/") != std::string::npos) fetched.push_back(line.substr(0, line.find(' ', 4)));
        return fetched;
    };

    MakePublisher().PublishRelease(release("1.0.0"), Host(server.Host()));
    install();
    // Seven lines are the bootstrap document, the release manifest and five packages. The count
    // also fixes where the second update's lines begin.
    ASSERT_EQ(packagesFetched(0, 7).size(), 5u);

    // Every file touched, one changed.
    for (const auto& part : parts)
        fs::last_write_time(source / part / "data.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
    // The other three parts now have new times but unchanged bytes, so a comparison by time would
    // fetch them again.
    WriteFile(source / "p3/data.txt", "changed");
    MakePublisher().PublishRelease(release("2.0.0"), Host(server.Host()));
    install();
    EXPECT_EQ(ReadFile(profile->InstallRoot() / "2.0.0/p3/data.txt"), "changed");
    EXPECT_EQ(packagesFetched(7, 10), std::vector<std::string>{"GET /packages/2.0.0/p3.7z"});

    // What the update cost on the wire, for quoting: each request's method, path, status and
    // body bytes as nginx logged them, and their sum.
    std::ostringstream served;
    std::size_t total = 0;
    for (const auto& line : requests(7, 10)) {
        // A log line starts with method, path, status and body size separated by spaces; whatever
        // follows is ignored.
        std::istringstream fields(line);
        std::string method, path, status;
        std::size_t bytes = 0;
        fields >> method >> path >> status >> bytes;
        served << method << ' ' << path << ' ' << status << ' ' << bytes << " B; ";
        total += bytes;
    }
    // Printed for information. No size is asserted, so a change in compression does not fail the
    // test.
    std::cout << "update 1.0.0 -> 2.0.0 served: " << served.str() << "total " << total << " B\n";
}

}  // namespace
