#include <gtest/gtest.h>

#include <cmath>

#include "ui/string_ex.h"

namespace zelvo {
namespace {

struct Case {
    double bytes;
    const char* text;
};

TEST(StringExTest, FormatsBytesInTheLargestUnitWithAtMostTwoDecimals) {
    const double kEiB = std::ldexp(1.0, 60);
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1023.999, "1024 B"},      // stays in B and rounds up
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1152, "1.13 KB"},          // exactly 1.125: half rounds away from zero
        {1500000, "1.43 MB"},
        {52428800, "50 MB"},
        {1024.0 * 1024 * 1024 * 3.25, "3.25 GB"},
        {-1, "-1 B"},               // negative values never change unit
        {-5000, "-5000 B"},
        {kEiB, "1 EB"},
        {kEiB * 2048, "2048 EB"},   // nothing above EB
    };
    for (const auto& c : cases) EXPECT_EQ(StringEx::FormatBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace zelvo
