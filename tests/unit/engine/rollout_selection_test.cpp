// A staged rollout: the bucket of an installation's id, and which release a start acts on for
// each installed release, share and previous release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "update/installation_id.h"
#include "update/rollout_selection.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The id and salt are joined as text and hashed, and the digest's first four bytes are read with
// the highest first, so fa e8 21 40 becomes 0xfae82140. InRollout then sets this 32-bit bucket
// against the share, and SelectRelease uses the answer to pick a release. The tests go the same
// way: first the arithmetic, then its spread over many ids, then the stored id and the choice.
TEST(RolloutBucketTest, IsTheFirstFourBytesOfTheDigestOfIdThenSalt) {
    // printf '%s' 00000000000000000000000000000000salt | sha256sum: fae82140...
    EXPECT_EQ(RolloutBucket(std::string(32, '0'), "salt"), 0xfae82140u);
    // The comparison is strict. Bucket 0 lies at 0% and is not below it, while the highest bucket
    // lies just under 100%.
    EXPECT_FALSE(InRollout(0, 0.0)) << "0% halts for everyone";
    EXPECT_TRUE(InRollout(0xffffffffu, 100.0)) << "100% is everyone";
    EXPECT_TRUE(InRollout(42949672u, 1.0));  // just below 2^32 / 100
    // 2^32 / 100 is 42949672.96, so bucket 42949672 is the last one inside a share of 1% and this
    // is the first outside.
    EXPECT_FALSE(InRollout(42949673u, 1.0));
}

TEST(RolloutBucketTest, RandomIdsFallInAtTheShareAndStayInAsItGrows) {
    const std::string salt = NewInstallationId();
    // The shares must stay in ascending order, since the loop below compares each with the one
    // before it.
    const std::vector<double> shares{0, 0.5, 1, 10, 20, 33.3, 50, 99.9, 100};
    std::vector<int> in(shares.size(), 0);
    constexpr int kIds = 100000;
    for (int i = 0; i < kIds; ++i) {
        const std::uint32_t bucket = RolloutBucket(NewInstallationId(), salt);
        bool wasIn = false;
        for (std::size_t s = 0; s < shares.size(); ++s) {
            const bool isIn = InRollout(bucket, shares[s]);
            // Raising the share may only add installations. Fails when the id was in at the
            // previous, lower share and is out at this one.
            ASSERT_TRUE(isIn || !wasIn) << "bucket " << bucket << " in at a lower share, out at " << shares[s];
            wasIn = isIn;
            in[s] += isIn;
        }
    }
    for (std::size_t s = 0; s < shares.size(); ++s) {
        const double measured = 100.0 * in[s] / kIds;
        // Over 100000 random ids the measured share still varies by chance. At 50% one standard
        // deviation is about 0.16 points, so the tolerance of 0.5 is about three of them; at 1%
        // and 10% the spread is smaller.
        if (shares[s] == 1 || shares[s] == 10 || shares[s] == 50) {
            EXPECT_NEAR(measured, shares[s], 0.5);
        }
    }
    // The two ends are exact, not a matter of chance: no id is in at 0% and none is out at 100%.
    EXPECT_EQ(in.front(), 0);
    EXPECT_EQ(in.back(), kIds);
}

TEST(RolloutBucketTest, AnotherSaltPicksOtherInstallations) {
    int same = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewInstallationId();
        // Counts the ids for which both salts give the same answer, in or out. Two independent
        // halves agree for about 500 of 1000 ids; if the salt had no effect, all 1000 would agree.
        same += InRollout(RolloutBucket(id, "release one"), 50) == InRollout(RolloutBucket(id, "release two"), 50);
    }
    EXPECT_GT(same, 400);
    EXPECT_LT(same, 600);
}

class InstallationIdTest : public ProfileTest {};

