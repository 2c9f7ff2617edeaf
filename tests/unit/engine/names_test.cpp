// Which names may name a package file or a version folder.
#include <gtest/gtest.h>

#include "common/errors.h"
#include "config/zelvo_folders.h"

namespace zelvo {
namespace {

TEST(IsPlainName, AcceptsOnlyOneFolderLevelBelowTheRoot) {
    struct Case {
        const char* name;
        bool plain;
    };
    const Case cases[] = {
        {"1.2.0", true},  {"1.2.0-RC", true}, {"v 2 beta", true}, {".hidden", true}, {"...", true},
        {"", false},      {".", false},       {"..", false},      {"a/b", false},     {"a\\b", false},
        {"/abs", false},  {"1.0/", false},    {"C:", false},      {"C:x", false},     {"../1.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.name), c.plain) << '"' << c.name << '"';
}

}  // namespace
}  // namespace zelvo
