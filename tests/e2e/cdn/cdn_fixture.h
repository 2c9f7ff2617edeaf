#pragma once
// The vendor's origin (nginx serving what `zelvo-publish upload` copies there) behind a caching
// proxy, the CDN's stand-in, and the real launcher started through it: releases of the
// stand-in client are published into a host tree and uploaded, and each start reports what it
// left installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/caching_proxy.h"
#include "fixtures/nginx_server.h"
#include "fixtures/scoped_env.h"
#include "fixtures/temp_profile.h"
#include "host_signing.h"

namespace zelvo::e2e {

namespace fs = std::filesystem;

// Two builds of a launcher: `published` as it is, and the same with bytes appended (a later
// build that trusts the same keys).
struct LauncherBuilds {
    fs::path oldFile, newFile;
    std::string oldHash, newHash;
};

// What one start of the launcher ended with.
struct LauncherStart {
    int exitCode = 0;
    std::string output;
    std::string version;            // of the client that was started; empty when none was
    std::string recordedVersion;    // the installed record's; empty when there is none
    std::string launcherHash;       // of the installed launcher afterwards
    std::set<std::string> versionFolders;
    bool releaseFilesIntact = false;  // the version folder holds exactly that release's files
};

// The starts of a rollout from 1.0.0 to 1.1.0 so far.
struct RolloutTally {
    int starts = 0, onOld = 0, onNew = 0;
    int boxes = 0;         // starts that failed (crash box, non-zero exit)
    bool newSeen = false;  // the last start ended on 1.1.0
};

class CdnTest : public zelvo::testing::ProfileTest {
protected:
    // Documents live `documentMaxAgeSeconds` at the edge (a minute in production), so that a
    // test sees a new release soon; everything else keeps the production lifetimes.
    void StartHosts(int documentMaxAgeSeconds, zelvo::testing::CachingProxyOptions edge = {});

    fs::path HostDir() const { return profile->Root() / "host"; }
    fs::path OriginDir() const { return profile->Root() / "origin"; }
    fs::path Record() const { return profile->Root() / "client-started.json"; }
    fs::path ReleaseSource(const std::string& version) const { return profile->Root() / ("client-" + version); }

    LauncherBuilds TwoBuilds(const fs::path& published) const;

    // Publishes `version` of the stand-in client with `launcher` into the host tree (signed
    // with `signing` when given) and uploads the tree to the origin; the upload's progress
    // lines ("uploading <stage> ...", one before each stage) go to `uploadSay`.
    void Release(const std::string& version, const fs::path& launcher,
                 const std::optional<publish::SigningSettings>& signing = std::nullopt,
                 const std::function<void(const std::string&)>& uploadSay = [](const std::string&) {});

    // The environment of every launcher start (the CDN as the bootstrap host, its CA, no
    // display, no pauses), kept until the test ends; then `launcher` as the setup program a
    // user downloaded, which it returns.
    fs::path SetUpUserMachine(const fs::path& launcher);

    // Runs `program` once (ended by timeout(1) should it hang in a crash box) and reads what
    // it left: the client started, the installed record, launcher and version folders.
    LauncherStart RunOnce(const fs::path& program);

    // Checks a start of the rollout from 1.0.0 to 1.1.0 and counts it: it started a client
    // and ended on exactly one release (its version folder alone, holding that release's files,
    // the installed record naming it, one of the two launchers installed), and not on the old
    // one after a start had ended on the new one. Fails fatally otherwise.
    void CheckRolloutStart(const LauncherStart& start, const LauncherBuilds& launchers, RolloutTally& tally) const;

    std::unique_ptr<zelvo::testing::NginxServer> origin;
    std::unique_ptr<zelvo::testing::CachingProxy> cdn;

private:
    std::vector<std::unique_ptr<zelvo::testing::ScopedEnv>> env_;
};

}  // namespace zelvo::e2e
