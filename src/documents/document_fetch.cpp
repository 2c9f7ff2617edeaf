#include "documents/document_fetch.h"

namespace zelvo {

namespace {
// A signature line is about 110 bytes.
constexpr std::size_t kMaxSignatureBytes = 4096;
}  // namespace

void VerifyFetchedDocument(const net::Fetcher& client, SignedDocument kind, const std::string& url,
                           std::string_view body, const TrustedKeys& trusted) {
    if (trusted.empty()) return;
    const std::string refused = "the " + std::string(DocumentName(kind)) + " " + url + " is refused: ";
    std::string signature;
    try {
        signature = client.GetString(url + ".sig", kMaxSignatureBytes);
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
