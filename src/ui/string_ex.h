#pragma once
// Byte counts for people: "1.5 KB", "50 MB". Qt-free so that any front end can use it.
#include <string>

namespace zelvo {

struct StringEx {
    // Units B, KB, MB, GB, TB, PB, EB (factor 1024). At most two decimals, rounded half away
    // from zero, trailing zeros dropped, "." as decimal point. Negative values stay in B,
    // 1024 EB and more stay in EB.
    static std::string FormatBytes(double bytes);
};

}  // namespace zelvo
