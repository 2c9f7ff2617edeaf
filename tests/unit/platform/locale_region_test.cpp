/*
 * Checks how a region code is derived from the POSIX locale settings, first as a pure function and
 * then through the process environment. The parameter table hands set, empty and unset values
 * straight to RegionFromLocaleSettings, so those cases do not touch the environment. The fixture
 * at the end clears the real variables, lets its test set new ones for UserRegionCode to read, and
 * puts the earlier ones back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/locale_region.h"

namespace zelvo::platform {
namespace {

using Setting = std::optional<std::string>;

struct RegionCase {
    Setting lcAll, lcNumeric, lang;
    std::string region;

    friend void PrintTo(const RegionCase& c, std::ostream* os) {
        // An unset value prints without quotes, so a failure message tells it apart from an empty
        // string, which prints as two quotes.
        const auto show = [](const Setting& s) { return s ? "'" + *s + "'" : std::string("unset"); };
        *os << show(c.lcAll) << "," << show(c.lcNumeric) << "," << show(c.lang);
    }
};

class RegionFromLocaleSettingsTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionFromLocaleSettingsTest, TakesTheTerritoryOfTheEffectiveLocale) {
    const auto& c = GetParam();
    EXPECT_EQ(RegionFromLocaleSettings(c.lcAll, c.lcNumeric, c.lang), c.region);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionFromLocaleSettingsTest,
    ::testing::Values(RegionCase{std::nullopt, std::nullopt, "ru_RU.UTF-8", "RU"},
                      RegionCase{std::nullopt, std::nullopt, "ru_RU", "RU"},
                      RegionCase{std::nullopt, "ru_RU.KOI8-R@latin", std::nullopt, "RU"},
                      RegionCase{std::nullopt, std::nullopt, "en_US.UTF-8", "US"},
                      RegionCase{std::nullopt, std::nullopt, "de_DE@euro", "DE"},
                      RegionCase{std::nullopt, std::nullopt, "uk_UA", "UA"},
                      RegionCase{std::nullopt, std::nullopt, "C", ""},
                      RegionCase{std::nullopt, std::nullopt, "POSIX", ""},
                      RegionCase{std::nullopt, std::nullopt, "C.UTF-8", ""},
                      RegionCase{std::nullopt, std::nullopt, "", ""},
                      RegionCase{std::nullopt, std::nullopt, std::nullopt, ""},
                      // LC_ALL over LC_NUMERIC over LANG; an empty value counts as unset.
                      RegionCase{"de_DE.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", "DE"},
                      RegionCase{std::nullopt, "ru_RU.UTF-8", "en_US.UTF-8", "RU"},
                      RegionCase{"", "", "ru_RU.UTF-8", "RU"},
                      RegionCase{"C", "ru_RU.UTF-8", "ru_RU.UTF-8", ""}));

class UserRegionCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
            // The value is copied into a std::string before unsetenv, because the pointer from
            // getenv need not outlive a change of the environment.
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // Clear all three first: a variable that was unset before the test has no entry in saved_,
        // so the loop below would leave the test's value in place for later tests.
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(UserRegionCodeTest, ReadsTheEnvironment) {
    EXPECT_EQ(UserRegionCode(), "");
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_NUMERIC", "ru_RU.UTF-8", 1);
    // LC_NUMERIC outranks LANG, so the answer is RU and not US.
    EXPECT_EQ(UserRegionCode(), "RU");
}

}  // namespace
}  // namespace zelvo::platform
