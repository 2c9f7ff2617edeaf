// The HTTPS client against real nginx over TLS, and against the fault server for answers
// nginx will not give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "common/errors.h"
#include "fixtures/fault_server.h"
#include "fixtures/test_certificates.h"
#include "fixtures/wait_until.h"
#include "net/http_client.h"
#include "update/update_context.h"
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
    const HttpClient client(Trusted(net::DownloadSettings()));

    auto r = Stream(client, host.Url("/pkg.bin"));
    EXPECT_EQ(r.heads, 1);
    EXPECT_EQ(r.head.status, 200);
    EXPECT_EQ(r.head.contentLength, 100000u);
    EXPECT_TRUE(r.body == file);

    r = Stream(client, host.Url("/empty.bin"));
    EXPECT_EQ(r.head.contentLength, 0u);
    EXPECT_EQ(r.body, "");
}

// The request headers of a resumed download reach the host, and what it answers with comes
// back: 206 with its range and validators, the whole file when If-Range names another
// version, and 416 (as the error's status) past the end.
TEST_F(HttpClientTest, RangeRequestsCarryTheirHeadersAndTheAnswerItsValidators) {
    auto& host = StartServer();
    const std::string file = Pattern(100000);
    WriteFile(host.Root() / "pkg.bin", file);
    const HttpClient client(Trusted(net::DownloadSettings()));
    const auto ask = [&](std::vector<std::pair<std::string, std::string>> headers) {
        Streamed r;
        client.GetStream(
            host.Url("/pkg.bin"), [&](const ResponseHead& h) { r.head = h; },
            [&](const char* data, std::size_t size) { r.body.append(data, size); }, {}, net::RequestOptions{std::move(headers)});
        return r;
    };

    const Streamed whole = ask({});
    EXPECT_EQ(whole.head.status, 200);
    EXPECT_THAT(whole.head.etag, ::testing::StartsWith("\""));
    EXPECT_FALSE(whole.head.lastModified.empty());
    EXPECT_EQ(whole.head.contentRange, "");

    const Streamed rest = ask({{"Range", "bytes=60000-"}, {"If-Range", whole.head.etag}});
    EXPECT_EQ(rest.head.status, 206);
    EXPECT_EQ(rest.head.contentRange, "bytes 60000-99999/100000");
    EXPECT_EQ(rest.head.contentLength, 40000u);
    EXPECT_EQ(rest.head.etag, whole.head.etag);
    EXPECT_TRUE(rest.body == file.substr(60000));

    const Streamed changed = ask({{"Range", "bytes=60000-"}, {"If-Range", "\"another\""}});
    EXPECT_EQ(changed.head.status, 200);
    EXPECT_TRUE(changed.body == file);

    try {
        ask({{"Range", "bytes=100000-"}});
        ADD_FAILURE() << "no failure";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.Status(), 416);
        EXPECT_EQ(std::string(e.what()), "GET " + host.Url("/pkg.bin") + " failed with status 416");
    }
    EXPECT_THAT(host.AccessLog(4), ::testing::MatchesRegex("GET /pkg.bin 200 100000 [^\n]*\nGET /pkg.bin 206 40000 [^\n]*\n"
                                                           "GET /pkg.bin 200 100000 [^\n]*\nGET /pkg.bin 416 [^\n]*\n"));
}

TEST_F(HttpClientTest, CompressedAnswerIsDecodedWhenAccepted) {
    auto& host = StartServer();
    std::string doc = "[";
    for (int i = 0; i < 5000; ++i) doc += (i ? "," : "") + std::string("\"host-") + std::to_string(i % 10) + "\"";
    doc += "]";
    WriteFile(host.Root() / "big.json", doc);

    EXPECT_EQ(HttpClient(Trusted(net::DocumentSettings())).GetString(host.Url("/big.json")), doc);
    EXPECT_EQ(HttpClient(Trusted(net::DownloadSettings())).GetString(host.Url("/big.json")), doc);
    // First answer gzip-encoded and much smaller than the file, the second sent as it is.
    const std::string log = host.AccessLog(2);
    EXPECT_THAT(log, ::testing::MatchesRegex("GET /big.json 200 [0-9]{1,4} TLSv1.3 gzip\nGET /big.json 200 " +
                                             std::to_string(doc.size()) + " TLSv1.3 -\n"));
}

