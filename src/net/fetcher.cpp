#include "net/fetcher.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "common/errors.h"

namespace zelvo::net {
namespace {

// Thrown by the checkpoint of an abandoned request: ends its transfer, and nobody takes it.
struct Abandoned {};

// Each request on a thread of its own; the client's own concurrency (HttpClient: a connection
// per transfer, DNS and TLS sessions shared) does the rest.
class ThreadedBodies final : public PendingBodies {
public:
    ThreadedBodies(const Fetcher& fetcher, std::vector<BodyRequest> requests) : fetcher_(fetcher) {
        More(std::move(requests));  // a request it cannot start ends failed
    }
    ~ThreadedBodies() override { Stop(); }

    std::string Take(std::size_t index) override {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return slots_.at(index).ended; });
        Slot& slot = slots_[index];
        if (slot.failure) std::rethrow_exception(slot.failure);
        return std::move(slot.body);
    }

    std::size_t More(std::vector<BodyRequest> requests) override {
        std::size_t first = 0;
        {
            std::lock_guard lock(mutex_);
            first = slots_.size();
            slots_.resize(first + requests.size());
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            try {
                threads_.emplace_back([this, index = first + i, request = std::move(requests[i])] { Run(request, index); });
            } catch (...) {
                // No thread for the rest: they end failed rather than never.
                std::lock_guard lock(mutex_);
                for (std::size_t j = first + i; j < first + requests.size(); ++j)
                    slots_[j] = Slot{true, {}, std::current_exception()};
                break;
            }
        }
        return first;
    }

private:
    struct Slot {
        bool ended = false;
        std::string body;
        std::exception_ptr failure;
    };

    void Run(const BodyRequest& request, std::size_t index) {
        Slot result;
        try {
            result.body = ReadWholeBody(fetcher_, request.url, request.maxBytes, [this] {
                if (abandoned_) throw Abandoned{};
            });
        } catch (...) {
            result.failure = std::current_exception();
        }
        result.ended = true;
        {
            std::lock_guard lock(mutex_);
            slots_[index] = std::move(result);
        }
        ended_.notify_all();
    }

    void Stop() {
        abandoned_ = true;
        for (auto& t : threads_) t.join();
    }

    const Fetcher& fetcher_;
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<Slot> slots_;  // under the mutex: grown by More while threads fill it
    std::vector<std::thread> threads_;  // last: started once the slots exist
};

}  // namespace

std::unique_ptr<PendingBodies> Fetcher::GetStrings(std::vector<BodyRequest> requests) const {
    return std::make_unique<ThreadedBodies>(*this, std::move(requests));
}

std::string TooLargeReason(std::size_t maxBytes) {
    return "the answer is larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

std::string ReadWholeBody(const Fetcher& fetcher, const std::string& url, std::size_t maxBytes,
                          const std::function<void()>& checkpoint) {
    // Thrown from the callbacks, which aborts the transfer; GetStream rethrows it unchanged.
    const auto tooLarge = [&] {
        return HttpError("GET " + url + " failed: " + TooLargeReason(maxBytes));
    };
    std::string body;
    fetcher.GetStream(
        url,
        [&](const ResponseHead& head) {
            if (head.contentLength && *head.contentLength > maxBytes) throw tooLarge();
        },
        [&](const char* data, std::size_t size) {
            if (size > maxBytes - body.size()) throw tooLarge();
            body.append(data, size);
        },
        checkpoint);
    return body;
}

}  // namespace zelvo::net
