// Entry names of a release's archives: names Windows cannot hold and letter-case collisions,
// within a package and across the packages of one release, refused naming entry and package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "fixtures/temp_profile.h"
#include "archive/detail/entry_names.h"
#include "archive/unpack.h"
#include "fixtures/seven_zip_writer.h"

namespace zelvo::archive {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<SevenZipEntry> Entries(const std::vector<std::string>& names) {
    std::vector<SevenZipEntry> entries;
    for (const auto& name : names) entries.push_back(SevenZipEntry{.name = name});
    return entries;
}

// The packages in order; "" when all pass, else the first refusal's text.
std::string Check(const std::vector<std::pair<std::string, std::vector<std::string>>>& packages) {
    ReleaseEntryNames release;
    try {
        for (const auto& [package, names] : packages) CheckEntryNames(package, Entries(names), release);
    } catch (const ArchiveError& e) {
        return e.what();
    }
    return "";
}

TEST(EntryNames, RefusesNamesWindowsCannotHoldNamingEntryAndPackage) {
    const struct {
        std::vector<std::string> names;
        std::string error;
    } cases[] = {
        {{"CON"}, "Package 'core.7z' has an entry 'CON' that is a reserved device name"},
        {{"docs/aux.txt"}, "Package 'core.7z' has an entry 'docs/aux.txt' that has a part 'aux.txt' that is a reserved device name"},
        {{"ok.txt", "a:b"}, "Package 'core.7z' has an entry 'a:b' that holds ':'"},
        {{"C:x"}, "Package 'core.7z' has an entry 'C:x' that holds ':'"},
        {{"C:\\x"}, "Package 'core.7z' has an entry 'C:\\x' that has a part 'C:' that holds ':'"},
        {{"trail."}, "Package 'core.7z' has an entry 'trail.' that ends with a dot or a space"},
        {{"trail "}, "Package 'core.7z' has an entry 'trail ' that ends with a dot or a space"},
        {{"bin./app"}, "Package 'core.7z' has an entry 'bin./app' that has a part 'bin.' that ends with a dot or a space"},
        {{std::string("a\nb")}, "Package 'core.7z' has an entry 'a\\u000ab' that holds a control character"},
        {{std::string(256, 'x')}, "is longer than 255 characters"},
        {{"a|b"}, "holds a character Windows does not allow in names"},
    };
    for (const auto& c : cases) EXPECT_THAT(Check({{"core.7z", c.names}}), HasSubstr(c.error)) << c.names.back();

    // What Windows takes as it is passes: dots inside, "." and ".." resolved, both slashes.
    EXPECT_EQ(Check({{"core.7z", {"bin/app.exe", "bin\\lib.dll", "./a/../readme.txt", ".hidden", "con-tent.txt",
                                  "COM0", "lpt10"}}}),
              "");
}

TEST(EntryNames, RefusesEntriesThatDifferOnlyInLetterCaseAcrossTheRelease) {
    const struct {
        std::vector<std::pair<std::string, std::vector<std::string>>> packages;
        std::string error;
    } cases[] = {
        {{{"core.7z", {"Readme.txt", "README.TXT"}}},
         "Package 'core.7z' has an entry 'README.TXT' that differs only in letter case from 'Readme.txt' of package "
         "'core.7z'"},
        {{{"core.7z", {"Readme.txt"}}, {"docs.7z", {"a.txt", "readme.TXT"}}},
         "Package 'docs.7z' has an entry 'readme.TXT' that differs only in letter case from 'Readme.txt' of package "
         "'core.7z'"},
        // Folders merge on Windows: "Docs" and "docs" are one folder.
        {{{"core.7z", {"Docs/a.txt"}}, {"docs.7z", {"docs/b.txt"}}},
         "Package 'docs.7z' has an entry 'docs/b.txt' that differs only in letter case from 'Docs/a.txt' of package "
         "'core.7z' ('Docs' and 'docs' are one name on Windows)"},
        {{{"core.7z", {"bin\\App.exe", "bin/./app.exe"}}}, "'bin/App.exe' and 'bin/app.exe' are one name on Windows"},
        // The same path in two packages is no conflict: the later package writes it.
        {{{"core.7z", {"bin/app.exe", "bin/"}}, {"patch.7z", {"bin/app.exe", "bin\\app.exe"}}}, ""},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) EXPECT_EQ(Check(c.packages), "");
        else EXPECT_THAT(Check(c.packages), HasSubstr(c.error));
    }
}

// Through the unpacker: the names are checked before anything is written.
TEST(EntryNames, APackageWithSuchEntriesWritesNothing) {
    testing::TempProfile profile;
    const fs::path archive = profile.Root() / "core.7z";
    testing::WriteSevenZip(archive, {{"a.txt", "a"}, {"Readme.txt", "one"}, {"README.TXT", "two"}});
    const fs::path target = profile.Root() / "target";
    try {
        ExtractArchive(archive, target);
        FAIL() << "no failure";
    } catch (const ArchiveError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Package 'core.7z' has an entry 'README.TXT' that differs only in letter case"));
    }
    EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
}

}  // namespace
}  // namespace zelvo::archive
