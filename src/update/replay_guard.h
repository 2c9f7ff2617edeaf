#pragma once
// Keeps a signing launcher from going back: each signed document's serial is compared with the
// highest one accepted before (accepted_serials.h). An older document is a stale cache or a
// replay of an old release by whoever controls the host or a mirror; it is never installed.
// When the installed release is intact the user still gets the client (a warning names both
// serials), so a cache cannot lock anybody out; with nothing intact installed it is an error.
// Without trusted keys documents carry no serial and the guard lets everything through.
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

    // After the fetch of `kind`: nothing when its serial is not below the one accepted before.
    // Otherwise the client start of the installed release, to start in its place, when it is
    // intact (`installed` names a version and its start target exists), with a warning logged;
    // when it is not, throws SignatureError naming the document and both serials.
    std::optional<platform::ShellStartInfo> InstalledInsteadOf(SignedDocument kind,
                                                               const InstalledRecord& installed) const;

    // Records the fetched document's serial as accepted (nothing without signatures). The
    // bootstrap document is accepted once verified; a release manifest once the start found its
    // release current or a run with it succeeded: a manifest whose run failed was not acted on,
    // and recording it would make the release still installed look like a replay.
    void Accept(SignedDocument kind);

private:
    SignatureClaims& Fetched(SignedDocument kind);
    const SignatureClaims& Fetched(SignedDocument kind) const;

    const UpdateContext& ctx_;
    const bool signed_;
    std::optional<AcceptedSerials> serials_;  // read only when documents are signed
    SignatureClaims bootstrap_;
    SignatureClaims manifest_;
};

}  // namespace zelvo
