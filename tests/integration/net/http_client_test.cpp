// The HTTPS client against real nginx over TLS, and against the fault server for answers
// nginx will not give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/errors.h"
#include "fixtures/fault_server.h"
#include "fixtures/test_certificates.h"
#include "net/http_client.h"
#include "net/tls_policy.h"
#include "net_test_support.h"

namespace zelvo::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using net::HttpClient;
using net::ResponseHead;

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

struct Streamed {
    int heads = 0;
    ResponseHead head;
    std::string body;
};

Streamed Stream(const HttpClient& client, const std::string& url) {
    Streamed r;
    client.GetStream(
        url, [&](const ResponseHead& h) { ++r.heads, r.head = h; },
        [&](const char* data, std::size_t size) { r.body.append(data, size); });
    return r;
}

// /r<n> answers with a redirect to /r<n-1>, /r0 with "arrived"; /to-http leaves HTTPS.
std::string RedirectChain() {
    std::string config = "location = /r0 { default_type text/plain; return 200 'arrived'; }\n";
    for (int i = 1; i <= 11; ++i)
        config += "location = /r" + std::to_string(i) + " { return 302 /r" + std::to_string(i - 1) + "; }\n";
    return config + "location = /to-http { return 302 http://{host}/r0; }\n";
}

using HttpClientTest = NginxTest;

TEST_F(HttpClientTest, StreamReportsLengthAndDeliversTheBodyOnce) {
    auto& host = StartServer();
    const std::string file = Pattern(100000);
    WriteFile(host.Root() / "pkg.bin", file);
    WriteFile(host.Root() / "empty.bin", "");
    const HttpClient client(net::DownloadSettings());

    auto r = Stream(client, host.Url("/pkg.bin"));
    EXPECT_EQ(r.heads, 1);
    EXPECT_EQ(r.head.status, 200);
    EXPECT_EQ(r.head.contentLength, 100000u);
    EXPECT_TRUE(r.body == file);

    r = Stream(client, host.Url("/empty.bin"));
    EXPECT_EQ(r.head.contentLength, 0u);
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpClientTest, CompressedAnswerIsDecodedWhenAccepted) {
    auto& host = StartServer();
    std::string doc = "[";
    for (int i = 0; i < 5000; ++i) doc += (i ? "," : "") + std::string("\"host-") + std::to_string(i % 10) + "\"";
    doc += "]";
    WriteFile(host.Root() / "big.json", doc);

    EXPECT_EQ(HttpClient(net::DocumentSettings()).GetString(host.Url("/big.json")), doc);
    EXPECT_EQ(HttpClient(net::DownloadSettings()).GetString(host.Url("/big.json")), doc);
    // First answer gzip-encoded and much smaller than the file, the second sent as it is.
    const std::string log = host.AccessLog(2);
    EXPECT_THAT(log, ::testing::MatchesRegex("GET /big.json 200 [0-9]{1,4} TLSv1.3 gzip\nGET /big.json 200 " +
                                             std::to_string(doc.size()) + " TLSv1.3 -\n"));
}

