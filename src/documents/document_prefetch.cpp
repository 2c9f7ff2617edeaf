/*
 * Matches requests issued early with the reads that come later. Ask stores each new address in
 * `early_` with its index in one shared batch; Peek and GetString collect the result through
 * Ended, which keeps either the body or the exception. What GetString hands out is also stored in
 * `served_` for Served.
 */
#include "documents/document_prefetch.h"

namespace zelvo {

DocumentPrefetch::DocumentPrefetch(const net::Fetcher& network) : network_(network) {}

DocumentPrefetch::~DocumentPrefetch() = default;

void DocumentPrefetch::Ask(std::vector<EarlyRequest> requests) {
    std::vector<net::BodyRequest> fresh;
    std::vector<EarlyRequest> kept;
    for (auto& r : requests) {
        if (early_.contains(r.url)) continue;
        bool twice = false;
        // `early_` is filled only after Issue, so an address repeated within this call has to be
        // looked for in `kept`.
        for (const auto& k : kept) twice = twice || k.url == r.url;
        if (twice) continue;
        fresh.push_back(net::BodyRequest{r.url, r.maxBytes});
        kept.push_back(std::move(r));
    }
    if (fresh.empty()) return;
    const std::size_t first = Issue(std::move(fresh));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        Early& early = early_[kept[i].url];
        early.maxBytes = kept[i].maxBytes;
        early.guessed = kept[i].guessed;
        // `fresh` and `kept` grow in step, so positions match: if the batch already held 3
        // requests and More returned 3, the second new one gets index 4.
        early.index = first + i;
    }
    ++roundTrips_;
    requests_ += static_cast<int>(kept.size());
}

std::size_t DocumentPrefetch::Issue(std::vector<net::BodyRequest> requests) {
    if (batch_) return batch_->More(std::move(requests));
    batch_ = network_.GetStrings(std::move(requests));
    return 0;
}

bool DocumentPrefetch::Asked(const std::string& url) const { return early_.contains(url); }

DocumentPrefetch::Early& DocumentPrefetch::Ended(Early& early) const {
    // Each early index is taken from the batch once; later calls reuse the stored body or failure.
    if (early.ended) return early;
    try {
        early.body = batch_->Take(early.index);
    } catch (...) {
        early.failure = std::current_exception();
    }
    early.ended = true;
    return early;
}

std::optional<std::string> DocumentPrefetch::Peek(const std::string& url) const {
    const auto it = early_.find(url);
    if (it == early_.end()) return std::nullopt;
    const Early& early = Ended(it->second);
    if (early.failure) return std::nullopt;
    return early.body;
}

std::string DocumentPrefetch::GetString(const std::string& url, std::size_t maxBytes) const {
    const auto it = early_.find(url);
    if (it != early_.end() && it->second.maxBytes == maxBytes) {
        const Early& early = Ended(it->second);
        if (!early.failure) return served_[url] = early.body;
        // A failed guess falls through to a new request, while any other failure is thrown again
        // at each call.
        if (!early.guessed) std::rethrow_exception(early.failure);
    }
    ++roundTrips_;
    ++requests_;
    // On the connection the early requests opened, where there is one.
    if (batch_) return served_[url] = batch_->Take(batch_->More({net::BodyRequest{url, maxBytes}}));
    return served_[url] = network_.GetString(url, maxBytes);
}

void DocumentPrefetch::GetStream(const std::string& url, const HeadSink& onHead, const BodySink& onBody,
                                 const std::function<void()>& checkpoint, const net::RequestOptions& options) const {
    network_.GetStream(url, onHead, onBody, checkpoint, options);
}

const std::string* DocumentPrefetch::Served(const std::string& url) const {
    const auto it = served_.find(url);
    // The pointer stays valid as the map grows, but a later GetString for the same address
    // overwrites the string behind it.
    return it == served_.end() ? nullptr : &it->second;
}

}  // namespace zelvo
