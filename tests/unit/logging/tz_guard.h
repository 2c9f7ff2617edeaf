#pragma once
// Pins the process's local time zone for one test and restores it afterwards.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zelvo::testing {

class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~TimeZoneGuard() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    std::optional<std::string> saved_;
};

// 2025-05-09 10:51:41.123 UTC plus `extra`.
inline std::chrono::system_clock::time_point FixedInstant(std::chrono::milliseconds extra = {}) {
    using namespace std::chrono;
    return sys_days{year{2025} / May / 9} + hours{10} + minutes{51} + seconds{41} + milliseconds{123} + extra;
}

}  // namespace zelvo::testing
