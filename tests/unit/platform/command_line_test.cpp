#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace zelvo::platform {
namespace {

struct QuoteCase {
    std::string argument;
    std::string quoted;

    // Test names must stay on one line: control characters are shown as '?'.
    friend void PrintTo(const QuoteCase& c, std::ostream* os) {
        std::string shown = c.argument;
        for (auto& ch : shown) {
            if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
        }
        *os << "[" << shown << "]";
    }
};

class QuoteWindowsArgumentTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgumentTest, QuotesSoThatSplittingGivesTheArgumentBack) {
    EXPECT_EQ(QuoteWindowsArgument(GetParam().argument), GetParam().quoted);
}

// Expected forms follow the splitting rules of CommandLineToArgvW and the C runtime: inside
// quotes, 2n backslashes + quote -> n backslashes and the quote ends; 2n+1 backslashes + quote
// -> n backslashes and a literal quote; backslashes elsewhere are literal.
INSTANTIATE_TEST_SUITE_P(Cases, QuoteWindowsArgumentTest,
                         ::testing::Values(QuoteCase{"plain", "plain"},
                                           QuoteCase{R"(C:\Program Files\Zelvo)", R"("C:\Program Files\Zelvo")"},
                                           QuoteCase{R"(C:\dir\)", R"(C:\dir\)"},
                                           QuoteCase{R"(C:\my dir\)", R"("C:\my dir\\")"},
                                           QuoteCase{"", R"("")"},
                                           QuoteCase{R"(say "hi")", R"("say \"hi\"")"},
                                           QuoteCase{R"(a\"b)", R"("a\\\"b")"},
                                           QuoteCase{R"(a\\"b)", R"("a\\\\\"b")"},
                                           QuoteCase{"tab\there", "\"tab\there\""},
                                           QuoteCase{"line\nbreak", "\"line\nbreak\""},
                                           QuoteCase{"--url=https://x/?a=1&b=2", "--url=https://x/?a=1&b=2"},
                                           QuoteCase{"Привет мир", "\"Привет мир\""}));

TEST(WindowsCommandLineTest, JoinsQuotedArgumentsAndQuotesTheProgram) {
    EXPECT_EQ(JoinWindowsArguments({}), "");
    EXPECT_EQ(JoinWindowsArguments({"--flag", "two words", ""}), R"(--flag "two words" "")");
    EXPECT_EQ(BuildWindowsCommandLine(R"(C:\Zelvo Chat\client.exe)", {"a b", "c"}),
              R"("C:\Zelvo Chat\client.exe" "a b" c)");
    EXPECT_EQ(BuildWindowsCommandLine(R"(C:\bin\tool.exe)", {}), R"("C:\bin\tool.exe")");
}

}  // namespace
}  // namespace zelvo::platform