TEST_F(HttpClientTest, FailedStatusNamesMethodAddressAndStatusAndDeliversNoBody) {
    auto& host = StartServer({.serverConfig = "location = /gone { return 410 'gone body'; }"});
    const HttpClient client(Trusted(net::DownloadSettings()));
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
    const HttpClient client(Trusted(net::DocumentSettings()));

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
        net::HttpSettings settings = net::DocumentSettings();
        settings.extraCaFile = c.caFile.value_or("");
        EXPECT_THAT(ErrorOf([&] { HttpClient(settings).GetString(host.Url("/a.txt")); }), HasSubstr(c.error))
            << c.what;
    }
    EXPECT_EQ(host.AccessLog(), "");
    // The name in the certificate is checked too: localhost is in it, other names are not.
    EXPECT_EQ(HttpClient(Trusted(net::DocumentSettings())).GetString("https://localhost:" + std::to_string(host.Port()) + "/a.txt"), "a");
}

// A hashed CA folder, as the system's: `caFile`'s certificate under <subject hash>.0.
std::filesystem::path HashedCaFolder(const std::filesystem::path& caFile, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    FILE* in = std::fopen(caFile.c_str(), "r");
    if (!in) throw std::runtime_error("cannot read " + caFile.string());
    X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    if (!cert) throw std::runtime_error("no certificate in " + caFile.string());
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    std::filesystem::copy_file(caFile, folder / name);
    return folder;
}

