// The two document fetches against nginx: the bootstrap document from ZELVO_BOOTSTRAP_HOST and
// the channel's release manifest from the first endpoint.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/errors.h"
#include "documents/manifest_fetch.h"
#include "config/zelvo_folders.h"
#include "config/zelvo_update_channel.h"
#include "documents/document_signature.h"
#include "documents/signature_address.h"
#include "fixtures/signed_documents.h"
#include "documents/global_config.h"
#include "documents/update_manifest.h"
#include "net_test_support.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using DocumentFetchTest = NginxTest;

// All known names are in capitals here, while other tests in this file use "endpoints" and
// "baseUrl" for the same fields. The unknown "comment" member must not make the reader fail.
TEST_F(DocumentFetchTest, BootstrapDocumentIsReadWhateverTheCaseOfItsNames) {
    auto& host = StartServer();
    WriteFile(host.Root() / "manifest.json", R"({
        "ENDPOINTS": ["cdn.example", "spare.example"],
        "LIMITEDREGIONS": ["RU"],
        "BASEURL": "{domain}/{platform}/{channel}/{version}/{package}",
        "MANIFEST": "releases/{channel}/manifest.json",
        "SELF": {"LATESTHASH": "sha256:00ff", "URL": "{domain}/launcher.exe"},
        "comment": "ignored"
    })");

    // The empty last argument is the list of trusted keys. Without keys no signature is asked for,
    // which is why the access log below has to match a single request.
    const auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});

    const GlobalConfig expected{RecordList<std::string>{"cdn.example", "spare.example"}, RecordList<std::string>{"RU"},
                                "{domain}/{platform}/{channel}/{version}/{package}", "releases/{channel}/manifest.json",
                                UpdaterManifestInfo{"sha256:00ff", "{domain}/launcher.exe"}};
    ASSERT_TRUE(cfg);
    EXPECT_EQ(*cfg, expected);
    // Asked for with "gzip, deflate" and decoded.
    EXPECT_THAT(host.AccessLog(1), ::testing::MatchesRegex("GET /manifest.json 200 [0-9]+ TLSv1.3 gzip\n"));
}

TEST_F(DocumentFetchTest, LiteralNullGivesNothing) {
    auto& host = StartServer();
    WriteFile(host.Root() / "manifest.json", "null");
    // The blanks around the literal show that surrounding whitespace does not turn an empty answer
    // into an unreadable one.
    WriteFile(host.Root() / "live.json", " null ");
    EXPECT_EQ(GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {}), std::nullopt);
    GlobalConfig cfg;
    cfg.Endpoints = RecordList<std::string>{host.Host()};
    // The placeholder is replaced by the channel name, so on the live channel this asks for
    // /live.json, the file written above.
    cfg.Manifest = "{channel}.json";
    EXPECT_EQ(FetchLatestManifestAsync(ctx->Documents(), cfg, ctx->channel, {}), std::nullopt);
}

TEST_F(DocumentFetchTest, FailuresNameTheAddress) {
    auto& host = StartServer();
    const std::string url = host.Url("/manifest.json");

    // Not found: one request, no retry.
    try {
        GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});
        FAIL() << "no failure";
    } catch (const HttpError& e) {
        EXPECT_EQ(std::string(e.what()), "GET " + url + " failed with status 404");
    }
    // The expression has to match the whole log, so a second request for the document would fail
    // here even if it also got a 404.
    EXPECT_THAT(host.AccessLog(1), ::testing::MatchesRegex("GET /manifest.json 404 [0-9]+ TLSv1.3 [-a-z]+\n"));

    // Unreadable: the reader's own failure nested under one that names the address.
    for (const std::string body : {"{\"endpoints\": \"one\"}", "{\"endpoints\": [],}"}) {
        // The first body is valid JSON with a string where a list belongs, the second has a
        // trailing comma. A wrong type and broken syntax must lead to the same outer message.
        WriteFile(host.Root() / "manifest.json", body);
        try {
            GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});
            FAIL() << "no failure for " << body;
        } catch (const JsonError& e) {
            EXPECT_EQ(std::string(e.what()), "GET " + url + " returned an unreadable document");
            // Both levels are JsonError, so the catch alone does not show the nesting; the arrow
            // in the full text does.
            EXPECT_THAT(FullText(e), HasSubstr("---> zelvo::JsonError: ")) << body;
        }
    }
}