TEST_F(HttpClientTest, FailedStatusNamesMethodAddressAndStatusAndDeliversNoBody) {
    auto& host = StartServer({.serverConfig = "location = /gone { return 410 'gone body'; }"});
    const HttpClient client(net::DownloadSettings());
    for (const std::string path : {"/missing.bin", "/gone"}) {
        int calls = 0;
        const std::string error = ErrorOf([&] {
            client.GetStream(
                host.Url(path), [&](const ResponseHead&) { ++calls; }, [&](const char*, std::size_t) { ++calls; });
        });
        EXPECT_EQ(error, "GET " + host.Url(path) + " failed with status " + (path == "/gone" ? "410" : "404"));
        EXPECT_EQ(calls, 0) << path;
    }
    EXPECT_EQ(ErrorOf([&] { client.GetString(host.Url("/missing.bin")); }),
              "GET " + host.Url("/missing.bin") + " failed with status 404");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimitAndNeverToPlainHttp) {
    auto& host = StartServer({.serverConfig = RedirectChain()});
    const HttpClient client(net::DocumentSettings());

    EXPECT_EQ(client.GetString(host.Url("/r10")), "arrived");
    std::string log = host.AccessLog(11);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 11);

    EXPECT_THAT(ErrorOf([&] { client.GetString(host.Url("/r11")); }),
                ::testing::StartsWith("GET " + host.Url("/r11") + " failed: Maximum (10) redirects followed"));

    // The redirect to http:// is refused before any request leaves: nginx would log a 400
    // for plain HTTP on its TLS port.
    const std::string error = ErrorOf([&] { client.GetString(host.Url("/to-http")); });
    EXPECT_THAT(error, ::testing::StartsWith("GET " + host.Url("/to-http") + " failed: "));
    EXPECT_THAT(error, HasSubstr("Protocol \"http\" not supported"));
    log = host.AccessLog(11 + 11 + 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 23);
    EXPECT_THAT(log.substr(log.rfind("GET ")), ::testing::StartsWith("GET /to-http 302 ")) << log;
}

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
    auto& host = StartServer();
    WriteFile(host.Root() / "a.txt", "a");
    const auto otherCa = MakeTestCertificates(profile->Temp() / "other-ca").caFile.string();
    struct Case {
        const char* what;
        std::optional<std::string> caFile;
        std::string error;
    } cases[] = {
        {"system store only", std::nullopt, "SSL certificate problem: unable to get local issuer certificate"},
        {"another CA", otherCa, "SSL certificate problem: unable to get local issuer certificate"},
        {"missing CA file", (profile->Temp() / "none.pem").string(), "error setting certificate file: " + (profile->Temp() / "none.pem").string()},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZELVO_CA_FILE", c.caFile);
        EXPECT_THAT(ErrorOf([&] { HttpClient(net::DocumentSettings()).GetString(host.Url("/a.txt")); }),
                    HasSubstr(c.error))
            << c.what;
    }
    EXPECT_EQ(host.AccessLog(), "");
    // The name in the certificate is checked too: localhost is in it, other names are not.
    EXPECT_EQ(HttpClient(net::DocumentSettings()).GetString("https://localhost:" + std::to_string(host.Port()) + "/a.txt"), "a");
}

// The extra CA is trusted beside the system store, not instead of it: in a private mount
// namespace whose system bundle is the test CA, a server of that CA stays trusted while
// ZELVO_CA_FILE names another CA. Needs the right to make a mount namespace (root here).
TEST_F(HttpClientTest, ExtraCaFileKeepsTheSystemStore) {
    auto& host = StartServer();
    WriteFile(host.Root() / "a.txt", "a");
    const auto otherCa = MakeTestCertificates(profile->Temp() / "other-ca").caFile;
    std::string systemBundle;
    if (CURL* h = curl_easy_init()) {
        char* path = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path) systemBundle = path;
        curl_easy_cleanup(h);
    }
    ASSERT_FALSE(systemBundle.empty());

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // only async-safe exits from here: no gtest, no static destructors
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(host.CaFile().c_str(), systemBundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        setenv("ZELVO_CA_FILE", otherCa.c_str(), 1);
        try {
            _exit(HttpClient(net::DocumentSettings()).GetString(host.Url("/a.txt")) == "a" ? 0 : 2);
        } catch (...) {
            _exit(1);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a server of the system store was refused";
}

TEST_F(HttpClientTest, Tls13SwitchCapsEveryNewConnectionAtTls12) {
    auto& host = StartServer();
    WriteFile(host.Root() / "a.txt", "a");
    const HttpClient client(net::DocumentSettings());
    client.GetString(host.Url("/a.txt"));
    net::DisableTls13();
    client.GetString(host.Url("/a.txt"));
    net::ResetTlsPolicyForTests();
    client.GetString(host.Url("/a.txt"));
    EXPECT_EQ(host.AccessLog(3), "GET /a.txt 200 1 TLSv1.3 -\nGET /a.txt 200 1 TLSv1.2 -\nGET /a.txt 200 1 TLSv1.3 -\n");
}

TEST_F(HttpClientTest, ConcurrentStreamsOnOneClient) {
    auto& host = StartServer();
    constexpr int kStreams = 8;
    for (int i = 0; i < kStreams; ++i) WriteFile(host.Root() / ("p" + std::to_string(i)), Pattern(50000 + i * 1000));
    const HttpClient client(net::DownloadSettings());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreams; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                const auto r = Stream(client, host.Url("/p" + std::to_string(i)));
                if (r.body == Pattern(50000 + i * 1000) && r.head.contentLength == r.body.size()) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, kStreams * 3);
}

struct Boom {
    int code;
};

