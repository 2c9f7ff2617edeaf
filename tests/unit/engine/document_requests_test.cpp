// The requests of the launch decision against a scripted host: which ones go out together, and
// that a start whose hints are wrong (a document, its address or its signature changed since the
// last start) still ends on the right documents with the right signatures, one round trip later
// and only there. Each case runs unsigned and signed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "documents/endpoint_urls.h"
#include "documents/json_mapping.h"
#include "documents/signature_address.h"
#include "engine_test_support.h"
#include "fixtures/scripted_fetcher.h"
#include "fixtures/temp_profile.h"
#include "update/accepted_serials.h"
#include "update/fetch_hint_file.h"
#include "update/installed_record.h"
#include "update/update_controller.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using Groups = std::vector<std::vector<std::string>>;

constexpr const char* kHost = "dist.test";
const std::string kBootstrapUrl = std::string("https://") + kHost + "/manifest.json";
const std::string kPublishedManifestUrl = std::string("https://") + kHost + "/releases/live/manifest.json";

UpdateManifest Release(const std::string& version) {
    UpdateManifest m;
    m.Version = version;
    m.Packages = RecordList<UpdatePackage>{};
    m.ExecOs = ExecOs{{}, ExecTarget{version + "/client", RecordList<std::string>{}}, {}};
    return m;
}

GlobalConfig Bootstrap(const std::string& manifestPath, const std::string& launcherHash = std::string(64, '0'),
                       const std::string& endpoint = kHost) {
    GlobalConfig cfg = TestConfig(endpoint);
    cfg.Manifest = manifestPath;
    cfg.Self->LatestHash = launcherHash;
    return cfg;
}

class DocumentRequestsTest : public ProfileTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        FreshHost();
    }
    // A new installation root and host script, with a context on them.
    void FreshHost() {
        fs::remove_all(profile->InstallRoot());
        host = std::make_shared<ScriptedFetcher>();
        ContextOptions options = Options();
        options.documentFetcher = host;
        options.downloadFetcher = host;
        options.bootstrapHost = kHost;
        options.ownFile = profile->Home() / "Downloads/ZelvoChat_Setup";
        if (Signed()) options.trustedKeys = {vendor.Public()};
        UseContext(options);
    }
    bool Signed() const { return GetParam(); }

    // Serves both documents as the release tool publishes them: what was published before stays
    // where it was (an older manifest at an address no longer named, older signatures).
    // `byHash`: the bootstrap document names the manifest by its hash, as the release tool
    // writes it.
    void Publish(GlobalConfig cfg, const UpdateManifest& manifest, std::uint64_t serial, bool byHash = false) {
        this->manifest = json::WriteUpdateManifest(manifest);
        if (byHash) {
            cfg.ManifestByHash = "releases/{channel}/by-hash/{hash}.json";
            cfg.Snapshots = RecordList<ChannelSnapshot>{ChannelSnapshot{"live", Sha256Hex(this->manifest)}};
        }
        bootstrap = json::WriteGlobalConfig(cfg);
        manifestUrl = ManifestAddress(cfg, "live");
        host->Serve(kBootstrapUrl, bootstrap);
        host->Serve(manifestUrl, this->manifest);
        SignBoth(serial);
    }
    // Signs the documents as they are now at their signature addresses (a new signature replaces
    // one there: a renewal).
    void SignBoth(std::uint64_t serial) {
        host->Serve(BootstrapSignature(), vendor.Sign({SignedDocument::Bootstrap, kHost, serial, std::nullopt}, bootstrap));
        host->Serve(ManifestSignature(),
                    vendor.Sign({SignedDocument::ReleaseManifest, "live", serial, std::nullopt}, manifest));
    }
    std::string BootstrapSignature() const {
        return SignatureUrl(kBootstrapUrl, SignedDocument::Bootstrap, kHost, bootstrap);
    }
    std::string ManifestSignature() const {
        return SignatureUrl(manifestUrl, SignedDocument::ReleaseManifest, "live", manifest);
    }

    // The release `version` installed and current, so a start that finds it published starts it.
    void Install(const std::string& version) {
        WriteManifestAsync(ctx->folders, Release(version));
        WriteFile(profile->InstallRoot() / version / "client", "client");
        WriteFile(profile->InstallRoot() / ".desktop-integration", version);
    }

    // One launch decision: its inputs, with the groups of requests it made in `groups`.
    RunInputs Start(Groups& groups) {
        const std::size_t before = host->Groups().size();
        LogCapture lines;
        RunInputs inputs = UpdateController(*ctx).Decide(InstalledRecord::Read(ctx->folders));
        const Groups all = host->Groups();
        groups.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::size_t requests = 0;
        for (const auto& g : groups) requests += g.size();
        EXPECT_THAT(lines.At(spdlog::level::debug),
                    Contains("the documents took " + std::to_string(groups.size()) +
                             " round trip(s) of requests, " + std::to_string(requests) + " requests"));
        return inputs;
    }
    // `groups` as a host without signatures sees them: no signature requests, no group left empty.
    Groups Expected(Groups groups) const {
        if (Signed()) return groups;
        Groups plain;
        for (auto& g : groups) {
            std::erase_if(g, [](const std::string& url) { return url.find("/signatures/") != std::string::npos; });
            if (!g.empty()) plain.push_back(std::move(g));
        }
        return plain;
    }
    std::optional<std::uint64_t> Accepted(SignedDocument kind, const std::string& scope) const {
        return AcceptedSerials(profile->InstallRoot()).Highest(kind, scope);
    }

    const SecretKey vendor = SecretKey::Generate();
    std::shared_ptr<ScriptedFetcher> host = std::make_shared<ScriptedFetcher>();
    std::string bootstrap, manifest, manifestUrl;
};

