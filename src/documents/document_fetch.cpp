/*
 * Runs the hash check before the signature check, so bytes that miss the expected SHA-256 are
 * refused without a second request. Errors leave with the document's name and address in front.
 */
#include "documents/document_fetch.h"

#include "documents/document_limits.h"
#include "documents/signature_address.h"

namespace zelvo {

void VerifyFetchedDocument(const net::Fetcher& client, SignedDocument kind, const std::string& url,
                           std::string_view body, const SignatureCheck& check) {
    const std::string refused = "the " + std::string(DocumentName(kind)) + " " + url + " is refused: ";
    if (!check.sha256.empty() && Sha256Hex(body) != check.sha256)
        throw DocumentRefusedError(refused + "its SHA-256 is " + Sha256Hex(body) + ", not " + check.sha256 +
                                   ", which the bootstrap document names (a manifest of another release)");
    if (check.trusted.empty()) return;
    const std::string signatureUrl = SignatureUrl(url, kind, check.scope, body);
    std::string signature;
    try {
        signature = client.GetString(signatureUrl, limits::kMaxSignatureBytes);
    } catch (const std::exception&) {
        ThrowNested<SignatureError>(refused + "its signature " + signatureUrl + " could not be fetched");
    }
    try {
        SignatureClaims claims =
            VerifyDocumentSignature(kind, check.scope, body, signature, check.trusted, NowUtcMilliseconds());
        // The signature line carries no hash, so it is filled in here, once the claims are
        // verified and before they are handed out.
        claims.sha256 = Sha256Hex(body);
        if (check.accepted) *check.accepted = claims;
    } catch (const DocumentRefusedError& e) {
        // Must stay ahead of the SignatureError handler: DocumentRefusedError derives from it, and
        // the other order would rethrow a refusal as a plain SignatureError.
        throw DocumentRefusedError(refused + e.what());
    } catch (const SignatureError& e) {
        throw SignatureError(refused + e.what());
    }
}

}  // namespace zelvo
