// UTF-8 decoding feeds every Windows call and every encoded PowerShell command: a sequence
// that is not the shortest form of one code point must never decode to that code point.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace zelvo::text {
namespace {

TEST(Utf8ToUtf16, DecodesValidTextAndReplacesWhatIsNotUtf8) {
    struct Case { const char* name; std::string in; std::u16string out; } cases[] = {
        {"ascii", "a\"b", u"a\"b"},
        {"two, three and four bytes", "\xD0\xAE\xE2\x80\x9C\xF0\x9F\x98\x80", u"\u042E\u201C\U0001F600"},
        {"overlong quote", "\xC0\xA2", u"\uFFFD"},
        {"overlong slash in three bytes", "a\xE0\x80\xAF" "b", u"a\uFFFDb"},
        {"overlong in four bytes", "\xF0\x80\x80\xA2", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"stray continuation byte", "\x80x", u"\uFFFDx"},
        {"cut short at the end", "x\xE2\x80", u"x\uFFFD"},
        {"bad continuation", "\xE2(x", u"\uFFFD(x"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.name;
}

TEST(Utf8ToUtf16, RoundTripsThroughUtf16) {
    const std::string text = "C:\\Users\\Юля \xF0\x9F\x98\x80 \"q\" $x";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
}

}  // namespace
}  // namespace zelvo::text
