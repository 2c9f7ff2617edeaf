#pragma once
// What the program asks of an HTTPS client: a whole body as text, or a body streamed in
// pieces. HttpClient is the one that goes to the network; the run's context holds one for the
// documents and one for the downloads, and tests hand it scripted ones instead.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::net {

// What a request carries beyond the URL: headers of the caller's own, such as the Range and
// If-Range of a resumed download.
struct RequestOptions {
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ResponseHead {
    long status = 0;
    // Content-Length of the final response; none when absent (chunked) or when the body is
    // decoded on the way.
    std::optional<std::uint64_t> contentLength;
    // Validators and the range of a partial answer, as sent; empty when absent.
    std::string etag;
    std::string lastModified;
    std::string contentRange;
    // The Content-Encoding the body was sent in (decoded on the way); empty for identity. A
    // partial answer in an encoding is a range of the encoded bytes, not of the file.
    std::string contentEncoding;
};

// One request of a batch: a whole body, refused past `maxBytes` as GetString refuses it.
struct BodyRequest {
    std::string url;
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
};

// The requests of one batch while they run. Each one's end is taken on its own, in any order.
// Destroying it abandons the requests still running (a transfer notices within a second) and
// waits for them.
class PendingBodies {
public:
    virtual ~PendingBodies() = default;
    // Blocks until request `index` has ended: its body, or its failure thrown as GetString
    // throws it. Each request is taken once.
    virtual std::string Take(std::size_t index) = 0;
    // Issues more requests in this batch, on the connections it holds (no new handshake where
    // one is still open), and returns the index of the first; they follow the batch's others.
    virtual std::size_t More(std::vector<BodyRequest> requests) = 0;
};

class Fetcher {
public:
    using HeadSink = std::function<void(const ResponseHead&)>;
    using BodySink = std::function<void(const char* data, std::size_t size)>;

    virtual ~Fetcher() = default;

    // Whole body as text. Throws HttpError naming the method and the URL (and the status when
    // there was a response). A body longer than `maxBytes` fails at once.
    virtual std::string GetString(const std::string& url,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const = 0;

    // Streams the body: `onHead` once after a 2xx status, then `onBody` per received piece.
    // A non-2xx status fails (HttpError with that Status()) before any body byte is delivered. `checkpoint` runs at least once
    // a second for as long as the transfer lasts, also while it waits. An exception thrown by
    // a callback aborts the transfer and is rethrown unchanged. Safe for concurrent calls.
    virtual void GetStream(const std::string& url, const HeadSink& onHead, const BodySink& onBody,
                           const std::function<void()>& checkpoint = {}, const RequestOptions& options = {}) const = 0;

    // Issues `requests` together and returns at once: requests that do not wait for each other
    // take one round trip instead of one each. The default runs each on a thread of its own
    // through GetStream (parallel connections); a client that can multiplex them on one
    // connection does it here. The fetcher must outlive the result.
    virtual std::unique_ptr<PendingBodies> GetStrings(std::vector<BodyRequest> requests) const;
};

// The reason a body past its limit fails with: "the answer is larger than the limit of N bytes".
std::string TooLargeReason(std::size_t maxBytes);

// GetString's rule over `fetcher`'s GetStream: the whole body, failing at once past `maxBytes`
// ("GET <url> failed: the answer is larger than the limit of N bytes"); `checkpoint` as
// GetStream runs it.
std::string ReadWholeBody(const Fetcher& fetcher, const std::string& url, std::size_t maxBytes,
                          const std::function<void()>& checkpoint = {});

}  // namespace zelvo::net
