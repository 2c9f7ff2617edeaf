#include "documents/document_fetch.h"

namespace zelvo {

const net::HttpClient& DocumentClient() {
    // Transfers on one client may run side by side; it is never destroyed, so a fetch still
    // running on a worker when the process ends does not outlive its client.
    static const net::HttpClient* client = new net::HttpClient(net::DocumentSettings());
    return *client;
}

void VerifyFetchedDocument(SignedDocument kind, const std::string& url, std::string_view body,
                           const TrustedKeys& trusted) {
    if (trusted.empty()) return;
    const std::string refused = "the " + std::string(DocumentName(kind)) + " " + url + " is refused: ";
    std::string signature;
    try {
        signature = DocumentClient().GetString(url + ".sig");
    } catch (const std::exception&) {
        ThrowNested<SignatureError>(refused + "its signature " + url + ".sig could not be fetched");
    }
    try {
        VerifyDocumentSignature(kind, body, signature, trusted);
    } catch (const SignatureError& e) {
        throw SignatureError(refused + e.what());
    }
}

}  // namespace zelvo
