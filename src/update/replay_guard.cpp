/*
 * Decides whether a fetched, signed document may be acted on, by comparing its claims with the
 * launcher's own limits and the serials accepted earlier. A fetch first fills the claims slot
 * handed out by Claims. InstalledInsteadOf then judges those claims and yields the installed
 * release's client start, nothing, or a SignatureError. Accept comes last and stores the serial
 * that later starts are measured against. Without trusted keys there is no serial store, and these
 * three calls do nothing.
 */
#include "update/replay_guard.h"

#include <fmt/format.h>

#include <exception>

#include "common/errors.h"
#include "common/log.h"
#include "update/client_start.h"

namespace zelvo {
namespace {

// Goes by the kind stored in the claims, not by a caller's argument, so the claims must already
// carry their own kind and scope.
std::string Described(const SignatureClaims& claims) {
    return claims.kind == SignedDocument::Bootstrap ? "the bootstrap document of " + claims.scope
                                                    : "the release manifest of channel " + claims.scope;
}

std::string SerialText(std::uint64_t serial) { return fmt::format("{} ({})", serial, UtcText(serial)); }

}  // namespace

// Keeps a reference to the context, which must therefore outlive the guard. The serial store is
// created only when there are trusted keys, so code that dereferences serials_ has to check
// signed_ first.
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

// The pointer leads into the guard itself, one slot per kind. A second fetch of the same kind
// overwrites the claims that Refusal and Accept read.
SignatureClaims* ReplayGuard::Claims(SignedDocument kind) { return signed_ ? &Fetched(kind) : nullptr; }

// Why the fetched document of `kind` is not acted on, after the name of the document ("the
// bootstrap document of h" + text); nothing when it is acceptable.
std::optional<std::string> ReplayGuard::Refusal(SignedDocument kind, std::int64_t launcherGeneration) const {
    // The caller must have checked signed_, since serials_ is dereferenced below without a test.
    const SignatureClaims& claims = Fetched(kind);
    if (kind == SignedDocument::Bootstrap && claims.serial < ctx_.serialFloor)
        return fmt::format(" is refused: its serial {} is below this launcher's serial floor {}, the time it was "
                           "built: it was signed before this launcher existed (a replay of an older host)",
                           SerialText(claims.serial), SerialText(ctx_.serialFloor));
    // Applies to the bootstrap document only. The generation defaults to 0 in the header, so a
    // caller that leaves it out for a bootstrap document is refused whenever this launcher's
    // generation is above 0.
    if (kind == SignedDocument::Bootstrap && launcherGeneration < ctx_.trustGeneration)
        return fmt::format(" is refused: it names a launcher of trust generation {}, below this launcher's {}: a "
                           "launcher never replaces itself with one that trusts retired keys (a host replayed from "
                           "before a key rotation)",
                           launcherGeneration, ctx_.trustGeneration);
    const auto accepted = serials_->Accepted(kind, claims.scope);
    // With no serial accepted yet for this scope there is nothing to compare with, so the first
    // document passes.
    if (!accepted) return std::nullopt;
    if (claims.serial < accepted->serial)
        return fmt::format(" has serial {}, older than serial {} accepted before: a stale cache or a replay",
                           SerialText(claims.serial), SerialText(accepted->serial));
    // With serial 200 on record, 199 was refused above and 201 passes. Another 200 passes with the
    // same hash and is refused with a different one. If either hash is empty the bytes cannot be
    // compared, and the equal serial passes.
    if (claims.serial == accepted->serial && !accepted->sha256.empty() && !claims.sha256.empty() &&
        claims.sha256 != accepted->sha256)
        return fmt::format(" is refused: its serial {} was accepted before for other bytes (SHA-256 {}, now {}): a "
                           "document signed anew under a used serial (a forgery or a mistake)",
                           SerialText(claims.serial), accepted->sha256, claims.sha256);
    return std::nullopt;
}

std::optional<platform::ShellStartInfo> ReplayGuard::InstalledInsteadOf(SignedDocument kind,
                                                                        const InstalledRecord& record,
                                                                        std::int64_t launcherGeneration) const {
    if (!signed_) return std::nullopt;
    const auto refusal = Refusal(kind, launcherGeneration);
    if (!refusal) return std::nullopt;
    const std::string described = Described(Fetched(kind));
    std::optional<platform::ShellStartInfo> start = IntactClientStart(record.ManifestIfReadable(), ctx_.folders.RootFolder());
    // No fallback client, so the refusal becomes an error. A serial below the highest accepted one
    // gets the message naming both serials, even if the floor or the generation caused the
    // refusal. Other cases, such as a used serial with new bytes, carry the text from Refusal.
    if (!start) {
        const SignatureClaims& claims = Fetched(kind);
        const auto accepted = serials_->Highest(kind, claims.scope);
        if (accepted && claims.serial < *accepted)
            throw SignatureError(fmt::format(
                "{} is refused: its serial {} is older than serial {} accepted before (a stale cache or a replay of an "
                "older release), and no intact release is installed to start instead",
                described, SerialText(claims.serial), SerialText(*accepted)));
        throw SignatureError(fmt::format("{}{}, and no intact release is installed to start instead", described, *refusal));
    }
    Log().warn("{document}{reason}; nothing is installed from it, starting the installed release {version}",
               fmt::arg("document", described), fmt::arg("reason", *refusal), fmt::arg("version", record.VersionText()));
    return start;
}

// Uses neither the claims nor the serial store, so it works when the fetch failed before any
// claims were filled in.
std::optional<platform::ShellStartInfo> ReplayGuard::InstalledDespite(const SignatureError& refusal,
                                                                      const InstalledRecord& record) const {
    std::optional<platform::ShellStartInfo> start = IntactClientStart(record.ManifestIfReadable(), ctx_.folders.RootFolder());
    if (start)
        Log().warn("{refusal}; nothing is installed from it, starting the installed release {version}",
                   fmt::arg("refusal", refusal.what()), fmt::arg("version", record.VersionText()));
    return start;
}

void ReplayGuard::Accept(SignedDocument kind) {
    if (!signed_) return;
    const SignatureClaims& claims = Fetched(kind);
    // Only IoError is swallowed here; any other exception reaches the caller.
    try {
        serials_->Record(kind, claims.scope, claims.serial, claims.sha256);
    } catch (const IoError&) {
        // A lost record only lets an older document through the next time; it must not keep
        // the user from a release that is fine.
        LogFailure("the accepted serial was not recorded", std::current_exception());
    }
}

}  // namespace zelvo
