// The region check reads the user's formatting locale from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "startup/geo_data.h"

namespace zelvo::startup {
namespace {

// An empty optional means that the variable is not set at all; limited is the expected answer.
struct LocaleCase {
    std::optional<std::string> lcAll, lcNumeric, lang;
    bool limited;
    // GoogleTest finds this friend by argument-dependent lookup and names the case with it in
    // messages; an unset variable prints as a dash.
    friend void PrintTo(const LocaleCase& c, std::ostream* os) {
        *os << "LC_ALL=" << c.lcAll.value_or("-") << " LC_NUMERIC=" << c.lcNumeric.value_or("-")
            << " LANG=" << c.lang.value_or("-");
    }
};

class GeoDataTest : public ::testing::TestWithParam<LocaleCase> {
protected:
    void SetUp() override {
        // All three are saved before the first Set changes anything. An unset variable is stored
        // as nullopt, so that TearDown unsets it again.
        for (auto* name : {"LC_ALL", "LC_NUMERIC", "LANG"})
            if (const char* v = std::getenv(name)) saved_[name] = v;
            else saved_[name] = std::nullopt;
        Set("LC_ALL", GetParam().lcAll);
        Set("LC_NUMERIC", GetParam().lcNumeric);
        Set("LANG", GetParam().lang);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) Set(name.c_str(), value);
    }
    // Unsetting on nullopt matters as much as setting: otherwise a locale from the shell that runs
    // the tests could decide a case that leaves the variable out.
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_P(GeoDataTest, LimitedOnlyForARussianRegion) {
    EXPECT_EQ(GeoData::IsLimitedRegion(), GetParam().limited);
}

// The part after the underscore counts: en_RU is limited, ru_UA is not. With LC_ALL as en_US and
// LC_NUMERIC as ru_RU the first one wins, so the region is not limited.
INSTANTIATE_TEST_SUITE_P(
    Locales, GeoDataTest,
    ::testing::Values(LocaleCase{"ru_RU.UTF-8", std::nullopt, std::nullopt, true},
                      LocaleCase{std::nullopt, std::nullopt, "ru_RU.UTF-8", true},
                      LocaleCase{std::nullopt, "ru_RU.UTF-8", "en_US.UTF-8", true},
                      // The formatting locale decides, not the language.
                      LocaleCase{std::nullopt, "en_RU.UTF-8", std::nullopt, true},
                      LocaleCase{"ru_UA.UTF-8", std::nullopt, std::nullopt, false},
                      LocaleCase{"en_US.UTF-8", "ru_RU.UTF-8", std::nullopt, false},
                      LocaleCase{"de_DE@euro", std::nullopt, std::nullopt, false},
                      LocaleCase{"C", std::nullopt, std::nullopt, false},
                      LocaleCase{std::nullopt, std::nullopt, std::nullopt, false}));

}  // namespace
}  // namespace zelvo::startup
