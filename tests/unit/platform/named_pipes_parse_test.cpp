/*
 * Checks two parsers that turn raw system listings into pipe names, with fixed input so that no
 * real socket or pipe is needed. One reads the text of Linux's /proc/net/unix, the other takes
 * UTF-16 directory entries and puts the Windows pipe prefix before each name. Both keep the order
 * of first appearance, leave out nameless entries and drop repeats.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/named_pipes.h"

namespace zelvo::platform {
namespace {

using ::testing::ElementsAre;

// Taken from a desktop session; the last lines add a path with a blank, an abstract name with
// an '@' inside, and a connection accepted on a listening socket (same name again).
constexpr const char* kProcNetUnix =
    "Num       RefCount Protocol Flags    Type St Inode Path\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 23471 /run/systemd/private\n"
    "0000000000000000: 00000002 00000000 00010000 0005 01 17312 /run/systemd/notify\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03  1113\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 41871 @/tmp/.X11-unix/X0\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 52711 @/tmp/dbus-6QxSJ1kUoS\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 61234 @zelvo-pipe\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 61240 @zelvo-pipe\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 70001 /tmp/my socket dir/app sock\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 70002 @name@with@at\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03     5\n";

// ElementsAre compares order as well as content. Ten socket lines give seven names: the two
// without a path are left out and the second @zelvo-pipe adds nothing. Just the leading '@' is a
// marker, so @name@with@at becomes name@with@at.
TEST(ParseProcNetUnixTest, GivesEachNamedSocketOnceWithoutTheAbstractMarker) {
    EXPECT_THAT(ParseProcNetUnix(kProcNetUnix),
                ElementsAre("/run/systemd/private", "/run/systemd/notify", "/tmp/.X11-unix/X0", "/tmp/dbus-6QxSJ1kUoS",
                            "zelvo-pipe", "/tmp/my socket dir/app sock", "name@with@at"));
}

TEST(ParseProcNetUnixTest, ToleratesEmptyAndTruncatedContent) {
    EXPECT_THAT(ParseProcNetUnix(""), ElementsAre());
    EXPECT_THAT(ParseProcNetUnix("Num       RefCount Protocol Flags    Type St Inode Path\n"), ElementsAre());
    // A line cut off before its path column gives no name and no error.
    EXPECT_THAT(ParseProcNetUnix("0000000000000000: 00000002 00000000"), ElementsAre());
    // No line end after the last line.
    EXPECT_THAT(ParseProcNetUnix("0000000000000000: 00000002 00000000 00010000 0001 01 61234 @zelvo-pipe"),
                ElementsAre("zelvo-pipe"));
}

// Repeats are judged by exact spelling: zelvo-pipe and Zelvo-Pipe both stay, the second zelvo-pipe
// goes. The last entry checks that non-ASCII UTF-16 survives the conversion to a narrow string.
TEST(PipeNamesFromDirectoryEntriesTest, BuildsFullPipeNames) {
    EXPECT_THAT(PipeNamesFromDirectoryEntries({u"InitShutdown", u"", u"zelvo-pipe", u"Zelvo-Pipe", u"zelvo-pipe",
                                               u"\u043a\u0430\u043d\u0430\u043b"}),
                ElementsAre(R"(\\.\pipe\InitShutdown)", R"(\\.\pipe\zelvo-pipe)", R"(\\.\pipe\Zelvo-Pipe)",
                            "\\\\.\\pipe\\\u043a\u0430\u043d\u0430\u043b"));
}

}  // namespace
}  // namespace zelvo::platform
