// ZelvoChat_Setup.exe behind a company proxy set in the user's Internet Settings (the Wine
// prefix's registry), not in the environment: squid on loopback carries the current start, and
// a proxy that asks for Basic, which the user's log-on cannot answer, ends in the crash box
// with a text that names the proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures/squid_proxy.h"
#include "wine_launcher_fixture.h"

namespace zelvo::e2e {
namespace {

using ::testing::HasSubstr;

constexpr const char* kInternetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The little-endian hex of a DWORD, as reg add takes REG_BINARY data.
std::string DwordHex(std::uint32_t v) {
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return out;
}

class WineProxyTest : public WineLauncherTest {
protected:
    // The fixed proxy as the Internet Settings store it: ProxyEnable and ProxyServer, and the
    // connection settings blob beside them (version, counter, flags direct|proxy, the server,
    // an empty bypass list, no script). Wine 8's WinHttpGetIEProxyConfigForCurrentUser reads
    // only the blob; without one it answers "detect automatically".
    void SetSystemProxy(const std::string& server) {
        std::string blob = DwordHex(0x46) + DwordHex(1) + DwordHex(0x3) + DwordHex(static_cast<std::uint32_t>(server.size()));
        for (unsigned char c : server) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            blob += hex;
        }
        blob += DwordHex(0) + DwordHex(0) + DwordHex(0);
        ASSERT_TRUE(RunWine({wine.string(), "reg", "add", kInternetSettings, "/v", "ProxyEnable", "/t", "REG_DWORD",
                             "/d", "1", "/f"}));
        ASSERT_TRUE(RunWine({wine.string(), "reg", "add", kInternetSettings, "/v", "ProxyServer", "/t", "REG_SZ", "/d",
                             server, "/f"}));
        ASSERT_TRUE(RunWine({wine.string(), "reg", "add", std::string(kInternetSettings) + "\\Connections", "/v",
                             "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", blob, "/f"}));
    }
    void TearDown() override {
        // The prefix is shared with the other tests of the run.
        if (!prefix.empty()) {
            RunWine({wine.string(), "reg", "delete", kInternetSettings, "/v", "ProxyEnable", "/f"});
            RunWine({wine.string(), "reg", "delete", kInternetSettings, "/v", "ProxyServer", "/f"});
            RunWine({wine.string(), "reg", "delete", std::string(kInternetSettings) + "\\Connections", "/v",
                     "DefaultConnectionSettings", "/f"});
        }
        WineLauncherTest::TearDown();
    }
};

TEST_F(WineProxyTest, InstallsThroughTheProxyOfTheInternetSettings) {
    testing::SquidProxy proxy;
    SetSystemProxy(proxy.Address());
    PublishClient("1.0.0");
    WriteBootstrap();
    ASSERT_EQ(RunLauncher({{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}}), 0)
        << RunOutput() << LogText();
    EXPECT_FALSE(WaitForClientRecord().is_null());
    // Both documents and the package went through the tunnel to the host.
    EXPECT_THAT(proxy.AccessLog(3), HasSubstr("CONNECT " + bootstrapHost + " 200"));
}

TEST_F(WineProxyTest, AProxyThatTheLogOnCannotAnswerEndsInTheCrashBoxNamingIt) {
    testing::SquidProxy proxy(testing::SquidOptions{std::pair{"alice", "s3cret-Pw"}});
    SetSystemProxy(proxy.Address());
    PublishClient("1.0.0");
    WriteBootstrap();
    auto launcher = StartLauncher({{"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}, {"ALL_PROXY", ""}});
    const auto box = WaitForCrashBox();
    ASSERT_TRUE(box) << RunOutput() << LogText();
    DismissCrashBox(*box);
    launcher->Wait();
    EXPECT_THAT(LogText(), HasSubstr("failed: the proxy " + proxy.Address() +
                                     " asks for authentication that could not be given (status 407)"));
}

}  // namespace
}  // namespace zelvo::e2e
