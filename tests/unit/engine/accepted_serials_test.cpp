// The accepted serials of a launcher: one line per document in its root, only ever raised,
// replaced whole, and a damaged line costs only that line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fixtures/temp_profile.h"
#include "update/accepted_serials.h"

namespace zelvo::testing {
namespace {
namespace fs = std::filesystem;

using AcceptedSerialsTest = ProfileTest;

TEST_F(AcceptedSerialsTest, SerialsAreKeptPerDocumentAndScopeAndOnlyRaised) {
    const fs::path root = profile->InstallRoot();  // not made yet: the first record makes it
    {
        AcceptedSerials serials(root);
        EXPECT_EQ(serials.Highest(SignedDocument::Bootstrap, "dist.example"), std::nullopt);
        serials.Record(SignedDocument::Bootstrap, "dist.example", 20);
        serials.Record(SignedDocument::ReleaseManifest, "live", 10);
        serials.Record(SignedDocument::ReleaseManifest, "beta", 30);
        serials.Record(SignedDocument::ReleaseManifest, "live", 5);  // lower: kept at 10
    }
    EXPECT_EQ(ReadFile(root / "accepted-serials.txt"), "bootstrap dist.example 20\nmanifest beta 30\nmanifest live 10\n");

    AcceptedSerials reread(root);
    EXPECT_EQ(reread.Highest(SignedDocument::Bootstrap, "dist.example"), 20u);
    EXPECT_EQ(reread.Highest(SignedDocument::ReleaseManifest, "live"), 10u);
    // The same scope of the other kind is another document.
    EXPECT_EQ(reread.Highest(SignedDocument::ReleaseManifest, "dist.example"), std::nullopt);
    EXPECT_EQ(reread.Highest(SignedDocument::Bootstrap, "live"), std::nullopt);
    reread.Record(SignedDocument::ReleaseManifest, "live", 11);
    EXPECT_EQ(AcceptedSerials(root).Highest(SignedDocument::ReleaseManifest, "live"), 11u);
    // Replaced through a temporary file of this process, none left behind.
    EXPECT_EQ(FilesUnder(root).size(), 1u);
}

TEST_F(AcceptedSerialsTest, AnUnreadableLineIsSkippedAndTheRestKept) {
    const fs::path root = profile->InstallRoot();
    WriteFile(root / "accepted-serials.txt",
              "manifest live 10\nmanifest beta\nbootstrap h x12\nother live 3\nmanifest canary 99999999999999999999\n"
              "bootstrap dist.example 7\n");
    AcceptedSerials serials(root);
    EXPECT_EQ(serials.Highest(SignedDocument::ReleaseManifest, "live"), 10u);
    EXPECT_EQ(serials.Highest(SignedDocument::Bootstrap, "dist.example"), 7u);
    for (const char* channel : {"beta", "canary"})
        EXPECT_EQ(serials.Highest(SignedDocument::ReleaseManifest, channel), std::nullopt) << channel;
    EXPECT_EQ(serials.Highest(SignedDocument::Bootstrap, "h"), std::nullopt);
}

// The hash of the accepted bytes is kept beside the serial (so other bytes under it are told),
// an older file without hashes still reads, and the file is the user's alone whatever the umask.
TEST_F(AcceptedSerialsTest, TheHashIsKeptAndTheFileIsPrivate) {
    const fs::path root = profile->InstallRoot();
    const std::string a(64, 'a'), b(64, 'b');
    const mode_t umask = ::umask(0);
    {
        AcceptedSerials serials(root);
        serials.Record(SignedDocument::ReleaseManifest, "live", 10);      // as an older launcher did
        serials.Record(SignedDocument::ReleaseManifest, "live", 10, a);   // the same serial gains its hash
        serials.Record(SignedDocument::ReleaseManifest, "live", 10, b);   // never replaced by other bytes
        serials.Record(SignedDocument::Bootstrap, "dist.example", 20, b);
    }
    ::umask(umask);
    EXPECT_EQ(ReadFile(root / "accepted-serials.txt"),
              "bootstrap dist.example 20 " + b + "\nmanifest live 10 " + a + "\n");
    EXPECT_EQ(fs::status(root / "accepted-serials.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    WriteFile(root / "accepted-serials.txt", "manifest live 10\nmanifest beta 11 " + a + "\nmanifest canary 12 xyz\n");
    AcceptedSerials reread(root);
    EXPECT_EQ(reread.Accepted(SignedDocument::ReleaseManifest, "live")->sha256, "");
    EXPECT_EQ(reread.Accepted(SignedDocument::ReleaseManifest, "beta")->sha256, a);
    EXPECT_EQ(reread.Accepted(SignedDocument::ReleaseManifest, "canary"), std::nullopt);  // not a hash: unreadable
}

}  // namespace
}  // namespace zelvo::testing
