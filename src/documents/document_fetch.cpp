#include "documents/document_fetch.h"

#include "documents/document_limits.h"
#include "documents/signature_address.h"

namespace zelvo {

void VerifyFetchedDocument(const net::Fetcher& client, SignedDocument kind, const std::string& url,
                           std::string_view body, const SignatureCheck& check) {
    if (check.trusted.empty()) return;
    const std::string refused = "the " + std::string(DocumentName(kind)) + " " + url + " is refused: ";
    const std::string signatureUrl = SignatureUrl(url, kind, check.scope, body);
    std::string signature;
    try {
        signature = client.GetString(signatureUrl, limits::kMaxSignatureBytes);
    } catch (const std::exception&) {
        ThrowNested<SignatureError>(refused + "its signature " + signatureUrl + " could not be fetched");
    }
    try {
        const SignatureClaims claims =
            VerifyDocumentSignature(kind, check.scope, body, signature, check.trusted, NowUtcMilliseconds());
        if (check.accepted) *check.accepted = claims;
    } catch (const SignatureError& e) {
        throw SignatureError(refused + e.what());
    }
}

}  // namespace zelvo
