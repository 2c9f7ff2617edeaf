/*
 * Checks the manifest, package and launcher URLs built from a GlobalConfig, each starting with
 * https. The manifest builder puts the first endpoint and a slash before its path itself, while
 * the other two get the host only through {domain} in their templates. That difference decides
 * which placeholders are filled and what is left when a template is absent. Failures must be
 * InvalidDataError, with a message that tells the endpoint faults apart.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "fixtures/temp_profile.h"
#include "documents/endpoint_urls.h"

namespace zelvo {
namespace {

class UrlBuildersTest : public testing::ProfileTest {
protected:
    static GlobalConfig Config(std::string baseUrl, std::string manifest, std::string launcher) {
        // The fields are filled by position. The second endpoint is there to show that it never
        // reaches a URL.
        return GlobalConfig{RecordList<std::string>{"H", "second.example"}, std::nullopt, std::move(baseUrl),
                            std::move(manifest), UpdaterManifestInfo{std::nullopt, std::move(launcher)}};
    }
};

TEST_F(UrlBuildersTest, OnlyTheFirstEndpointIsUsed) {
    auto cfg = Config("{domain}/p/{package}", "m.json", "{domain}/l.exe");
    EXPECT_EQ(BuildManifestUrl(cfg, "live"), "https://H/m.json");
    EXPECT_EQ(BuildPackageUrl(cfg, UpdateManifest{"1"}, UpdatePackage{"core.7z"}, "live"), "https://H/p/core.7z");
    EXPECT_EQ(BuildLauncherUrl(cfg), "https://H/l.exe");
}

TEST_F(UrlBuildersTest, PlaceholdersPerBuilder) {
    const std::string every = "{domain}/{platform}/{channel}/{version}/{package}";
    auto cfg = Config("{domain}/r/{channel}/{version}/{platform}/{package}?f={package}",
                      "releases/{channel}/manifest.json", "{domain}/{channel}/{version}/ZelvoChat.exe");
    EXPECT_EQ(BuildManifestUrl(cfg, "beta"), "https://H/releases/beta/manifest.json");
    // {package} stands twice in the template, and both places must be filled.
    EXPECT_EQ(BuildPackageUrl(cfg, UpdateManifest{"2.1.0"}, UpdatePackage{"core.7z"}, "beta"),
              "https://H/r/beta/2.1.0/windows/core.7z?f=core.7z");
    // The launcher is the same on every channel: only {domain} is filled.
    EXPECT_EQ(BuildLauncherUrl(cfg), "https://H/{channel}/{version}/ZelvoChat.exe");
    // Only {channel} in the manifest path; values go in unescaped; absent values remove placeholders.
    EXPECT_EQ(BuildManifestUrl(Config("", every, ""), "beta"), "https://H/{domain}/{platform}/beta/{version}/{package}");
    // The space in the version stays as it is, and the package without a name leaves the URL
    // ending in a slash.
    EXPECT_EQ(BuildPackageUrl(Config(every, "", ""), UpdateManifest{"a b"}, UpdatePackage{}, "beta"),
              "https://H/windows/beta/a b/");
}

TEST_F(UrlBuildersTest, AbsentTemplatesAddNothing) {
    GlobalConfig cfg{RecordList<std::string>{"H"}, std::nullopt, std::nullopt, std::nullopt, UpdaterManifestInfo{}};
    // Host and slash do not come from the template, so they remain; the two builders below lose
    // the host along with the template and keep only the scheme.
    EXPECT_EQ(BuildManifestUrl(cfg, "live"), "https://H/");
    EXPECT_EQ(BuildPackageUrl(cfg, UpdateManifest{}, UpdatePackage{"p"}, "live"), "https://");
    EXPECT_EQ(BuildLauncherUrl(cfg), "https://");
}

TEST_F(UrlBuildersTest, MissingFirstEndpointOrSelfFails) {
    struct Case {
        std::optional<RecordList<std::string>> endpoints;
        const char* message;
    };
    // The last case has a usable second endpoint: a null first one is an error, not a reason to
    // fall back.
    const Case cases[] = {
        {std::nullopt, "Endpoints is absent"},
        {RecordList<std::string>{}, "Endpoints has no elements"},
        {RecordList<std::string>{std::nullopt, "H"}, "is null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The templates are complete, so only the endpoints set on the next line can make a
        // builder fail.
        auto cfg = Config("{domain}/p", "m.json", "{domain}/l.exe");
        cfg.Endpoints = c.endpoints;
        // Takes a callable so that the three builders, which have different parameters, share one
        // check of error type and message.
        auto expectFailure = [&](auto build) {
            try {
                build();
                ADD_FAILURE() << "built a URL";
            } catch (const InvalidDataError& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        };
        expectFailure([&] { BuildManifestUrl(cfg, "live"); });
        expectFailure([&] { BuildPackageUrl(cfg, UpdateManifest{"1"}, UpdatePackage{"p"}, "live"); });
        expectFailure([&] { BuildLauncherUrl(cfg); });
    }
    auto noSelf = Config("b", "m", "l");
    noSelf.Self.reset();
    EXPECT_THROW(BuildLauncherUrl(noSelf), InvalidDataError);
}

}  // namespace
}  // namespace zelvo