TEST_F(InstallationIdTest, IsMadeOnceAndReplacedOnlyWhenUnreadable) {
    const ZelvoFolders folders(profile->InstallRoot());
    const std::string id = ReadOrMakeInstallationId(folders);
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
    // The file ends with a newline that the returned id does not have, so reading has to strip it.
    EXPECT_EQ(ReadFile(InstallationIdFile(folders)), id + "\n");
    EXPECT_EQ(ReadOrMakeInstallationId(folders), id);
    EXPECT_NE(NewInstallationId(), id);

    // Text that is not an id is replaced, and the second read below shows that the new id was
    // stored and not merely returned.
    WriteFile(InstallationIdFile(folders), "not an id\n");
    const std::string fresh = ReadOrMakeInstallationId(folders);
    EXPECT_THAT(fresh, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(ReadOrMakeInstallationId(folders), fresh);
}

class RolloutSelectionTest : public ProfileTest {
protected:
    // The version is part of the package name and of the client path, so two releases differ in
    // all of these members and a mixture of both equals neither.
    static UpdateManifest Release(const std::string& version) {
        UpdateManifest m;
        m.Version = version;
        m.Packages = RecordList<UpdatePackage>{UpdatePackage{"core-" + version + ".7z", {}, std::string(64, 'a'), {}}};
        m.ExecOs = ExecOs{{}, ExecTarget{version + "/zelvo-chat", RecordList<std::string>{}}, {}};
        return m;
    }
    // A previous release carries just these four members. They must be enough to rebuild a
    // manifest equal to the one it was made from.
    static PreviousRelease AsPrevious(const UpdateManifest& m) {
        return PreviousRelease{m.Version, m.Packages, m.PostInstallHooks, m.ExecOs};
    }
    // The percentage is optional so that a rollout without a share can be built too. Without
    // withPrevious the offer names no release to fall back to.
    UpdateManifest Offered(std::optional<double> percent, bool withPrevious) const {
        UpdateManifest m = Release("1.1.0");
        m.Rollout = ReleaseRollout{percent, std::string("salt"), withPrevious ? std::optional(AsPrevious(Release("1.0.0")))
                                                                             : std::nullopt};
        return m;
    }
    void SetUp() override {
        // The base class goes first because the next line already uses the profile.
        ProfileTest::SetUp();
        folders = std::make_unique<ZelvoFolders>(profile->InstallRoot());
    }
    std::unique_ptr<ZelvoFolders> folders;
};

// The shares are only 0 and 100, so the result is the same for whatever random id the installation
// gets.
TEST_F(RolloutSelectionTest, PicksTheNewThePreviousOrTheInstalledRelease) {
    struct Case {
        const char* what;
        std::optional<std::string> installed;
        double percent;
        bool previous;
        std::string chosen;
    } cases[] = {
        {"fresh, in", std::nullopt, 100, true, "1.1.0"},
        {"fresh, out", std::nullopt, 0, true, "1.0.0"},
        {"on the previous, in", "1.0.0", 100, true, "1.1.0"},
        {"on the previous, out", "1.0.0", 0, true, "1.0.0"},
        {"on the new one, out: kept", "1.1.0", 0, true, "1.1.0"},
        {"on an older one, out", "0.9.0", 0, true, "1.0.0"},
        {"on an older one, out, no previous named: kept", "0.9.0", 0, false, "0.9.0"},
        {"fresh, out, no previous named: the new one", std::nullopt, 0, false, "1.1.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<UpdateManifest> installed;
        if (c.installed) installed = Release(*c.installed);
        const UpdateManifest chosen = SelectRelease(Offered(c.percent, c.previous), installed, *folders, "live");
        // Whole manifests are compared, not just versions. A chosen 1.1.0 must equal the release
        // without a rollout although the offer carried one, and a chosen 1.0.0 must be complete
        // although it came from the shorter previous entry.
        EXPECT_EQ(chosen, Release(c.chosen)) << "one release, its rollout member dropped";
    }
    // Without a rollout the manifest is the release, and no id is made.
    fs::remove_all(profile->InstallRoot());
    // An id left by the cases above went with the root, so the check below tells whether this call
    // made one.
    EXPECT_EQ(SelectRelease(Release("1.1.0"), std::nullopt, *folders, "live"), Release("1.1.0"));
    EXPECT_FALSE(fs::exists(InstallationIdFile(*folders)));
}

TEST_F(RolloutSelectionTest, TheInstallationsOwnBucketDecides) {
    const std::string id = ReadOrMakeInstallationId(*folders);
    // Turns the bucket back into a percentage: a bucket of 2^31 gives 50. The installation is out
    // up to and including this share and in above it.
    const double share = 100.0 * RolloutBucket(id, "salt") / 4294967296.0;  // where this one comes in
    // A millionth of a point is about 43 buckets, small enough to show that this installation's
    // own id decides and wide enough to outweigh rounding.
    EXPECT_EQ(SelectRelease(Offered(share - 1e-6, true), std::nullopt, *folders, "live").Version, "1.0.0");
    EXPECT_EQ(SelectRelease(Offered(share + 1e-6, true), std::nullopt, *folders, "live").Version, "1.1.0");
    EXPECT_EQ(ReadOrMakeInstallationId(*folders), id);
}

TEST_F(RolloutSelectionTest, AShareThatIsNoNumberFrom0To100RefusesTheManifest) {
    // NaN needs its own case because each ordered comparison with it is false, so a test for
    // "below 0 or above 100" would let it pass. The empty optional is a rollout that states no
    // share, which is refused and not given a default.
    for (const std::optional<double> percent :
         {std::optional<double>(-1), std::optional<double>(100.5), std::optional<double>(std::nan("")),
          std::optional<double>(std::numeric_limits<double>::infinity()), std::optional<double>()}) {
        try {
            SelectRelease(Offered(percent, true), std::nullopt, *folders, "beta");
            // Reached only if nothing was thrown; -999 stands in for an absent share in the
            // message.
            ADD_FAILURE() << "accepted share " << percent.value_or(-999);
        } catch (const InvalidDataError& e) {
            // The message has to name the channel and the release. Only InvalidDataError is
            // caught, so an error of an unrelated type fails the test.
            EXPECT_THAT(e.what(), HasSubstr("the release manifest of channel beta (release 1.1.0) is refused: its "
                                            "rollout share "));
            EXPECT_THAT(e.what(), HasSubstr(" is not a number from 0 to 100"));
        }
    }
}

}  // namespace
}  // namespace zelvo::testing
