#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "platform/system_proxy.h"
#include "platform/tls_trust.h"

namespace zelvo::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// curl_global_init is not thread-safe: run it once, before the first handle of the process.
void InitCurlOnce() {
    static const bool initialised = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl could not be initialised");
        return true;
    }();
    (void)initialised;
}

template <class F>
struct Deleter {
    F f;
    template <class P>
    void operator()(P* p) const { f(p); }
};
using EasyHandle = std::unique_ptr<CURL, Deleter<decltype(&curl_easy_cleanup)>>;

std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::optional<std::uint64_t> ParseLength(std::string_view v) {
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

using OnHead = std::function<void(const ResponseHead&)>;
using OnBody = std::function<void(const char*, std::size_t)>;

// State of one request, shared with libcurl's callbacks.
struct Transfer {
    CURL* easy = nullptr;
    const OnHead* onHead = nullptr;
    const OnBody* onBody = nullptr;

    // The response being read; a redirect or an interim response starts another one.
    bool sawLocation = false;
    std::string encoding;  // Content-Encoding other than identity
    std::optional<std::uint64_t> contentLength;
    std::string etag, lastModified, contentRange;

    bool headDone = false;       // the final response's head was accepted (2xx)
    long failedStatus = 0;       // the final response's non-2xx status
    std::exception_ptr failure;  // thrown by a caller's callback, rethrown as it is
    Clock::time_point lastActivity = Clock::now();

    // End of one response head: decides whether it is the final response and whether it
    // counts as success. Returns false to abort the transfer.
    bool EndOfHead() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return true;                                // interim, another head follows
        if (status >= 300 && status < 400 && sawLocation) return true;  // libcurl follows it or fails
        if (status >= 300) {
            failedStatus = status;
            return false;  // before any body byte reaches the caller
        }
        headDone = true;
        lastActivity = Clock::now();
        if (*onHead) {
            try {
                // The length of a body that is decoded on the way is not known in advance.
                (*onHead)(ResponseHead{status, encoding.empty() ? contentLength : std::nullopt, etag, lastModified,
                                       contentRange, encoding});
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        }
        return true;
    }
};

size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.lastActivity = Clock::now();
    if (t.headDone) return n;  // trailers after a chunked body
    const std::string_view line = TrimLine(std::string_view(data, n));
    if (line.empty()) return t.EndOfHead() ? n : 0;
    if (text::StartsWith(line, "HTTP/")) {
        t.sawLocation = false;
        t.encoding.clear();
        t.contentLength.reset();
        t.etag.clear();
        t.lastModified.clear();
        t.contentRange.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const auto name = line.substr(0, colon);
    const auto value = TrimLine(line.substr(colon + 1));
    if (text::EqualsIgnoreCase(name, "Location")) t.sawLocation = !value.empty();
    else if (text::EqualsIgnoreCase(name, "Content-Length")) t.contentLength = ParseLength(value);
    else if (text::EqualsIgnoreCase(name, "Content-Encoding"))
        t.encoding = text::EqualsIgnoreCase(value, "identity") ? std::string() : std::string(value);
    else if (text::EqualsIgnoreCase(name, "ETag")) t.etag = value;
    else if (text::EqualsIgnoreCase(name, "Last-Modified")) t.lastModified = value;
    else if (text::EqualsIgnoreCase(name, "Content-Range")) t.contentRange = value;
    return n;
}

size_t BodyCallback(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.lastActivity = Clock::now();
    if (!t.headDone || !*t.onBody) return n;  // never a failed or redirected response's body
    try {
        (*t.onBody)(data, n);
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    t.lastActivity = Clock::now();  // time spent by the caller (a slow disk) is no stall
    return n;
}

// The proxy the system settings choose for `url`. Default leaves libcurl to its environment
// variables; Direct turns them off too.
void ApplyProxy(CURL* h, const platform::ProxyChoice& choice) {
    switch (choice.kind) {
        case platform::ProxyChoice::Kind::Default: return;
        case platform::ProxyChoice::Kind::Direct: curl_easy_setopt(h, CURLOPT_PROXY, ""); return;
        case platform::ProxyChoice::Kind::Proxy: break;
    }
    // Credentials in the proxy's URL go out as Basic (libcurl's default); without them a proxy
    // of the user's settings gets the user's own log-on through the system (an empty name and
    // password select it).
    curl_easy_setopt(h, CURLOPT_PROXY, choice.proxy.c_str());
    if (choice.logOnCredentials) {
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
    }
}

// host:port of the proxy a request went through, for messages: never its credentials.
std::string ProxyName(const platform::ProxyChoice& choice) {
    std::string proxy = choice.proxy;
    if (choice.kind == platform::ProxyChoice::Kind::Default) {
        // Our URLs are all HTTPS, so these are the variables libcurl consulted.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            const char* v = std::getenv(name);
            if (v && *v) {
                proxy = v;
                break;
            }
        }
    }
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    const auto parts = platform::SplitUrl(proxy);
    return parts ? parts->host + ":" + std::to_string(parts->port) : std::string("(unknown)");
}

// One request on an easy handle: its options, the state its callbacks share, and its failure.
struct Request {
    explicit Request(std::string u) : url(std::move(u)) {}
    std::string url;
    EasyHandle easy{nullptr, {&curl_easy_cleanup}};
    std::unique_ptr<curl_slist, Deleter<decltype(&curl_slist_free_all)>> headers{nullptr, {&curl_slist_free_all}};
    platform::ProxyChoice proxy;
    Transfer t;
    char errorText[CURL_ERROR_SIZE] = {};
    Clock::time_point start;

    HttpError Fail(const std::string& reason) const { return HttpError(fmt::format("GET {} failed: {}", url, reason)); }
};

// Every option of a request; the callbacks are the caller's (r.t.onHead, r.t.onBody).
void Prepare(Request& r, const HttpSettings& settings, CURLSH* share, const RequestOptions& options) {
    r.easy.reset(curl_easy_init());
    if (!r.easy) throw r.Fail("libcurl handle could not be created");
    r.t.easy = r.easy.get();
    CURL* h = r.easy.get();
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, r.errorText);
    // HTTP/2 where the host offers it in the TLS handshake (ALPN), HTTP/1.1 elsewhere. A
    // transfer waits for a connection of its multi handle that is still being set up rather
    // than open a second one, and shares it once the host has said it multiplexes.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(settings.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, settings.maxRedirects);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no response head
    // Any value turns libcurl's decoding on, whatever was asked for; "" asks for every encoding
    // it has.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING,
                     settings.acceptEncoding == HttpSettings::Encoding::Compressed ? "" : "identity");
    if (settings.totalTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.tls12Only) {
        const long tls12Only = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, tls12Only);
    }
    // The system CAs (a hashed folder looked up lazily, or the system store); the extra CA file
    // (small) is loaded beside them.
    const std::string caFolder = platform::SystemCaFolder();
    if (!caFolder.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, caFolder.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, settings.extraCaFile.empty() ? nullptr : settings.extraCaFile.c_str());
    // A private CA given by file seldom publishes revocation data: Schannel then still refuses a
    // certificate known to be revoked, but not one whose status cannot be fetched. OpenSSL
    // checks no revocation here either way and ignores the option.
    if (!settings.extraCaFile.empty())
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));

    r.proxy = platform::SystemProxyFor(r.url);
    ApplyProxy(h, r.proxy);

    if (settings.receiveBuffer > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(settings.receiveBuffer));

    for (const auto& [name, value] : options.headers) {
        curl_slist* longer = curl_slist_append(r.headers.get(), (name + ": " + value).c_str());
        if (!longer) throw r.Fail("libcurl could not hold the request headers");
        r.headers.release();
        r.headers.reset(longer);
    }
    if (r.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, r.headers.get());

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BodyCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.t);
}

