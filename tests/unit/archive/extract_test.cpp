// Unpacking archives made by libarchive's own 7z writer: layout, replacement, the
// outside-the-destination checks, links, damaged and foreign files, names, parallel unpacking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "common/errors.h"
#include "common/task_runner.h"
#include "fixtures/temp_profile.h"
#include "fixtures/seven_zip_writer.h"
#include "archive/unpack.h"

namespace zelvo::archive {
namespace {
namespace fs = std::filesystem;
using testing::ProfileTest;
using testing::ReadFile;
using testing::SevenZipItem;
using testing::WriteFile;
using testing::WriteSevenZip;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = SevenZipItem::Kind;

// Every path under `root`, relative, folders ending in "/", sorted.
std::vector<std::string> Tree(const fs::path& root) {
    std::vector<std::string> out;
    // A root that was never created gives an empty list, so tests can ask about a target that
    // unpacking did not make.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        // is_directory follows links, so a link to a folder is kept apart and listed without the
        // slash.
        if (e.is_directory() && !e.is_symlink()) rel += "/";
        out.push_back(rel);
    }
    // Directory iteration has no fixed order, and ElementsAre compares position by position.
    std::sort(out.begin(), out.end());
    return out;
}

// Archives go into the profile's root and are unpacked two levels below it. An entry that climbs
// one step out of the target thus lands in "area", where a test can see it.
class ExtractTest : public ProfileTest {
protected:
    // Names run pkg1.7z, pkg2.7z and so on in the order of calls. They start anew in each test,
    // because gtest makes a new fixture object, so a test can foresee the name in an error
    // message.
    fs::path Archive(const std::vector<SevenZipItem>& items, const std::string& compression = {}) {
        const fs::path file = profile->Root() / ("pkg" + std::to_string(++count_) + ".7z");
        WriteSevenZip(file, items, compression);
        return file;
    }
    // Gives only the path; the folder exists once a test or an extraction has made it.
    fs::path Target() const { return profile->Root() / "area" / "target"; }

private:
    int count_ = 0;
};

TEST_F(ExtractTest, FoldersComeOnlyFromFiles) {
    // The folder "bin" shows up because a file lies in it, though its own entry comes later;
    // "docs" has an entry but no file and is left out.
    const fs::path archive = Archive({{"bin/app.exe", "MZ-app"},
                                      {"bin", "", Kind::Folder},
                                      {"readme.txt", "read me"},
                                      {"docs", "", Kind::Folder}});
    ExtractArchive(archive, Target());
    EXPECT_THAT(Tree(Target()), ElementsAre("bin/", "bin/app.exe", "readme.txt"));
    EXPECT_EQ(ReadFile(Target() / "bin/app.exe"), "MZ-app");
    EXPECT_EQ(ReadFile(Target() / "readme.txt"), "read me");

    // No file entries: the target is not even created.
    ExtractArchive(Archive({{"docs", "", Kind::Folder}}), profile->Root() / "other");
    EXPECT_FALSE(fs::exists(profile->Root() / "other"));
}

TEST_F(ExtractTest, ExistingFileIsReplacedWholly) {
    // The old content has 32 characters and the new one 3, so writing over it without cutting the
    // file would leave a tail.
    WriteFile(Target() / "readme.txt", "an older and much longer content");
    ExtractArchive(Archive({{"readme.txt", "new"}, {"empty.txt", ""}}), Target());
    EXPECT_EQ(ReadFile(Target() / "readme.txt"), "new");
    EXPECT_EQ(ReadFile(Target() / "empty.txt"), "");
    EXPECT_THAT(Tree(Target()), ElementsAre("empty.txt", "readme.txt"));  // no temporary left over
}

TEST_F(ExtractTest, EntriesLeavingTheDestinationAreRefused) {
    // Which message appears depends on the path once its dots are resolved. "sub/../../x.txt"
    // becomes "../x.txt", a bare file outside, and gives the first; "../newdir/x.txt" still has a
    // folder of its own and gives the second.
    const std::string writeOutside = "Entry is trying to write a file outside of the destination directory.";
    const std::string createOutside = "Entry is trying to create a directory outside of the destination directory.";
    struct Case {
        std::string entry, message, writtenAs;  // empty message: unpacked inside, as writtenAs
    } cases[] = {
        {"../x.txt", writeOutside, ""},
        {"/abs.txt", writeOutside, ""},
        {"\\abs.txt", writeOutside, ""},
        {"sub/../../x.txt", writeOutside, ""},
        {"a\\..\\..\\x.txt", writeOutside, ""},
        {"../newdir/x.txt", createOutside, ""},
        {"../../../../../../../../../../tmp/zelvo-escape/x.txt", createOutside, ""},
        {"../target/back-in.txt", createOutside, ""},  // out and back in: still refused
        {"C:drive.txt", "Package 'pkg9.7z' has an entry 'C:drive.txt' that holds ':'", ""},  // a drive, on any system
        {"sub/../inside.txt", "", "inside.txt"},
        {"a\\b.txt", "", "a/b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // Each case starts from an empty area, so a file that escaped in one case cannot affect
        // the next.
        fs::remove_all(profile->Root() / "area");
        fs::create_directories(Target());
        // One archive is packed for each case, so the case's place in the table is the number in
        // the package name. The drive case expects pkg9.7z and has to stay ninth.
        const fs::path archive = Archive({{c.entry, "payload"}});
        if (c.message.empty()) {
            ExtractArchive(archive, Target());
            // Contains is used because "a/b.txt" also brings the folder "a/" into the tree.
            EXPECT_THAT(Tree(Target()), ::testing::Contains(c.writtenAs));
            EXPECT_EQ(ReadFile(Target() / c.writtenAs), "payload");
            continue;
        }
        try {
            ExtractArchive(archive, Target());
            // FAIL would leave the test here and skip the remaining cases; ADD_FAILURE lets the
            // loop go on.
            ADD_FAILURE() << "no failure";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The area around the target is compared too, which catches a file written one level up.
        // The absolute paths lie outside the profile and need checks of their own.
        EXPECT_THAT(Tree(profile->Root() / "area"), ElementsAre("target/"));
        EXPECT_FALSE(fs::exists("/abs.txt"));
        EXPECT_FALSE(fs::exists("/tmp/zelvo-escape"));
    }
}

TEST_F(ExtractTest, TargetThatIsAFileFailsWithTheDestination) {
    WriteFile(Target(), "not a folder");
    try {
        ExtractArchive(Archive({{"a.txt", "a"}}), Target());
        FAIL() << "no failure";
    } catch (const ArchiveError& e) {
        // The message gives the destination with a closing slash, although the path passed in has
        // none.
        EXPECT_EQ(std::string(e.what()), "Directory does not exist to extract to: " + Target().string() + "/");
    }
}

TEST_F(ExtractTest, LinksAreNeverCreated) {
    ExtractArchive(Archive({{"passwd", "/etc/passwd", Kind::Symlink},
                          {"up", "..", Kind::Symlink},
                          {"real.txt", "real"}}), Target());
    // Link entries are skipped without an error and the ordinary file beside them is still
    // unpacked. A link that had been made would be listed here by its name.
    EXPECT_THAT(Tree(Target()), ElementsAre("real.txt"));
}

TEST_F(ExtractTest, ExecutableEntriesStayExecutable) {
    ExtractArchive(Archive({{"bin/client", "#!/bin/sh\n", Kind::File, 0755}, {"data.txt", "d", Kind::File, 0644}}), Target());
    auto ownerExec = [](const fs::path& p) {
        // Only the owner's bit is looked at, since the umask may take away those of group and
        // others.
        return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    };
    EXPECT_TRUE(ownerExec(Target() / "bin/client"));
    EXPECT_FALSE(ownerExec(Target() / "data.txt"));
}

TEST_F(ExtractTest, UnreadableArchivesFailNamingTheFileAndWriteNothing) {
    const fs::path notArchive = profile->Root() / "client.7z";
    WriteFile(notArchive, "this is not a 7z archive at all");

    // A stored entry whose bytes were changed after packing: only its checksum tells.
    const fs::path damaged = Archive({{"good.txt", "good"}, {"bad.txt", "original content of the entry"}}, "store");
    // Storing without compression leaves the text readable in the archive, so it can be found. The
    // replacement has the same eight bytes in length, which keeps the sizes and offsets in the
    // archive valid.
    std::string bytes = ReadFile(damaged);
    bytes.replace(bytes.find("original"), 8, "ORIGINAL");
    WriteFile(damaged, bytes);

    for (const fs::path& file : {notArchive, damaged}) {
        SCOPED_TRACE(file.string());
        fs::remove_all(Target());
        try {
            ExtractArchive(file, Target());
            ADD_FAILURE() << "no failure";
        } catch (const ArchiveError& e) {
            EXPECT_THAT(e.what(), HasSubstr(file.string()));
        }
        // The damaged archive's first entry is intact and may already have been unpacked, so
        // good.txt is not ruled out. The bad entry must not appear, nor a half-written file with
        // ".part" in its name.
        EXPECT_THAT(Tree(Target()), ::testing::Not(::testing::Contains("bad.txt")));
        EXPECT_THAT(Tree(Target()), ::testing::Each(::testing::Not(HasSubstr(".part"))));
    }
}

TEST_F(ExtractTest, NonAsciiNamesUnpackUnderTheCLocale) {
    // As a program started with LANG=C runs: the process locale is "C".
    const char* oldAll = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldAll ? oldAll : "";
    setenv("LC_ALL", "C", 1);
    // An empty name takes the locale from the environment, where LC_ALL outranks the other
    // variables.
    std::setlocale(LC_ALL, "");
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");

    ExtractArchive(Archive({{"Папка/файл.txt", "привет"}, {"日本/名前.txt", "名"}}), Target());

    // The environment and locale belong to the whole process, so they are put back before the
    // results are checked.
    if (oldAll) setenv("LC_ALL", saved.c_str(), 1);
    else unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
    // The order is that of the UTF-8 bytes: Cyrillic letters begin with 0xD0 or 0xD1 and these
    // Japanese ones with higher values.
    EXPECT_THAT(Tree(Target()), ElementsAre("Папка/", "Папка/файл.txt", "日本/", "日本/名前.txt"));
    EXPECT_EQ(ReadFile(Target() / "Папка/файл.txt"), "привет");
}

TEST_F(ExtractTest, SeveralArchivesUnpackIntoOneFolderAtOnce) {
    std::vector<fs::path> archives;
    for (int i = 0; i < 8; ++i)
        archives.push_back(Archive({{"shared/deep/folder/file" + std::to_string(i) + ".txt", std::to_string(i)},
                                    {"own" + std::to_string(i) + "/x.txt", "x"}}));
    std::vector<std::function<void()>> jobs;
    // The archive path is copied into the job because the loop variable is gone by the time the
    // job runs.
    for (const auto& a : archives) jobs.push_back([&, a] { ExtractArchive(a, Target()); });
    // All eight jobs need shared/deep/folder, so they may try to create the same folders at the
    // same moment, and none may fail because another was first.
    ctx->Runner().RunAllOrThrowFirst(jobs);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ReadFile(Target() / "shared/deep/folder" / ("file" + std::to_string(i) + ".txt")), std::to_string(i));
    // Three shared folders, eight files in them, and eight own folders with one file each make 27.
    // A leftover temporary file would raise the count.
    EXPECT_EQ(Tree(Target()).size(), 3u + 8u + 8u * 2u);
}

}  // namespace
}  // namespace zelvo::archive
