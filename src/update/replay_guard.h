#pragma once
// Keeps a signing launcher from going back: each signed document's serial is compared with the
// highest one accepted before (accepted_serials.h). An older document is a stale cache or a
// replay of an old release by whoever controls the host or a mirror; it is never installed.
// Nor is one whose serial was accepted before for other bytes (re-signed under a used serial),
// nor a bootstrap document signed before this launcher was built (below its serial floor: a
// host replayed from before a key was retired).
// When the installed release is intact the user still gets the client (a warning names both
// serials), so a cache cannot lock anybody out; with nothing intact installed it is an error.
// Without trusted keys documents carry no serial and the guard lets everything through.
#include <cstdint>
#include <optional>
#include <string>

#include "documents/document_signature.h"
#include "platform/process.h"
#include "update/accepted_serials.h"
#include "update/installed_record.h"
#include "update/update_context.h"

namespace zelvo {

class ReplayGuard {
public:
    explicit ReplayGuard(const UpdateContext& ctx);

    // Where a fetch puts the claims of the document's verified signature; null when documents
    // are not signed.
    SignatureClaims* Claims(SignedDocument kind);

    // After the fetch of `kind`: nothing when it is acceptable (see above). Otherwise the
    // client start of the installed release, to start in its place, when it is intact
    // (`installed` names a version and its start target exists), with a warning logged; when
    // it is not, throws SignatureError naming the document and why it is refused.
    // For the bootstrap document `launcherGeneration` is the trust generation of the launcher it
    // names: one below this launcher's is refused too, as a host from before a key rotation.
    std::optional<platform::ShellStartInfo> InstalledInsteadOf(SignedDocument kind, const InstalledRecord& installed,
                                                               std::int64_t launcherGeneration = 0) const;

    // A document refused for its time or bytes (`refusal`, see DocumentRefusedError): the intact installed release's
    // client start, with a warning naming the refusal; nothing when none is intact (the caller
    // rethrows the refusal).
    std::optional<platform::ShellStartInfo> InstalledDespite(const SignatureError& refusal,
                                                             const InstalledRecord& installed) const;

    // Records the fetched document's serial as accepted (nothing without signatures). The
    // bootstrap document is accepted once verified; a release manifest once the start found its
    // release current or a run with it succeeded: a manifest whose run failed was not acted on,
    // and recording it would make the release still installed look like a replay.
    void Accept(SignedDocument kind);

private:
    std::optional<std::string> Refusal(SignedDocument kind, std::int64_t launcherGeneration) const;
    SignatureClaims& Fetched(SignedDocument kind);
    const SignatureClaims& Fetched(SignedDocument kind) const;

    const UpdateContext& ctx_;
    const bool signed_;
    std::optional<AcceptedSerials> serials_;  // read only when documents are signed
    SignatureClaims bootstrap_;
    SignatureClaims manifest_;
};

}  // namespace zelvo