// The head and stall limits of a running request at `now`: the reason when one has passed;
// otherwise none, and `wait` cut to the moment the next one would pass.
std::optional<std::string> PassedLimit(const Request& r, const HttpSettings& settings, Clock::time_point now,
                                       milliseconds& wait) {
    const auto headerLimit = settings.headerTimeout;
    const auto stallLimit = settings.stallTimeout;
    if (headerLimit.count() > 0 && !r.t.headDone) {
        if (now - r.start >= headerLimit) return fmt::format("no response headers within {} ms", headerLimit.count());
        wait = std::min(wait, std::chrono::ceil<milliseconds>(r.start + headerLimit - now));
    }
    if (stallLimit.count() > 0 && r.t.headDone) {
        if (now - r.t.lastActivity >= stallLimit) return fmt::format("no data received for {} ms", stallLimit.count());
        wait = std::min(wait, std::chrono::ceil<milliseconds>(r.t.lastActivity + stallLimit - now));
    }
    return std::nullopt;
}

// How a request ended: returns when it succeeded, else throws its failure (a callback's
// exception unchanged, a passed limit, a non-2xx status, a proxy's unanswered 407, libcurl's
// reason). `result` counts only without a limit error.
void Finish(const Request& r, CURLcode result, const std::string& limitError) {
    if (r.t.failure) std::rethrow_exception(r.t.failure);
    if (!limitError.empty()) throw r.Fail(limitError);
    if (r.t.failedStatus != 0)
        throw HttpError(fmt::format("GET {} failed with status {}", r.url, r.t.failedStatus), r.t.failedStatus);
    long connectStatus = 0;
    curl_easy_getinfo(r.easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    if (result != CURLE_OK && connectStatus == 407)
        throw r.Fail(fmt::format("the proxy {} asks for authentication that could not be given (status 407)",
                                 ProxyName(r.proxy)));
    if (result != CURLE_OK)
        throw r.Fail(r.errorText[0] ? std::string(r.errorText) : std::string(curl_easy_strerror(result)));
    if (!r.t.headDone) throw r.Fail("no response");
}

// How long a batch's driver waits for its sockets at most. Streams of one HTTP/2 connection are
// read together: under Schannel the bytes of a stream can lie decrypted in libcurl's TLS buffer
// while the socket has nothing more to signal, and libcurl (7.88) sets no timer for that stream,
// so a long wait would hold its end for the whole wait (a second, seen under Wine). A few
// wake-ups per round trip cost nothing beside it.
constexpr milliseconds kBatchPollSlice{10};

// The requests of a batch on one multi handle, which one thread drives: to a host that speaks
// HTTP/2 they go out as streams of one connection (each waits for the connection being set
// up rather than open its own); to one that does not, each gets a connection of its own once
// the first has shown that it cannot be shared. Each request ends on its own. The batch keeps
// its multi handle, and with it its connections, until it is destroyed: requests added later
// go out on them without another handshake.
class MultiplexedBodies final : public PendingBodies {
public:
    struct Item {
        explicit Item(const BodyRequest& request) : r(request.url), maxBytes(request.maxBytes) {}
        Request r;
        std::size_t maxBytes;
        OnHead onHead;
        OnBody onBody;
        std::string body;
        bool attached = false;  // the driver's, and the destructor's once it has stopped
        bool ended = false;     // under the mutex; body and failure are final then
        std::exception_ptr failure;
    };

    // Takes the multi handle, which `giveBack` returns once every request has left it. A batch
    // abandoned unread may outlive the client: it keeps what its handles use (`giveBack` holds
    // the share object) and a copy of the settings.
    MultiplexedBodies(CURLM* multi, std::function<void(CURLM*)> giveBack, CURLSH* share, HttpSettings settings)
        : multi_(multi), giveBack_(std::move(giveBack)), share_(share), settings_(std::move(settings)) {}
    ~MultiplexedBodies() override {
        stop_ = true;
        curl_multi_wakeup(multi_);
        if (driver_.joinable()) driver_.join();
        for (auto& item : items_)
            if (item->attached) curl_multi_remove_handle(multi_, item->r.easy.get());
        items_.clear();
        giveBack_(multi_);
    }

    std::string Take(std::size_t index) override {
        std::unique_lock lock(mutex_);
        Item& item = *items_.at(index);
        ended_.wait(lock, [&] { return item.ended; });
        if (item.failure) std::rethrow_exception(item.failure);
        return std::move(item.body);
    }

    std::size_t More(std::vector<BodyRequest> requests) override {
        std::vector<std::unique_ptr<Item>> fresh;
        for (const BodyRequest& request : requests) fresh.push_back(Prepared(request));
        std::size_t first = 0;
        bool idle = false;
        {
            std::lock_guard lock(mutex_);
            first = items_.size();
            for (auto& item : fresh) items_.push_back(std::move(item));
            idle = !driving_;
            driving_ = true;
        }
        if (!idle) {
            curl_multi_wakeup(multi_);  // the running driver takes them up
            return first;
        }
        // The driver stops when nothing is left to do; a new one takes the multi handle over.
        // Until it runs the handle is this thread's: the first step (resolving, connecting) is
        // taken here rather than after the thread's start.
        if (driver_.joinable()) driver_.join();
        std::vector<Item*> added;
        TakeUp(added, true);
        Step(added);
        try {
            driver_ = std::thread([this] { Drive(); });
        } catch (...) {
            const std::string reason = "no thread could run the transfer";
            for (Item* item : running_) End(*item, CURLE_OK, reason);
            running_.clear();
            std::lock_guard lock(mutex_);
            driving_ = false;
        }
        return first;
    }

private:
    // A request with GetString's limit: refused by the announced length, or once the bytes pass it.
    std::unique_ptr<Item> Prepared(const BodyRequest& request) const {
        auto item = std::make_unique<Item>(request);
        Prepare(item->r, settings_, share_, {});
        Item& i = *item;
        i.onHead = [&i](const ResponseHead& head) {
            if (head.contentLength && *head.contentLength > i.maxBytes) throw i.r.Fail(TooLargeReason(i.maxBytes));
        };
        i.onBody = [&i](const char* data, std::size_t size) {
            if (size > i.maxBytes - i.body.size()) throw i.r.Fail(TooLargeReason(i.maxBytes));
            i.body.append(data, size);
        };
        i.r.t.onHead = &i.onHead;
        i.r.t.onBody = &i.onBody;
        curl_easy_setopt(i.r.easy.get(), CURLOPT_PRIVATE, item.get());
        return item;
    }

    // Takes up the requests added since the last look. False when the driver is to stop: none
    // added and none running (decided under the lock More looks at).
    bool TakeUp(std::vector<Item*>& added, bool running) {
        std::lock_guard lock(mutex_);
        for (; started_ < items_.size(); ++started_) added.push_back(items_[started_].get());
        if (added.empty() && !running) driving_ = false;
        return driving_;
    }

    // Starts `added` and lets every running request make what progress it can without waiting.
    // True when one ended: the others may hold bytes read with its own, so the caller steps
    // again before it waits.
    bool Step(const std::vector<Item*>& added) {
        for (Item* item : added) {
            item->r.start = Clock::now();
            item->r.t.lastActivity = item->r.start;
            if (curl_multi_add_handle(multi_, item->r.easy.get()) != CURLM_OK) {
                End(*item, CURLE_OK, "libcurl could not start the transfer");
                continue;
            }
            item->attached = true;
            running_.push_back(item);
        }
        if (running_.empty()) return false;
        bool ended = false;
        int active = 0;
        if (curl_multi_perform(multi_, &active) != CURLM_OK) {
            for (Item* item : running_) End(*item, CURLE_OK, "libcurl transfer loop failed");
            running_.clear();
            return true;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* item = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &item);
            End(*static_cast<Item*>(item), msg->data.result, {});
            ended = true;
        }
        std::erase_if(running_, [](const Item* item) { return !item->attached; });
        return ended;
    }

    void Drive() {
        while (!stop_) {
            std::vector<Item*> added;
            if (!TakeUp(added, !running_.empty())) return;
            if (Step(added) || running_.empty()) continue;
            const auto now = Clock::now();
            auto wait = kBatchPollSlice;
            for (Item* item : running_)
                if (auto reason = PassedLimit(item->r, settings_, now, wait)) End(*item, CURLE_OK, *reason);
            std::erase_if(running_, [](const Item* item) { return !item->attached; });
            if (running_.empty()) continue;
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
        }
    }

    void End(Item& item, CURLcode result, const std::string& limitError) {
        if (item.attached) curl_multi_remove_handle(multi_, item.r.easy.get());
        item.attached = false;
        std::exception_ptr failure;
        try {
            Finish(item.r, result, limitError);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            item.failure = failure;
            item.ended = true;
        }
        ended_.notify_all();
    }

    CURLM* multi_;
    std::function<void(CURLM*)> giveBack_;
    CURLSH* share_;
    const HttpSettings settings_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<std::unique_ptr<Item>> items_;  // grown by More under the mutex
    std::size_t started_ = 0;                   // items_ the driver has taken up, under the mutex
    std::vector<Item*> running_;                // attached; the thread's that drives the handle
    bool driving_ = false;                      // a driver runs or is about to, under the mutex
    std::atomic<bool> stop_{false};
    std::thread driver_;
};

}  // namespace

