#include "documents/document_fetch.h"

namespace zelvo {

const net::HttpClient& DocumentClient() {
    // Transfers on one client may run side by side; it is never destroyed, so a fetch still
    // running on a worker when the process ends does not outlive its client.
    static const net::HttpClient* client = new net::HttpClient(net::DocumentSettings());
    return *client;
}

}  // namespace zelvo