// Each document has its own size limit, counted on the decoded body (the host compresses it):
// one right at the limit is read, one byte more is refused with the limit named.
TEST_F(DocumentFetchTest, DocumentsPastTheirSizeLimitAreRefused) {
    auto& host = StartServer();
    // Spaces after the value are valid JSON whitespace, so padding changes the size and nothing
    // else. The size must not be smaller than the text: the subtraction is unsigned and would wrap
    // around to a huge count.
    const auto padded = [](const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
    GlobalConfig cfg;
    cfg.Endpoints = RecordList<std::string>{host.Host()};
    cfg.Manifest = "{channel}.json";
    const std::size_t kMiB = 1 << 20;

    WriteFile(host.Root() / "manifest.json", padded(R"({"baseUrl":"b"})", kMiB));
    EXPECT_EQ(GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {})->baseUrl, "b");
    WriteFile(host.Root() / "manifest.json", padded(R"({"baseUrl":"b"})", kMiB + 1));
    EXPECT_THAT(ErrorOf([&] { GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {}); }),
                HasSubstr("failed: the answer is larger than the limit of 1048576 bytes"));

    // The release manifest may be eight times as large as the bootstrap document: 8 * 1048576 =
    // 8388608 bytes, the number expected in the refusal below.
    WriteFile(host.Root() / "live.json", padded(R"({"version":"1.0"})", 8 * kMiB));
    EXPECT_EQ(FetchLatestManifestAsync(ctx->Documents(), cfg, ctx->channel, {})->Version, "1.0");
    WriteFile(host.Root() / "live.json", padded(R"({"version":"1.0"})", 8 * kMiB + 1));
    EXPECT_THAT(ErrorOf([&] { FetchLatestManifestAsync(ctx->Documents(), cfg, ctx->channel, {}); }),
                HasSubstr("failed: the answer is larger than the limit of 8388608 bytes"));
}

TEST_F(DocumentFetchTest, ChannelManifestComesFromTheFirstEndpoint) {
    auto& host = StartServer();
    // An empty marker file in the working folder selects the beta channel. It has to exist before
    // GetChannel is called, because the context takes its channel from that result.
    WriteFile(profile->WorkDir() / "channel.beta.txt", "");
    ContextOptions beta = Options();
    // These options replace the context in use, so the test server's own CA has to be named again
    // for the TLS connection to be accepted.
    beta.extraCaFile = host.CaFile().string();
    beta.channel = ZelvoUpdateChannel::GetChannel({"/opt/zelvo/ZelvoChat_Setup"});
    UseContext(beta);
    WriteFile(host.Root() / "releases/beta/manifest.json", R"({
        "VERSION": "2.0.1",
        "Pkgs": [{"NAME": "core.7z", "relativepath": "core", "Hash": "ab12"}],
        "execTarget": {"LINUX": {"Bin": "bin/zelvo", "ARGS": ["--x"]}}
    })");
    GlobalConfig cfg;
    // The second endpoint is no test server, so the manifest can only have come from the first
    // one.
    cfg.Endpoints = RecordList<std::string>{host.Host(), "127.0.0.1:1"};
    cfg.Manifest = "releases/{channel}/manifest.json";

    const auto manifest = FetchLatestManifestAsync(ctx->Documents(), cfg, ctx->channel, {});

    UpdateManifest expected;
    expected.Version = "2.0.1";
    expected.Packages = RecordList<UpdatePackage>{UpdatePackage{"core.7z", "core", "ab12", std::nullopt}};
    // Just the Linux entry is present in the document; the two other systems stay absent instead
    // of becoming empty targets.
    expected.ExecOs = ExecOs{std::nullopt, ExecTarget{"bin/zelvo", RecordList<std::string>{"--x"}}, std::nullopt};
    ASSERT_TRUE(manifest);
    EXPECT_EQ(*manifest, expected);
    EXPECT_THAT(host.AccessLog(1), ::testing::StartsWith("GET /releases/beta/manifest.json 200 "));
}

// Every start makes both fetches: the second must not pay for another TCP and TLS handshake.
TEST_F(DocumentFetchTest, ManifestFetchReusesTheBootstrapFetchsConnection) {
    auto& host = StartServer();
    // The document names its own host as the endpoint, so that both fetches go to the same server
    // and a connection can be reused at all.
    WriteFile(host.Root() / "manifest.json",
              R"({"endpoints": [")" + host.Host() + R"("], "manifest": "releases/{channel}/manifest.json"})");
    WriteFile(host.Root() / "releases/live/manifest.json", R"({"version": "1.0.0"})");

    const auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {});
    ASSERT_TRUE(cfg);
    ASSERT_TRUE(FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {}));

    const std::string log = host.ConnectionLog(2);
    // A log line is the connection's number, a space and the path. The number is taken from the
    // first line and the whole log is rebuilt with it, so a second connection makes the comparison
    // fail.
    const std::string connection = log.substr(0, log.find(' '));
    EXPECT_EQ(log, connection + " /manifest.json\n" + connection + " /releases/live/manifest.json\n");
}

