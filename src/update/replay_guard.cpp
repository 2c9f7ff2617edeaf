#include "update/replay_guard.h"

#include <fmt/format.h>

#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "update/client_start.h"

namespace zelvo {
namespace {

std::string Described(const SignatureClaims& claims) {
    return claims.kind == SignedDocument::Bootstrap ? "the bootstrap document of " + claims.scope
                                                    : "the release manifest of channel " + claims.scope;
}

std::string SerialText(std::uint64_t serial) { return fmt::format("{} ({})", serial, UtcText(serial)); }

}  // namespace

ReplayGuard::ReplayGuard(const UpdateContext& ctx)
    : ctx_(ctx), signed_(!ctx.trustedKeys.empty()) {
    if (signed_) serials_.emplace(ctx.folders.RootFolder());
}

SignatureClaims& ReplayGuard::Fetched(SignedDocument kind) {
    return kind == SignedDocument::Bootstrap ? bootstrap_ : manifest_;
}

const SignatureClaims& ReplayGuard::Fetched(SignedDocument kind) const {
    return kind == SignedDocument::Bootstrap ? bootstrap_ : manifest_;
}

SignatureClaims* ReplayGuard::Claims(SignedDocument kind) { return signed_ ? &Fetched(kind) : nullptr; }

std::optional<platform::ShellStartInfo> ReplayGuard::InstalledInsteadOf(SignedDocument kind,
                                                                        const InstalledRecord& record) const {
    if (!signed_) return std::nullopt;
    const SignatureClaims& claims = Fetched(kind);
    const auto accepted = serials_->Highest(kind, claims.scope);
    if (!accepted || claims.serial >= *accepted) return std::nullopt;

    std::optional<platform::ShellStartInfo> start = IntactClientStart(record.ManifestIfReadable(), ctx_.folders.RootFolder());
    if (!start)
        throw SignatureError(fmt::format(
            "{} is refused: its serial {} is older than serial {} accepted before (a stale cache or a replay of an "
            "older release), and no intact release is installed to start instead",
            Described(claims), SerialText(claims.serial), SerialText(*accepted)));
    Log().warn("{document} has serial {serial}, older than serial {accepted} accepted before: a stale cache or a "
               "replay; nothing is installed from it, starting the installed release {version}",
               fmt::arg("document", Described(claims)), fmt::arg("serial", SerialText(claims.serial)),
               fmt::arg("accepted", SerialText(*accepted)), fmt::arg("version", record.VersionText()));
    return start;
}

void ReplayGuard::Accept(SignedDocument kind) {
    if (!signed_) return;
    const SignatureClaims& claims = Fetched(kind);
    try {
        serials_->Record(kind, claims.scope, claims.serial);
    } catch (const IoError&) {
        // A lost record only lets an older document through the next time; it must not keep
        // the user from a release that is fine.
        LogFailure("the accepted serial was not recorded", std::current_exception());
    }
}

}  // namespace zelvo