// What the transfers of one client share. DNS results and TLS sessions live in a share
// object. Connections (and libcurl's parsed CA store) live in multi handles, which are not
// safe for concurrent use, so each transfer borrows an idle multi handle from a pool and gives
// it back afterwards: keep-alive connections are reused, never by two threads at once. (A
// share object's connection cache is not supported across concurrent threads.)
struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex poolMutex;
    std::vector<CURLM*> idle;

    Shared() {
        share = curl_share_init();
        if (!share) throw HttpError("libcurl share object could not be created");
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() {
        for (CURLM* m : idle) curl_multi_cleanup(m);
        curl_share_cleanup(share);
    }

    CURLM* Borrow() {
        {
            std::lock_guard lock(poolMutex);
            if (!idle.empty()) {
                CURLM* m = idle.back();
                idle.pop_back();
                return m;
            }
        }
        return curl_multi_init();
    }
    void GiveBack(CURLM* m) {
        std::lock_guard lock(poolMutex);
        idle.push_back(m);
    }

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); }
};

HttpClient::HttpClient(HttpSettings settings) : settings_(settings) {
    // The system's proxy lookup runs beside libcurl's set-up and the rest of the start.
    StartProxyLookup();
    InitCurlOnce();
    shared_ = std::make_shared<Shared>();
}

