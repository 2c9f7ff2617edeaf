// The HTTPS client behind a real proxy (squid on loopback), reached as the environment
// variables name it: the tunnel, TLS checked end to end through it, Basic authentication from
// the proxy URL's credentials, and the error of a 407 that cannot be answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/squid_proxy.h"
#include "fixtures/test_certificates.h"
#include "net/http_client.h"
#include "net_test_support.h"

namespace zelvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using net::HttpClient;

class ProxyTest : public NginxTest {
protected:
    // Every request of the test goes through `proxyUrl`, as a user's environment would say.
    void UseProxy(const std::string& proxyUrl) {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        env.emplace_back(std::make_unique<ScopedEnv>("https_proxy", proxyUrl));
    }
    void TearDown() override {
        env.clear();
        NginxTest::TearDown();
    }
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(ProxyTest, TunnelsThroughTheProxyAndChecksTheHostsCertificateEndToEnd) {
    auto& host = StartServer();
    WriteFile(host.Root() / "manifest.json", "{}");
    SquidProxy proxy;
    UseProxy("http://" + proxy.Address());

    EXPECT_EQ(HttpClient(Trusted(net::DocumentSettings())).GetString(host.Url("/manifest.json")), "{}");
    // Squid logs a tunnel once it has closed (the client above is gone); its first line is the
    // fixture's check that the port accepts.
    EXPECT_THAT(proxy.AccessLog(2), HasSubstr("CONNECT " + host.Host() + " 200 -"));
    // The tunnel carries TLS to the host itself: a CA the client does not trust is refused
    // there as it would be without the proxy.
    const auto otherCa = MakeTestCertificates(profile->Temp() / "other-ca").caFile;
    EXPECT_THAT(ErrorOf([&] { HttpClient(TrustingCa(net::DocumentSettings(), otherCa)).GetString(host.Url("/manifest.json")); }),
                HasSubstr("SSL certificate problem"));
}

TEST_F(ProxyTest, BasicAuthenticationFromTheProxyUrlAndA407ThatCannotBeAnswered) {
    auto& host = StartServer();
    WriteFile(host.Root() / "manifest.json", "{}");
    SquidProxy proxy(SquidOptions{std::pair{"alice", "s3cret-Pw"}});
    const std::string refused = "GET " + host.Url("/manifest.json") + " failed: the proxy " + proxy.Address() +
                                " asks for authentication that could not be given (status 407)";
    struct Case {
        const char* what;
        std::string credentials;
        bool accepted;
    } cases[] = {
        {"right password", "alice:s3cret-Pw@", true},
        {"wrong password", "alice:wrong-Pw@", false},
        {"no credentials", "", false},
    };
    for (const auto& c : cases) {
        UseProxy("http://" + c.credentials + proxy.Address());
        if (c.accepted) {
            EXPECT_EQ(HttpClient(Trusted(net::DocumentSettings())).GetString(host.Url("/manifest.json")), "{}") << c.what;
            EXPECT_THAT(proxy.AccessLog(2), HasSubstr("CONNECT " + host.Host() + " 200 alice")) << c.what;
        } else {
            const HttpClient client(Trusted(net::DocumentSettings()));
            const std::string error = ErrorOf([&] { client.GetString(host.Url("/manifest.json")); });
            EXPECT_EQ(error, refused) << c.what;
            EXPECT_THAT(error, Not(HasSubstr("Pw"))) << "no password in the message";
        }
        env.clear();
    }
}

}  // namespace
}  // namespace zelvo::testing