// Nothing installed, no hints: the bootstrap document and the manifest where the release tool
// puts it go out together, then both signatures the bytes name. A host laid out otherwise costs
// the guess and nothing more than asking one after another.
TEST_P(DocumentRequestsTest, AFirstStartAsksWhatItCanKnowTogether) {
    Publish(Bootstrap(kPublishedManifestPath), Release("1.0.0"), 10);
    Groups groups;
    RunInputs inputs = Start(groups);
    EXPECT_EQ(inputs.decision, LaunchDecision::FullUpdate);
    EXPECT_EQ(inputs.manifest, Release("1.0.0"));
    EXPECT_THAT(groups, ElementsAreArray(Expected({{kBootstrapUrl, kPublishedManifestUrl},
                                                   {BootstrapSignature(), ManifestSignature()}})));

    FreshHost();
    Publish(Bootstrap("{channel}/manifest.json"), Release("1.0.0"), 11);
    inputs = Start(groups);
    EXPECT_EQ(inputs.manifest, Release("1.0.0"));
    EXPECT_THAT(groups, ElementsAreArray(Expected({{kBootstrapUrl, kPublishedManifestUrl},
                                                   {BootstrapSignature()},
                                                   {manifestUrl},
                                                   {ManifestSignature()}})));
}

// After a start that accepted the documents, the next asks for all of them in one round trip.
// When something changed since, the start ends as it would have without hints (the right
// documents, verified by their own signatures, the newer serials accepted), and only the address
// that changed costs another round trip; the start after it is back to one.
TEST_P(DocumentRequestsTest, ACurrentStartIsOneRoundTripAndAChangeCostsOneMoreThere) {
    const GlobalConfig first = Bootstrap("releases/{channel}/manifest.json");
    enum class Change { None, Bootstrap, Manifest, ManifestAddress };
    struct Case {
        const char* what;
        Change change;
        GlobalConfig cfg;
        const char* version;
    };
    const Case cases[] = {
        {"nothing changed", Change::None, first, "1.0.0"},
        {"a new launcher in the bootstrap document", Change::Bootstrap,
         Bootstrap("releases/{channel}/manifest.json", std::string(64, 'a')), "1.0.0"},
        {"a new release in the manifest", Change::Manifest, first, "1.1.0"},
        // The old address still serves the old release.
        {"a new release at another address", Change::ManifestAddress,
         Bootstrap("releases/{channel}/manifest.json", std::string(64, '0'), "cdn.test"), "1.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshHost();
        Install("1.0.0");
        Publish(first, Release("1.0.0"), 10);
        Groups groups;
        ASSERT_EQ(Start(groups).decision, LaunchDecision::StartClient);
        const std::string oldBootstrapSignature = BootstrapSignature(), oldManifestSignature = ManifestSignature();
        const std::string oldManifestUrl = manifestUrl, oldManifest = manifest;

        Publish(c.cfg, Release(c.version), 20);
        const RunInputs inputs = Start(groups);
        const bool current = std::string(c.version) == "1.0.0";
        EXPECT_EQ(inputs.decision, current ? LaunchDecision::StartClient : LaunchDecision::FullUpdate);
        EXPECT_EQ(inputs.cfg, c.cfg);
        EXPECT_EQ(inputs.manifest, Release(c.version));
        if (Signed()) {
            EXPECT_EQ(Accepted(SignedDocument::Bootstrap, kHost), 20u);
            // A manifest counts once its release is current (or installed by the run).
            EXPECT_EQ(Accepted(SignedDocument::ReleaseManifest, "live"), current ? 20u : 10u);
        }
        Groups expected{{kBootstrapUrl, oldManifestUrl, oldBootstrapSignature, oldManifestSignature}};
        switch (c.change) {
            case Change::None: break;
            case Change::Bootstrap: expected.push_back({BootstrapSignature()}); break;
            case Change::Manifest: expected.push_back({ManifestSignature()}); break;
            case Change::ManifestAddress:
                // Asked for only once the bootstrap document that names it was verified, with the
                // signature the last accepted copy would have there; then the right one.
                expected.push_back({BootstrapSignature()});
                expected.push_back({manifestUrl, SignatureUrlOfHash(manifestUrl, SignedDocument::ReleaseManifest,
                                                                    "live", Sha256Hex(oldManifest))});
                expected.push_back({ManifestSignature()});
                break;
        }
        EXPECT_THAT(groups, ElementsAreArray(Expected(expected)));

        Start(groups);
        EXPECT_THAT(groups, ElementsAreArray(Expected(
                                {{kBootstrapUrl, manifestUrl, BootstrapSignature(), ManifestSignature()}})));
    }
}

// A manifest named by its hash is asked for at that address by the next start, with the others:
// one round trip while nothing changed. A new release is a new address, asked for with its
// signature (the hash names both) once the bootstrap document that names it was verified.
TEST_P(DocumentRequestsTest, AManifestNamedByItsHashIsAskedThereByTheNextStart) {
    Install("1.0.0");
    Publish(Bootstrap(kPublishedManifestPath), Release("1.0.0"), 10, true);
    Groups groups;
    ASSERT_EQ(Start(groups).decision, LaunchDecision::StartClient);
    Start(groups);
    const Groups current{{kBootstrapUrl, manifestUrl, BootstrapSignature(), ManifestSignature()}};
    EXPECT_THAT(groups, ElementsAreArray(Expected(current)));

    Publish(Bootstrap(kPublishedManifestPath), Release("1.1.0"), 20, true);
    const RunInputs inputs = Start(groups);
    EXPECT_EQ(inputs.decision, LaunchDecision::FullUpdate);
    EXPECT_EQ(inputs.manifest, Release("1.1.0"));
    EXPECT_THAT(groups, ElementsAreArray(Expected(
                            {current[0], {BootstrapSignature()}, {manifestUrl, ManifestSignature()}})));
}

// Hints are never trusted. A signature renewed at the same address (a new serial, the same
// bytes) is simply the one fetched; an early request that failed is asked again; hints that name
// a copy the host never had, or that cannot be read at all, cost one round trip and no start.
TEST_P(DocumentRequestsTest, WrongOrRenewedSignaturesInTheHintsEndAsWithoutThem) {
    Install("1.0.0");
    Publish(Bootstrap("releases/{channel}/manifest.json"), Release("1.0.0"), 10);
    Groups groups;
    Start(groups);

    SignBoth(30);
    EXPECT_EQ(Start(groups).decision, LaunchDecision::StartClient);
    EXPECT_EQ(groups.size(), 1u);
    if (Signed()) {
        EXPECT_EQ(Accepted(SignedDocument::Bootstrap, kHost), 30u);
        EXPECT_EQ(Accepted(SignedDocument::ReleaseManifest, "live"), 30u);
    }

    // An early request that failed is no answer: the check that needs its address asks again.
    host->Serve(BootstrapSignature(), {ScriptedReply{"", 503}, ScriptedReply{host->GetString(BootstrapSignature())}});
    host->Serve(manifestUrl, {ScriptedReply{"", 503}, ScriptedReply{manifest}});
    EXPECT_EQ(Start(groups).decision, LaunchDecision::StartClient);
    EXPECT_THAT(groups, ElementsAreArray(Expected({{kBootstrapUrl, manifestUrl, BootstrapSignature(), ManifestSignature()},
                                                   {BootstrapSignature()},
                                                   {manifestUrl}})));

    const fs::path hints = profile->InstallRoot() / kFetchHintsFile;
    const std::string other(64, 'b');
    const std::string wrongBootstrapSignature = SignatureUrlOfHash(kBootstrapUrl, SignedDocument::Bootstrap, kHost, other);
    const std::string wrongManifestSignature =
        SignatureUrlOfHash(manifestUrl, SignedDocument::ReleaseManifest, "live", other);
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> early;  // asked beside the documents
    };
    const Case cases[] = {
        {"copies the host never had",
         "manifest-address dist.test https://dist.test/releases/{channel}/manifest.json\n"
         "bootstrap-copy dist.test " + other + "\nmanifest-copy live " + other + "\n",
         {kBootstrapUrl, manifestUrl, wrongBootstrapSignature, wrongManifestSignature}},
        // Without a usable address, the published layout is asked; without usable copies, no
        // signature until the bytes name it.
        {"unusable lines",
         "manifest-address dist.test ftp://elsewhere/{channel}\nbootstrap-copy dist.test ../../x\n"
         "manifest-copy live\n\xff\xfe garbage",
         {kBootstrapUrl, kPublishedManifestUrl}},
        {"an empty file", "", {kBootstrapUrl, kPublishedManifestUrl}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(hints, c.text);
        RunInputs inputs = Start(groups);
        EXPECT_EQ(inputs.decision, LaunchDecision::StartClient);
        EXPECT_EQ(inputs.manifest, Release("1.0.0"));
        EXPECT_THAT(groups, ElementsAreArray(Expected({c.early, {BootstrapSignature(), ManifestSignature()}})));
        // The start put the hints right.
        Start(groups);
        EXPECT_EQ(groups.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(SignedAndNot, DocumentRequestsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Signed" : "Unsigned"; });

}  // namespace
}  // namespace zelvo::testing
