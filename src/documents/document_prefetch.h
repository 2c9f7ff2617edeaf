#pragma once
// Responses asked for before the code that checks them reads them. A start asks for what it
// expects to need all at once (prefetch_plan.h); the document fetches then run exactly as
// without it, through this fetcher, and each request they make is answered by the response
// asked for early at the same address with the same limit, or else goes to the network. So a
// response is never read before the documents it depends on were verified, and nothing here
// trusts anything: it only saves round trips.
//
// One thread uses it (the launch decision). Requests still running when it is destroyed are
// abandoned and awaited (a transfer notices within a second).
#include <cstddef>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/fetcher.h"

namespace zelvo {

// A request asked for early.
struct EarlyRequest {
    std::string url;
    std::size_t maxBytes = 0;
    // Asked on a guess (a hint from an earlier start): a failure is no answer, and the check that
    // needs the address asks again. The bootstrap document is the one request that is no guess:
    // its failure ends the start as it always did.
    bool guessed = true;
};

class DocumentPrefetch final : public net::Fetcher {
public:
    // `network` must outlive this.
    explicit DocumentPrefetch(const net::Fetcher& network);
    ~DocumentPrefetch() override;

    // Issues the requests not asked for yet, all together: one more round trip when any is new.
    // They all go out in one batch of the network's, on the connection its first requests opened.
    void Ask(std::vector<EarlyRequest> requests);
    bool Asked(const std::string& url) const;
    // The body of the request asked early for `url`, once it has ended (blocks until then);
    // nothing when it failed or was not asked for. For the plan's next addresses only.
    std::optional<std::string> Peek(const std::string& url) const;

    // From the early response for the same address and limit when there is one, else from the
    // network (one more round trip, in the batch when there is one).
    std::string GetString(const std::string& url,
                          std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const override;
    // Downloads are not asked early: straight to the network.
    void GetStream(const std::string& url, const HeadSink& onHead, const BodySink& onBody,
                   const std::function<void()>& checkpoint = {}, const net::RequestOptions& options = {}) const override;

    // The body last handed out for `url` through GetString; nothing when none was.
    const std::string* Served(const std::string& url) const;

    // Round trips of requests so far: each group asked together counts one, as does each
    // request that had to go to the network on its own.
    int RoundTrips() const { return roundTrips_; }
    int Requests() const { return requests_; }

private:
    struct Early {
        std::size_t maxBytes = 0;
        bool guessed = true;
        std::size_t index = 0;  // in the batch
        bool ended = false;
        std::string body;
        std::exception_ptr failure;
    };
    Early& Ended(Early& early) const;
    std::size_t Issue(std::vector<net::BodyRequest> requests);

    const net::Fetcher& network_;
    mutable std::map<std::string, Early> early_;
    mutable std::map<std::string, std::string> served_;
    mutable int roundTrips_ = 0;
    mutable int requests_ = 0;
    std::unique_ptr<net::PendingBodies> batch_;  // last: abandoned first
};

}  // namespace zelvo
