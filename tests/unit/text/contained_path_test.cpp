// Copy targets, hook paths and archive entries share this rule: nothing resolves outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/contained_path.h"

namespace zelvo {
namespace {

// A ".." cancels the part before it: "bin/../a" leaves just "a", but in "bin/../../a" the second
// ".." has nothing left to cancel, so the path climbs. A colon counts as rooted even past the
// first part, as in "a/b:c".
TEST(ResolveContained, KeepsPathsInsideAndRefusesTheRest) {
    struct Case { const char* in; Containment result; std::vector<std::string> parts; } cases[] = {
        {"a.txt", Containment::Inside, {"a.txt"}},
        {"bin/a.dll", Containment::Inside, {"bin", "a.dll"}},
        {"bin\\sub\\a.dll", Containment::Inside, {"bin", "sub", "a.dll"}},
        {"./bin//a", Containment::Inside, {"bin", "a"}},
        {"bin/../a", Containment::Inside, {"a"}},
        {"\xD0\xAE/x", Containment::Inside, {"\xD0\xAE", "x"}},
        {"../a", Containment::Climbs, {}},
        {"bin/../../a", Containment::Climbs, {}},
        {"..\\a", Containment::Climbs, {}},
        {"/etc/passwd", Containment::Rooted, {}},
        {"\\a", Containment::Rooted, {}},
        {"C:x", Containment::Rooted, {}},
        {"C:\\x", Containment::Rooted, {}},
        {"a/b:c", Containment::Rooted, {}},
        {"", Containment::Empty, {}},
        {".", Containment::Empty, {}},
        {"a/..", Containment::Empty, {}},
    };
    for (const auto& c : cases) {
        const ContainedPath got = ResolveContained(c.in);
        EXPECT_EQ(got.result, c.result) << c.in;
        // Refused and empty inputs must return no parts at all, so a caller never gets the leading
        // half of a path that was turned down.
        EXPECT_EQ(got.parts, c.parts) << c.in;
    }
    // Under joins the resolved parts, not the input text, so the cancelled "bin" does not appear
    // in the result.
    EXPECT_EQ(ResolveContained("bin/../x/y").Under("/root"), std::filesystem::path("/root/x/y"));
}

}  // namespace
}  // namespace zelvo