TEST_F(HttpClientTest, CallbackFailureAbortsAndIsRethrownUnchanged) {
    auto& host = StartServer();
    WriteFile(host.Root() / "pkg.bin", Pattern(200000));
    const HttpClient client(net::DownloadSettings());
    std::size_t received = 0;
    try {
        client.GetStream(host.Url("/pkg.bin"), {}, [&](const char*, std::size_t size) {
            received += size;
            throw Boom{7};
        });
        FAIL() << "no failure";
    } catch (const Boom& b) {
        EXPECT_EQ(b.code, 7);
    }
    EXPECT_LT(received, 200000u);
    EXPECT_THROW(client.GetStream(host.Url("/pkg.bin"), [](const ResponseHead&) { throw IoError("disk full"); }, {}),
                 IoError);
}

// --- the fault server ---

struct FaultTest : ProfileTest {
    std::optional<ScopedEnv> caEnv;
    void Trust(const FaultServer& s) { caEnv.emplace("ZELVO_CA_FILE", s.CaFile().string()); }
    void TearDown() override {
        caEnv.reset();
        ProfileTest::TearDown();
    }
};

TEST_F(FaultTest, ChunkedAnswerHasNoLength) {
    const std::string body = Pattern(12345);
    FaultServer server({FaultReply::Kind::Chunked, body});
    Trust(server);
    const auto r = Stream(HttpClient(net::DownloadSettings()), server.Url("/pkg"));
    EXPECT_EQ(r.heads, 1);
    EXPECT_EQ(r.head.contentLength, std::nullopt);
    EXPECT_TRUE(r.body == body);
}

TEST_F(FaultTest, BrokenAnswersFailTheTransfer) {
    // Short limits for the limit under test, generous ones for the other: a loaded machine
    // may take a while over the TLS handshake.
    net::HttpSettings headLimit;
    headLimit.headerTimeout = 300ms;
    net::HttpSettings stallLimit;
    stallLimit.headerTimeout = 30s;
    stallLimit.stallTimeout = 300ms;
    const std::string body = Pattern(10000);
    struct Case {
        FaultReply::Kind kind;
        net::HttpSettings settings;
        std::string error;
        std::size_t bodyBytes;
    } cases[] = {
        {FaultReply::Kind::NoHeaders, headLimit, "failed: no response headers within 300 ms", 0},
        {FaultReply::Kind::StallMidBody, stallLimit, "failed: no data received for 300 ms", 5000},
        {FaultReply::Kind::DropMidBody, stallLimit, "failed: ", 5000},
    };
    for (const auto& c : cases) {
        FaultServer server({c.kind, body});
        Trust(server);
        std::size_t received = 0;
        int heads = 0;
        const std::string error = ErrorOf([&] {
            HttpClient(c.settings).GetStream(
                server.Url("/pkg"), [&](const ResponseHead&) { ++heads; },
                [&](const char*, std::size_t n) { received += n; });
        });
        EXPECT_THAT(error, ::testing::StartsWith("GET " + server.Url("/pkg") + " " + c.error));
        EXPECT_EQ(received, c.bodyBytes) << error;
        EXPECT_EQ(heads, c.bodyBytes ? 1 : 0) << error;
    }
}

// A bounded body fails as soon as it passes its limit: on the announced Content-Length before
// any byte, or, without one, once the bytes so far pass it, even when the body never ends.
TEST_F(FaultTest, BoundedStringFailsOnceItsLimitIsPassed) {
    net::HttpSettings settings = net::DocumentSettings();
    settings.stallTimeout = 30s;  // a regression fails on this, not on the 100 s of the whole call
    const std::string body = Pattern(10000);
    for (const auto kind : {FaultReply::Kind::Complete, FaultReply::Kind::Chunked, FaultReply::Kind::ChunkedStall}) {
        FaultServer server({kind, body});
        Trust(server);
        const HttpClient client(settings);
        EXPECT_EQ(ErrorOf([&] { client.GetString(server.Url("/doc"), 9999); }),
                  "GET " + server.Url("/doc") + " failed: the answer is larger than the limit of 9999 bytes");
        if (kind != FaultReply::Kind::ChunkedStall) EXPECT_EQ(client.GetString(server.Url("/doc"), 10000), body);
    }
}

TEST_F(FaultTest, RepliesFollowTheRequestOrder) {
    FaultServer server({{FaultReply::Kind::Complete, "no", 503}, {FaultReply::Kind::Complete, "yes"}});
    Trust(server);
    const HttpClient client(net::DocumentSettings());
    EXPECT_EQ(ErrorOf([&] { client.GetString(server.Url("/x")); }), "GET " + server.Url("/x") + " failed with status 503");
    EXPECT_EQ(client.GetString(server.Url("/x")), "yes");
    EXPECT_EQ(client.GetString(server.Url("/x")), "yes");
    EXPECT_EQ(server.Requests(), 3);
}

}  // namespace
}  // namespace zelvo::testing
