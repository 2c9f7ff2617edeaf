// How a proxy configuration of the user's settings is read for one URL: the server list's
// per-scheme entries, the bypass list's patterns, and the choice that comes of both.
#include <gtest/gtest.h>

#include "platform/system_proxy.h"

namespace zelvo::platform {
namespace {

TEST(SystemProxyRules, PicksTheServerForTheScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"proxy.corp:3128", "https", "http://proxy.corp:3128"},
        {"http=web:80;https=secure:8443", "https", "http://secure:8443"},
        {"http=web:80;https=secure:8443", "ftp", std::nullopt},
        {"HTTPS=secure:8443 fallback:3128", "https", "http://secure:8443"},
        {"socks=sock:1080;any:3128", "https", "http://any:3128"},
        {"socks=sock:1080", "https", std::nullopt},
        {"http://user:pw@proxy:3128", "https", "http://user:pw@proxy:3128"},
        {"  ;  ", "https", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PickProxyServer(c.list, c.scheme), c.expected) << c.list;
}

// A pattern has to cover the whole host, so *.zelvo.chat does not match zelvo.chat.evil.example.
// The word <local> matches intranet, which has no dot, but not intranet.corp. A port in the
// pattern must equal the URL's port.
TEST(SystemProxyRules, BypassListPatterns) {
    struct Case {
        const char* url;
        const char* bypass;
        bool bypassed;
    };
    const Case cases[] = {
        {"https://dist.zelvo.chat/manifest.json", "*.zelvo.chat", true},
        {"https://DIST.Zelvo.Chat/x", "*.zelvo.chat", true},
        {"https://zelvo.chat.evil.example/x", "*.zelvo.chat", false},
        {"https://intranet/x", "<local>", true},
        {"https://intranet.corp/x", "<local>", false},
        {"https://127.0.0.1:8443/x", "127.0.0.1:8443", true},
        {"https://127.0.0.1:8443/x", "127.0.0.1:9000", false},
        {"https://10.1.2.3/x", "other; 10.*", true},
        {"https://host/x", "https://host", true},
        {"https://host/x", "", false},
    };
    for (const auto& c : cases) {
        const auto parts = SplitUrl(c.url);
        // Stop here on a failed split, since the next line reads through the optional.
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(BypassesProxy(*parts, c.bypass), c.bypassed) << c.url << " against " << c.bypass;
    }
}

// The scheme comes back in lower case, and the host without user info or IPv6 brackets. A missing
// port becomes the scheme's default, 443 for https. A URL without a scheme, or with a port beyond
// the valid range, gives an empty result.
TEST(SystemProxyRules, SplitsUrls) {
    const auto withPort = SplitUrl("HTTPS://user:pw@[::1]:8443/a?b");
    ASSERT_TRUE(withPort);
    EXPECT_EQ(withPort->scheme, "https");
    EXPECT_EQ(withPort->host, "::1");
    EXPECT_EQ(withPort->port, 8443);
    EXPECT_EQ(SplitUrl("https://dist.zelvo.chat/manifest.json")->port, 443);
    EXPECT_FALSE(SplitUrl("dist.zelvo.chat/manifest.json"));
    EXPECT_FALSE(SplitUrl("https://host:99999999999/"));
}

// The bypass list is weighed along with the server list: both .corp and dotless hosts go direct
// although an https server is configured.
TEST(SystemProxyRules, AFixedConfigurationChoosesPerUrl) {
    using Kind = ProxyChoice::Kind;
    const auto choose = [](const char* url) {
        return ChooseFixedProxy(url, "http=web:80;https=proxy.corp:3128", "*.corp;<local>");
    };
    // The last field is true here because a proxy is chosen whose entry has no credentials. The
    // extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(choose("https://dist.zelvo.chat/m"), (ProxyChoice{Kind::Proxy, "http://proxy.corp:3128", true}));
    EXPECT_EQ(choose("https://mirror.corp/m"), (ProxyChoice{Kind::Direct, "", false}));
    EXPECT_EQ(choose("https://intranet/m"), (ProxyChoice{Kind::Direct, "", false}));
    // Credentials written into the settings are used instead of the user's log-on.
    EXPECT_EQ(ChooseFixedProxy("https://a.example/", "http://u:p@proxy:3128", ""),
              (ProxyChoice{Kind::Proxy, "http://u:p@proxy:3128", false}));
    // No server for the scheme: direct.
    EXPECT_EQ(ChooseFixedProxy("https://a.example/", "http=web:80", "").kind, Kind::Direct);
}

}  // namespace
}  // namespace zelvo::platform
