#include "ui/string_ex.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace zelvo {
namespace {

constexpr std::array<const char*, 7> kUnits = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};

// The value with at most two decimals. Hundredths are counted in long double: a double times
// 100 fits its 64-bit mantissa exactly, so a value that sits exactly on .xx5 rounds away from
// zero and nothing else is nudged across a boundary.
std::string TwoDecimals(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    if (std::fabs(value) >= 1e15) return fmt::format("{:.0f}", value);  // no room for decimals
    const long double hundredths = std::roundl(static_cast<long double>(value) * 100.0L);
    const auto scaled = static_cast<std::int64_t>(hundredths);
    const std::uint64_t magnitude = scaled < 0 ? static_cast<std::uint64_t>(-scaled) : scaled;
    std::string text = (scaled < 0 ? "-" : "") + std::to_string(magnitude / 100);
    if (const auto fraction = magnitude % 100; fraction != 0) {
        text += fraction % 10 == 0 ? fmt::format(".{}", fraction / 10) : fmt::format(".{:02}", fraction);
    }
    return text;
}

}  // namespace

std::string StringEx::FormatBytes(double bytes) {
    std::size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < kUnits.size()) {
        bytes /= 1024;
        ++unit;
    }
    return TwoDecimals(bytes) + " " + kUnits[unit];
}

}  // namespace zelvo
