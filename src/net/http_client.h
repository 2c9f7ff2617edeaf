#pragma once
// HTTPS GET on libcurl. Every request: HTTP/2 where the host speaks it (else HTTP/1.1; one
// setting keeps HTTP/1.1), HTTPS only (redirects too), TLS verified
// (system CAs plus an extra CA file when one is set; with Schannel, which then checks chains
// against the file alone, the file takes the system store's place), TLS 1.3 off when the
// settings say so, no cookies kept, no headers but the caller's. The proxy is the one the
// system's settings name for the URL (platform/system_proxy.h); a 407 that cannot be answered
// fails with a text naming the proxy.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/fetcher.h"

namespace zelvo::net {

struct HttpSettings {
    // Whole call (documents: 100 s). Zero: no limit.
    std::chrono::milliseconds totalTimeout{0};
    // Until the response headers have arrived (downloads: 60 s). Zero: no limit.
    std::chrono::milliseconds headerTimeout{0};
    // Once the head has arrived, no body byte for this long fails the transfer. Zero: no limit.
    std::chrono::milliseconds stallTimeout{0};
    long maxRedirects = 10;           // never from HTTPS to HTTP
    // What Accept-Encoding asks for: the body as it is ("identity"), or compressed in any
    // encoding libcurl decodes (gzip, deflate, and br and zstd where it is built with them).
    // Either way an answer that comes encoded all the same (a CDN that compresses every type)
    // is decoded on the way; an encoding libcurl cannot decode fails naming it.
    enum class Encoding { Identity, Compressed };
    Encoding acceptEncoding = Encoding::Identity;
    // TLS 1.2 at most (the limited regions). Set for every client of a run alike.
    bool tls12Only = false;
    // Offer HTTP/2 in the TLS handshake (ALPN); off: HTTP/1.1 alone.
    bool http2 = true;
    // A PEM bundle trusted beside the system CAs (ZELVO_CA_FILE); verification is never off.
    std::string extraCaFile;
    // libcurl's receive buffer in bytes (0: its default of 16 KiB). Larger buffers mean fewer
    // body callbacks and TLS reads per megabyte, which Schannel needs for full speed.
    std::size_t receiveBuffer = 0;
};

inline HttpSettings DocumentSettings() {
    HttpSettings s;
    s.totalTimeout = std::chrono::seconds(100);
    s.acceptEncoding = HttpSettings::Encoding::Compressed;
    return s;
}

inline HttpSettings DownloadSettings() {
    HttpSettings s;
    s.headerTimeout = std::chrono::seconds(60);
    s.stallTimeout = std::chrono::seconds(60);
    s.receiveBuffer = 512 * 1024;
    return s;
}

class HttpClient final : public Fetcher {
public:
    explicit HttpClient(HttpSettings settings);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Whole body as text. Throws HttpError naming the method and the URL, and the status when
    // there was a response: "GET https://h/x failed with status 404",
    // "GET https://h/x failed: <reason>". A body longer than `maxBytes` (as announced by its
    // Content-Length, or as decoded so far) fails at once, without reading the rest:
    // "GET https://h/x failed: the answer is larger than the limit of N bytes".
    std::string GetString(const std::string& url,
                          std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const override;

    // Streams the body: `onHead` once after a 2xx status, then `onBody` per received piece.
    // A non-2xx status fails before any body byte is delivered. `checkpoint` runs at least once
    // a second for as long as the transfer lasts, also while it waits for a head or for a
    // stalled body (a cancelled run stops it there). An exception thrown by a callback aborts
    // the transfer and is rethrown unchanged. Safe for concurrent calls.
    void GetStream(const std::string& url, const std::function<void(const ResponseHead&)>& onHead,
                   const std::function<void(const char* data, std::size_t size)>& onBody,
                   const std::function<void()>& checkpoint = {}, const RequestOptions& options = {}) const override;

    // The requests on one connection where the host speaks HTTP/2 (streams of it), driven by
    // one thread; see Fetcher::GetStrings.
    std::unique_ptr<PendingBodies> GetStrings(std::vector<BodyRequest> requests) const override;

    const HttpSettings& Settings() const { return settings_; }

private:
    struct Shared;
    HttpSettings settings_;
    // DNS and TLS session caches, idle connections; shared with the batches still running, which
    // may outlive the client.
    std::shared_ptr<Shared> shared_;
};

// host[:port] of the bootstrap document: ZELVO_BOOTSTRAP_HOST, else the build setting. Read
// once, into the run's context.
std::string BootstrapHost();

// Starts the system's proxy lookup for the bootstrap document's address (see
// platform::StartSystemProxyLookup). A client starts it too; a process that calls this first
// lets it overlap its own set-up.
void StartProxyLookup();

}  // namespace zelvo::net