// A signed host: both documents with their signatures, signed by `vendor`.
class SignedDocumentFetchTest : public DocumentFetchTest {
protected:
    // Can be called repeatedly: the first call starts the server, later ones put the original
    // documents and signatures back on the same host. Signatures a test has added at other
    // addresses are not removed.
    void PublishSigned() {
        auto& host = server ? *server : StartServer();
        bootstrap = R"({"endpoints": [")" + host.Host() + R"("], "manifest": "releases/{channel}/manifest.json"})";
        manifest = R"({"version": "1.0.0", "pkgs": []})";
        WriteFile(host.Root() / "manifest.json", bootstrap);
        // Signing is given the document's file name, not its text, so the document has to be
        // written first.
        SignHostDocument(host.Root(), "manifest.json", vendor, BootstrapClaims());
        WriteFile(host.Root() / "releases/live/manifest.json", manifest);
        SignHostDocument(host.Root(), "releases/live/manifest.json", vendor, ManifestClaims());
    }
    // The scope of a bootstrap signature is the host name, that of a release manifest the channel.
    // Both helpers use the running server or its documents' claims, so call PublishSigned before
    // BootstrapClaims.
    SignatureClaims BootstrapClaims() const { return {SignedDocument::Bootstrap, server->Host(), kSerial, std::nullopt}; }
    // One higher than the bootstrap serial, so a test notices if the claims of the two documents
    // are mixed up.
    SignatureClaims ManifestClaims() const { return {SignedDocument::ReleaseManifest, "live", kSerial + 1, std::nullopt}; }

    static constexpr std::uint64_t kSerial = 1'700'000'000'000;
    const SecretKey vendor = SecretKey::Generate();
    // The exact published bytes. Signature addresses are derived from their hash, so tests use
    // these copies to find a signature or to make a changed document.
    std::string bootstrap, manifest;
};

// Each signature is found from its document's bytes, on the connection the documents came over,
// and its claims are handed back for the serial check.
TEST_F(SignedDocumentFetchTest, SignedDocumentsAreReadOverTheSameConnection) {
    PublishSigned();
    SignatureClaims bootstrapClaims, manifestClaims;
    // An unrelated key stands first in the list: the signer has to be among the trusted keys, not
    // at the front of them.
    const auto cfg = GlobalConfig::FetchGlobalConfigAsync(
        ctx->Documents(), ctx->bootstrapHost, {SecretKey::Generate().Public(), vendor.Public()}, &bootstrapClaims);
    ASSERT_TRUE(cfg);
    const auto release = FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {vendor.Public()}, &manifestClaims);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->Version, "1.0.0");
    EXPECT_EQ(bootstrapClaims, BootstrapClaims());
    EXPECT_EQ(manifestClaims, ManifestClaims());

    const std::string log = server->ConnectionLog(4);
    const std::string c = log.substr(0, log.find(' '));
    // Four requests on one connection, each document directly followed by its signature. The
    // signature's file name is the SHA-256 of the document's bytes, so its address is known only
    // after the document has arrived.
    EXPECT_EQ(log, c + " /manifest.json\n" + c + " /signatures/bootstrap/" + Sha256Hex(bootstrap) + ".sig\n" + c +
                       " /releases/live/manifest.json\n" + c + " /signatures/releases/live/" + Sha256Hex(manifest) +
                       ".sig\n");
}