// The extra CA is trusted beside the system store, not instead of it: in a private mount
// namespace whose system CA folder holds only the test CA, a server of that CA stays trusted
// while the extra CA file names another CA. Needs the right to make a mount namespace (root
// here).
TEST_F(HttpClientTest, ExtraCaFileKeepsTheSystemStore) {
    auto& host = StartServer();
    WriteFile(host.Root() / "a.txt", "a");
    net::HttpSettings otherCa = net::DocumentSettings();
    otherCa.extraCaFile = MakeTestCertificates(profile->Temp() / "other-ca").caFile.string();
    const auto systemFolder = HashedCaFolder(host.CaFile(), profile->Temp() / "system-cas");
    ctx.reset();  // no threads of ours at the fork

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {  // only async-safe exits from here: no gtest, no static destructors
        unsetenv(X509_get_default_cert_dir_env());
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(systemFolder.c_str(), X509_get_default_cert_dir(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        try {
            _exit(HttpClient(otherCa).GetString(host.Url("/a.txt")) == "a" ? 0 : 2);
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

TEST_F(HttpClientTest, Tls12OnlyCapsTheConnectionsOfEveryClientOfTheRun) {
    auto& host = StartServer();
    WriteFile(host.Root() / "a.txt", "a");
    HttpClient(Trusted(net::DocumentSettings())).GetString(host.Url("/a.txt"));
    net::HttpSettings capped = Trusted(net::DocumentSettings());
    capped.tls12Only = true;
    HttpClient(capped).GetString(host.Url("/a.txt"));
    // The run's context gives the cap to both of its clients, and the extra CA file too.
    ContextOptions limited = Options();
    limited.extraCaFile = host.CaFile().string();
    limited.tls12Only = true;
    UseContext(limited);
    ctx->Documents().GetString(host.Url("/a.txt"));
    ctx->Downloads().GetString(host.Url("/a.txt"));
    EXPECT_EQ(host.AccessLog(4), "GET /a.txt 200 1 TLSv1.3 -\nGET /a.txt 200 1 TLSv1.2 -\n"
                                 "GET /a.txt 200 1 TLSv1.2 -\nGET /a.txt 200 1 TLSv1.2 -\n");
}

// HTTP/2 is taken where both sides offer it, and a client's requests in turn share its one
// connection; HTTP/1.1 otherwise.
TEST_F(HttpClientTest, SpeaksHttp2WhereBothSidesOfferIt) {
    struct Case {
        bool hostOffers, clientOffers;
        std::string protocol;
    };
    for (const Case& c : {Case{true, true, "HTTP/2.0"}, Case{false, true, "HTTP/1.1"}, Case{true, false, "HTTP/1.1"}}) {
        SCOPED_TRACE(c.protocol + (c.hostOffers ? ", host offers HTTP/2" : "") + (c.clientOffers ? ", client too" : ""));
        NginxOptions options;
        options.http2 = c.hostOffers;
        auto& host = StartServer(options);
        WriteFile(host.Root() / "a.txt", "a");
        net::HttpSettings settings = Trusted(net::DocumentSettings());
        settings.http2 = c.clientOffers;
        const HttpClient client(settings);
        EXPECT_EQ(client.GetString(host.Url("/a.txt")), "a");
        EXPECT_EQ(Stream(client, host.Url("/a.txt")).body, "a");
        EXPECT_EQ(host.ProtocolLog(2), c.protocol + " /a.txt\n" + c.protocol + " /a.txt\n");
        const std::string connections = host.ConnectionLog(2);
        const std::string first = connections.substr(0, connections.find(' '));
        EXPECT_EQ(connections, first + " /a.txt\n" + first + " /a.txt\n");
    }
}

// A batch goes out as streams of one connection to a host that speaks HTTP/2, and is answered
// over HTTP/1.1 by one that does not; its requests are taken in any order. A request added once
// the others have ended goes out on a connection the batch already has.
TEST_F(HttpClientTest, ABatchSharesOneConnectionWhereTheHostSpeaksHttp2) {
    struct Case {
        bool hostOffers;
        std::string protocol;
    };
    for (const Case& c : {Case{true, "HTTP/2.0"}, Case{false, "HTTP/1.1"}}) {
        SCOPED_TRACE(c.protocol);
        NginxOptions options;
        options.http2 = c.hostOffers;
        auto& host = StartServer(options);
        for (const char* name : {"a", "b", "c"}) WriteFile(host.Root() / name, name);
        const HttpClient client(Trusted(net::DocumentSettings()));
        auto batch = client.GetStrings({{host.Url("/a")}, {host.Url("/b")}, {host.Url("/c")}});
        EXPECT_EQ(batch->Take(2), "c");
        EXPECT_EQ(batch->Take(0), "a");
        EXPECT_EQ(batch->Take(1), "b");
        std::istringstream protocols(host.ProtocolLog(3));
        std::istringstream connections(host.ConnectionLog(3));
        std::set<std::string> seenProtocols, seenConnections;
        for (std::string protocol, uri; protocols >> protocol >> uri;) seenProtocols.insert(protocol);
        for (std::string connection, uri; connections >> connection >> uri;) seenConnections.insert(connection);
        EXPECT_EQ(seenProtocols, std::set<std::string>{c.protocol});
        if (c.hostOffers) EXPECT_EQ(seenConnections.size(), 1u);

        EXPECT_EQ(batch->Take(batch->More({{host.Url("/b")}})), "b");
        EXPECT_THROW(batch->Take(batch->More({{host.Url("/missing")}})), HttpError);
        std::istringstream all(host.ConnectionLog(5));
        std::set<std::string> allConnections;
        for (std::string connection, uri; all >> connection >> uri;) allConnections.insert(connection);
        EXPECT_EQ(allConnections, seenConnections);
    }
}

TEST_F(HttpClientTest, ConcurrentStreamsOnOneClient) {
    auto& host = StartServer();
    constexpr int kStreams = 8;
    for (int i = 0; i < kStreams; ++i) WriteFile(host.Root() / ("p" + std::to_string(i)), Pattern(50000 + i * 1000));
    const HttpClient client(Trusted(net::DownloadSettings()));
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
    const HttpClient client(Trusted(net::DownloadSettings()));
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

using FaultTest = ProfileTest;

TEST_F(FaultTest, ChunkedAnswerHasNoLength) {
    const std::string body = Pattern(12345);
    FaultServer server({FaultReply::Kind::Chunked, body});
    const auto r = Stream(HttpClient(TrustingCa(net::DownloadSettings(), server.CaFile())), server.Url("/pkg"));
    EXPECT_EQ(r.heads, 1);
    EXPECT_EQ(r.head.contentLength, std::nullopt);
    EXPECT_TRUE(r.body == body);
}

// The body in an HTTP content encoding: gzip and deflate by zlib, br by the brotli encoder.
std::string Encoded(const std::string& encoding, const std::string& body) {
    if (encoding == "br") {
        std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
        std::size_t size = out.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                   reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                                   reinterpret_cast<std::uint8_t*>(out.data())))
            throw std::runtime_error("brotli failed");
        out.resize(size);
        return out;
    }
    z_stream z{};
    // 31: the gzip wrapper; 15: the zlib wrapper HTTP's deflate names.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, encoding == "gzip" ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib failed");
    std::string out(deflateBound(&z, body.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A host that encodes whatever was asked for (some CDNs compress every type): packages are
// asked for as they are, documents in any encoding, and every encoding libcurl has is decoded
// on the way for both; one it has not fails naming it.
TEST_F(FaultTest, AnEncodedAnswerIsDecodedWhateverWasAskedFor) {
    const std::string body = Pattern(200000);
    const bool brotli = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI) != 0;
    for (const std::string encoding : {"gzip", "deflate", "br", "identity"}) {
        if (encoding == "br" && !brotli) continue;
        const std::string sent = encoding == "identity" ? body : Encoded(encoding, body);
        for (const bool documents : {false, true}) {
            SCOPED_TRACE(encoding + (documents ? " document" : " package"));
            FaultServer server({FaultReply::Kind::Complete, sent, 200, "Content-Encoding: " + encoding + "\r\n"});
            const HttpClient client(
                TrustingCa(documents ? net::DocumentSettings() : net::DownloadSettings(), server.CaFile()));
            const auto r = Stream(client, server.Url("/pkg"));
            EXPECT_TRUE(r.body == body);
            EXPECT_EQ(r.head.contentEncoding, encoding == "identity" ? "" : encoding);
            // The length announced is the encoded one: none is reported for a decoded body.
            EXPECT_EQ(r.head.contentLength, encoding == "identity" ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
            const std::string head = server.RequestHeads().at(0);
            if (documents) {
                EXPECT_THAT(head, ::testing::ContainsRegex("Accept-Encoding: [^\r]*gzip"));
                EXPECT_THAT(head, ::testing::ContainsRegex("Accept-Encoding: [^\r]*deflate"));
                if (brotli) EXPECT_THAT(head, ::testing::ContainsRegex("Accept-Encoding: [^\r]*br"));
            } else {
                EXPECT_THAT(head, HasSubstr("\r\nAccept-Encoding: identity\r\n"));
            }
        }
    }
    FaultServer unknown({FaultReply::Kind::Complete, body, 200, "Content-Encoding: x-unheard-of\r\n"});
    EXPECT_THAT(ErrorOf([&] { Stream(HttpClient(TrustingCa(net::DownloadSettings(), unknown.CaFile())), unknown.Url("/pkg")); }),
                HasSubstr("content encoding"));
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
        std::size_t received = 0;
        int heads = 0;
        const std::string error = ErrorOf([&] {
            HttpClient(TrustingCa(c.settings, server.CaFile())).GetStream(
                server.Url("/pkg"), [&](const ResponseHead&) { ++heads; },
                [&](const char*, std::size_t n) { received += n; });
        });
        EXPECT_THAT(error, ::testing::StartsWith("GET " + server.Url("/pkg") + " " + c.error));
        EXPECT_EQ(received, c.bodyBytes) << error;
        EXPECT_EQ(heads, c.bodyBytes ? 1 : 0) << error;
    }
}

// The checkpoint runs while nothing arrives, so a cancelled download stops at once rather than
// at the stall or head limit: the two waits end by the checkpoint's own failure.
TEST_F(FaultTest, CheckpointStopsATransferThatWaitsForData) {
    net::HttpSettings settings;
    settings.headerTimeout = 30s;
    settings.stallTimeout = 30s;
    for (const auto kind : {FaultReply::Kind::NoHeaders, FaultReply::Kind::StallMidBody}) {
        FaultServer server({kind, Pattern(10000)});
        std::size_t received = 0;
        try {
            HttpClient(TrustingCa(settings, server.CaFile())).GetStream(
                server.Url("/pkg"), {}, [&](const char*, std::size_t n) { received += n; },
                [&] {
                    // The request is in and, with a head, half the body has come: now it waits.
                    if (server.Requests() > 0 && (kind == FaultReply::Kind::NoHeaders || received == 5000))
                        throw Boom{static_cast<int>(kind)};
                });
            FAIL() << "no failure";
        } catch (const Boom& b) {
            EXPECT_EQ(b.code, static_cast<int>(kind));
        }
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
        const HttpClient client(TrustingCa(settings, server.CaFile()));
        EXPECT_EQ(ErrorOf([&] { client.GetString(server.Url("/doc"), 9999); }),
                  "GET " + server.Url("/doc") + " failed: the answer is larger than the limit of 9999 bytes");
        if (kind != FaultReply::Kind::ChunkedStall) EXPECT_EQ(client.GetString(server.Url("/doc"), 10000), body);
    }
}

// A batch's requests all go out before any is taken, each ends on its own (one failing fails
// only itself), and dropping the batch stops one that would wait for ever.
TEST_F(FaultTest, ABatchGoesOutAtOnceAndIsTakenRequestByRequest) {
    FaultServer good({FaultReply::Kind::Complete, "good"});
    FaultServer missing({FaultReply::Kind::Complete, "none", 404});
    FaultServer silent({FaultReply::Kind::NoHeaders, ""});
    net::HttpSettings settings = net::DocumentSettings();
    settings.totalTimeout = 0ms;  // an abandoned request that went on would hang the test
    const HttpClient client(TrustingCa(settings, good.CaFile()));
    auto batch = client.GetStrings({{good.Url("/a"), 100}, {silent.Url("/b")}, {missing.Url("/c")}, {good.Url("/d"), 3}});
    EXPECT_TRUE(WaitUntil([&] { return good.Requests() == 2 && silent.Requests() == 1 && missing.Requests() == 1; }));
    EXPECT_EQ(ErrorOf([&] { batch->Take(2); }), "GET " + missing.Url("/c") + " failed with status 404");
    EXPECT_EQ(batch->Take(0), "good");
    EXPECT_EQ(ErrorOf([&] { batch->Take(3); }),
              "GET " + good.Url("/d") + " failed: the answer is larger than the limit of 3 bytes");
    batch.reset();
}

TEST_F(FaultTest, RepliesFollowTheRequestOrder) {
    FaultServer server({{FaultReply::Kind::Complete, "no", 503}, {FaultReply::Kind::Complete, "yes"}});
    const HttpClient client(TrustingCa(net::DocumentSettings(), server.CaFile()));
    EXPECT_EQ(ErrorOf([&] { client.GetString(server.Url("/x")); }), "GET " + server.Url("/x") + " failed with status 503");
    EXPECT_EQ(client.GetString(server.Url("/x")), "yes");
    EXPECT_EQ(client.GetString(server.Url("/x")), "yes");
    EXPECT_EQ(server.Requests(), 3);
}

}  // namespace
}  // namespace zelvo::testing
