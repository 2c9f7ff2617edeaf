// Names a release may carry must be names Windows can create.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/windows_names.h"

namespace zelvo {
namespace {

// The result is empty for a usable name and otherwise the reason as text. Device names match in
// either case and with an extension, so "con.txt" and "Nul.tar.gz" are refused, while "console",
// "com0" and "lpt10" merely resemble one and pass.
TEST(WindowsNameProblem, AcceptsWindowsNamesAndNamesTheReasonOtherwise) {
    // Sits exactly on the limit and must pass; the row with one more "a" must fail.
    const std::string longest(kMaxWindowsNameBytes, 'a');
    // The name is a std::string because one row holds a NUL: as a C string "a\0b" would end after
    // "a" and be accepted.
    struct Case { std::string name; const char* problem; } cases[] = {
        {"core.7z", nullptr},
        {"1.2.0-beta+5", nullptr},
        {".hidden", nullptr},
        {"\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.txt", nullptr},  // non-ASCII
        {"console", nullptr},                                                // only starts like CON
        {"com0", nullptr},
        {"lpt10", nullptr},
        {longest, nullptr},
        {"", "is empty"},
        {longest + "a", "is longer than 255 characters"},
        {"CON", "is a reserved device name"},
        {"con.txt", "is a reserved device name"},
        {"Nul.tar.gz", "is a reserved device name"},
        {"aux", "is a reserved device name"},
        {"COM1", "is a reserved device name"},
        {"lpt9.log", "is a reserved device name"},
        {"name.", "ends with a dot or a space"},
        {"name ", "ends with a dot or a space"},
        {"..", "ends with a dot or a space"},
        {"a\tb", "holds a control character"},
        {std::string("a\0b", 3), "holds a control character"},
        {"a:b", "holds ':'"},
        {"a<b", "holds a character Windows does not allow in names"},
        {"a\"b", "holds a character Windows does not allow in names"},
        {"a\\b", "holds a character Windows does not allow in names"},
        {"a/b", "holds a character Windows does not allow in names"},
        {"what?", "holds a character Windows does not allow in names"},
        {"*", "holds a character Windows does not allow in names"},
    };
    for (const auto& c : cases) {
        const auto problem = WindowsNameProblem(c.name);
        // A null problem marks an accepted name. It needs its own branch, since a std::string must
        // not be built from a null pointer.
        if (c.problem)
            EXPECT_EQ(problem, std::optional<std::string>(c.problem)) << c.name;
        else
            EXPECT_EQ(problem, std::nullopt) << c.name;
    }
}

TEST(FirstCaseCollision, FindsThePathsEqualIgnoringCase) {
    using Pair = std::pair<std::string, std::string>;
    // Whole paths are compared, so "bin" and "Bin" as parent folders do not collide while the
    // files below them differ.
    EXPECT_EQ(FirstCaseCollision({"bin/a.dll", "bin/b.dll", "Bin/c.dll"}), std::nullopt);
    // Two pairs collide here. The one completed first in list order wins, "BIN/A.DLL" coming
    // before "README", and the earlier spelling is the first of the pair.
    EXPECT_EQ(FirstCaseCollision({"bin/a.dll", "readme", "BIN/A.DLL", "README"}), (Pair{"bin/a.dll", "BIN/A.DLL"}));
    // Only ASCII letters fold: Windows' own folding of other letters differs by version.
    EXPECT_EQ(FirstCaseCollision({"\xD0\xB4", "\xD0\x94"}), std::nullopt);
    EXPECT_EQ(FirstCaseCollision({}), std::nullopt);
}

}  // namespace
}  // namespace zelvo