// Each change on the host makes one document fail with a message that names it, its address
// and the reason, before its body is read.
TEST_F(SignedDocumentFetchTest, ADocumentWithoutAValidSignatureIsRefused) {
    // One change to a correctly signed host, the document that has to be refused because of it,
    // and a part of the message that tells this reason from the others.
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> change;
        SignedDocument refused;
        std::string reason;
    };
    const SecretKey other = SecretKey::Generate();
    const auto signatureOf = [&](SignedDocument kind, const std::string& scope, const std::string& text) {
        return server->Root() / SignaturePath(kind, scope, text);
    };
    const std::vector<Case> cases = {
        // Changed bytes have no signature at their address; one put there for other bytes fails.
        {"bootstrap document changed by one byte",
         [&](const fs::path& root) {
             // Flipping the lowest bit of the quote after the opening brace turns it into '#'. The
             // hash changes with it, so the request goes to an address where no signature was
             // published.
             std::string text = bootstrap;
             text[1] ^= 0x01;  // also breaks the JSON: the signature is checked first
             WriteFile(root / "manifest.json", text);
         },
         SignedDocument::Bootstrap, "could not be fetched"},
        {"release manifest changed, with the old signature at its address",
         [&](const fs::path& root) {
             std::string text = manifest;
             // Version 1.0.0 becomes 9.0.0 and the text stays valid JSON, so nothing but the
             // signature can give the change away.
             text[text.find("1.0.0")] = '9';
             WriteFile(root / "releases/live/manifest.json", text);
             // With a copy at the new address the signature can be fetched, which takes the case
             // past the missing file and on to the comparison with the document.
             fs::copy_file(signatureOf(SignedDocument::ReleaseManifest, "live", manifest),
                           signatureOf(SignedDocument::ReleaseManifest, "live", text));
         },
         SignedDocument::ReleaseManifest, "does not match"},
        {"signature of another key",
         [&](const fs::path& root) {
             SignHostDocument(root, "manifest.json", other, BootstrapClaims());
         },
         SignedDocument::Bootstrap, "signed with key " + other.Public().Id() + ", which this launcher does not trust"},
        {"no signature file",
         [&](const fs::path&) { fs::remove(signatureOf(SignedDocument::ReleaseManifest, "live", manifest)); },
         SignedDocument::ReleaseManifest, "could not be fetched"},
        {"the bootstrap document's signature at the manifest's address",
         [&](const fs::path& root) {
             // Bytes, signature and key all belong together here, yet the pair is refused: a
             // signature holds for the kind and scope it was made for, not for the bytes alone.
             WriteFile(root / "releases/live/manifest.json", bootstrap);
             WriteFile(signatureOf(SignedDocument::ReleaseManifest, "live", bootstrap),
                       ReadFile(signatureOf(SignedDocument::Bootstrap, server->Host(), bootstrap)));
         },
         SignedDocument::ReleaseManifest, "does not match"},
    };
    // Starts the server, which the loop needs before its first line can ask for the server's root
    // folder.
    PublishSigned();
    for (const auto& c : cases) {
        // Clears what an earlier case left behind, such as a signature copied to a changed
        // document's address, so that each case starts from the same host.
        fs::remove_all(server->Root() / "signatures");
        PublishSigned();
        c.change(server->Root());
        const std::string url = c.refused == SignedDocument::Bootstrap ? server->Url("/manifest.json")
                                                                        : server->Url("/releases/live/manifest.json");
        try {
            // Both fetches share one try block. When the release manifest is the one to be
            // refused, the bootstrap fetch has to succeed first; the address in the message shows
            // which of them failed.
            const auto cfg = GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {vendor.Public()});
            FetchLatestManifestAsync(ctx->Documents(), *cfg, ctx->channel, {vendor.Public()});
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SignatureError& e) {
            const std::string text = FullText(e);
            EXPECT_THAT(text, HasSubstr("the " + std::string(DocumentName(c.refused)) + " " + url + " is refused: "))
                << c.name;
            EXPECT_THAT(text, HasSubstr(c.reason)) << c.name;
        }
    }
    // The missing signature's own failure is nested under the refusal, with its address.
    PublishSigned();
    const std::string address = "/" + SignaturePath(SignedDocument::Bootstrap, server->Host(), bootstrap);
    // The leading slash is dropped because joining a path with an absolute one would discard the
    // server root.
    fs::remove(server->Root() / address.substr(1));
    try {
        GlobalConfig::FetchGlobalConfigAsync(ctx->Documents(), ctx->bootstrapHost, {vendor.Public()});
        FAIL() << "accepted";
    } catch (const SignatureError& e) {
        EXPECT_THAT(FullText(e), HasSubstr("its signature " + server->Url(address) + " could not be fetched"));
        EXPECT_THAT(FullText(e), HasSubstr("---> zelvo::HttpError: GET " + server->Url(address) + " failed with status 404"));
    }
}

TEST_F(DocumentFetchTest, ManifestWithoutEndpointsFailsBeforeAnyRequest) {
    auto& host = StartServer();
    WriteFile(host.Root() / "sentinel.json", "null");
    GlobalConfig cfg;
    // The list is present but empty, so there is no first endpoint from which an address could be
    // built.
    cfg.Endpoints = RecordList<std::string>{};
    cfg.Manifest = "sentinel.json";
    EXPECT_THROW(FetchLatestManifestAsync(ctx->Documents(), cfg, ctx->channel, {}), InvalidDataError);
    // A request made afterwards is the only one nginx has seen.
    cfg.Endpoints = RecordList<std::string>{host.Host()};
    FetchLatestManifestAsync(ctx->Documents(), cfg, ctx->channel, {});
    // The pattern allows for exactly one line. Had the refused call reached the server, its
    // request would stand in the log as well and the match would fail.
    EXPECT_THAT(host.AccessLog(1), ::testing::MatchesRegex("GET /sentinel.json 200 [^\n]*\n"));
}

}  // namespace
}  // namespace zelvo::testing
