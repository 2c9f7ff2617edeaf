#pragma once
// The lines a release shows while it packs: per package, at most one line every few seconds
// with the bytes read and written and the rate, and one line when the package is done.
#include <chrono>
#include <string>

#include "host_transaction.h"
#include "package_builder.h"

namespace zelvo::publish {

class PackingReport {
public:
    explicit PackingReport(Say say, std::chrono::milliseconds every = std::chrono::seconds(3))
        : say_(std::move(say)), every_(every) {}
    // Called with each progress of one package; a new package starts with in == 0.
    void operator()(const std::string& package, const PackingProgress& progress);

private:
    using Clock = std::chrono::steady_clock;
    Say say_;
    std::chrono::milliseconds every_;
    Clock::time_point started_{}, lastLine_{};
};

// "12.3 MiB"
std::string MiB(std::uint64_t bytes);

}  // namespace zelvo::publish