HttpClient::~HttpClient() = default;

std::string HttpClient::GetString(const std::string& url, std::size_t maxBytes) const {
    return ReadWholeBody(*this, url, maxBytes);
}

void HttpClient::GetStream(const std::string& url, const std::function<void(const ResponseHead&)>& onHead,
                           const std::function<void(const char* data, std::size_t size)>& onBody,
                           const std::function<void()>& checkpoint, const RequestOptions& options) const {
    // Torn down in reverse: the easy handle leaves the multi handle, is cleaned up, and only
    // then is the multi handle free for another transfer.
    const auto giveBack = [this](CURLM* m) { shared_->GiveBack(m); };
    std::unique_ptr<CURLM, decltype(giveBack)> multi(shared_->Borrow(), giveBack);
    Request r(url);
    if (!multi) throw r.Fail("libcurl handle could not be created");
    Prepare(r, settings_, shared_->share, options);
    r.t.onHead = &onHead;
    r.t.onBody = &onBody;
    CURL* h = r.easy.get();

    // Driven through a multi handle so that the head and stall limits are checked on time,
    // not only when libcurl's progress callback happens to run.
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) throw r.Fail("libcurl could not start the transfer");
    const auto detach = [&multi](CURL* e) { curl_multi_remove_handle(multi.get(), e); };
    const std::unique_ptr<CURL, decltype(detach)> attached(h, detach);
    r.start = Clock::now();
    r.t.lastActivity = r.start;
    std::string limitError;
    int running = 1;
    while (running) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            limitError = "libcurl transfer loop failed";
            break;
        }
        if (!running) break;
        if (checkpoint) {
            try {
                checkpoint();
            } catch (...) {
                r.t.failure = std::current_exception();
                break;
            }
        }
        auto wait = milliseconds(1000);
        if (auto reason = PassedLimit(r, settings_, Clock::now(), wait)) {
            limitError = *reason;
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<long>(wait.count(), 1)), nullptr);
    }

    CURLcode result = CURLE_OK;
    if (limitError.empty()) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    Finish(r, result, limitError);
}

std::unique_ptr<PendingBodies> HttpClient::GetStrings(std::vector<BodyRequest> requests) const {
    CURLM* multi = shared_->Borrow();
    if (!multi) throw HttpError("libcurl handle could not be created");
    auto batch = std::make_unique<MultiplexedBodies>(
        multi, [shared = shared_](CURLM* m) { shared->GiveBack(m); }, shared_->share, settings_);
    batch->More(std::move(requests));
    return batch;
}

std::string BootstrapHost() {
    const char* v = std::getenv("ZELVO_BOOTSTRAP_HOST");
    if (v && *v) return v;
    return ZELVO_DEFAULT_BOOTSTRAP_HOST;
}

void StartProxyLookup() { platform::StartSystemProxyLookup("https://" + BootstrapHost() + "/manifest.json"); }

}  // namespace zelvo::net
