/*
 * Checks how GetChannel picks a channel from marker files in the working folder and from the
 * argument list. The table test creates a case's markers, asks once and removes them again. The
 * second test keeps the arguments empty and moves the working folder instead, which changes the
 * answer.
 */
#include "config/zelvo_update_channel.h"

#include <gtest/gtest.h>

#include "fixtures/temp_profile.h"

namespace zelvo {
namespace {
namespace fs = std::filesystem;

class UpdateChannelTest : public testing::ProfileTest {};

TEST_F(UpdateChannelTest, MarkerFilesAndSwitches) {
    struct Case {
        std::vector<std::string> markers;  // in the working folder
        std::vector<std::string> args;     // after the executable's path
        const char* channel;
    };
    // Beta wins whenever both channels are named, be it by marker or switch and in either order.
    // Switches must match whole and in exact case; anything else leaves "live".
    const Case cases[] = {
        {{}, {}, "live"},
        {{}, {"--beta"}, "beta"},
        {{}, {"--canary"}, "canary"},
        {{"channel.beta.txt"}, {}, "beta"},
        {{"channel.canary.txt"}, {}, "canary"},
        {{"channel.beta.txt"}, {"--canary"}, "beta"},
        {{"channel.canary.txt"}, {"--beta"}, "beta"},
        {{"channel.beta.txt", "channel.canary.txt"}, {}, "beta"},
        {{}, {"--canary", "--beta"}, "beta"},
        {{}, {"--Beta"}, "live"},
        {{}, {"--beta=1", "-beta", "beta", " --beta"}, "live"},
        {{"Channel.Beta.txt"}, {}, "live"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.markers) + " " + ::testing::PrintToString(c.args));
        for (const auto& name : c.markers) testing::WriteFile(name, "");
        std::vector<std::string> args{"/opt/zelvo/ZelvoChat_Setup"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ZelvoUpdateChannel::GetChannel(args), c.channel);
        // The working folder is shared by all cases: a beta marker left behind would turn the
        // following canary case into beta.
        for (const auto& name : c.markers) fs::remove(name);
    }
}

TEST_F(UpdateChannelTest, ExecutablePathTakesPartAndNothingIsCached) {
    // The first element is not skipped as a program path, so a switch there counts.
    EXPECT_EQ(ZelvoUpdateChannel::GetChannel({"--canary"}), "canary");
    EXPECT_EQ(ZelvoUpdateChannel::GetChannel({}), "live");

    // Markers are looked for in the working folder only, afresh on every call.
    const fs::path other = profile->Root() / "other";
    testing::WriteFile(other / "channel.beta.txt", "ignored content");
    EXPECT_EQ(ZelvoUpdateChannel::GetChannel({}), "live");
    fs::current_path(other);
    EXPECT_EQ(ZelvoUpdateChannel::GetChannel({}), "beta");
}

}  // namespace
}  // namespace zelvo
