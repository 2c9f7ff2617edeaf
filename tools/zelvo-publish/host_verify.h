#pragma once
// Checks a distribution host as launchers see it: a host tree on disk or a served host
// (https URL). Every document's signature at its content address (present, of a trusted key,
// bound to its kind and scope, not expired; its serial) and the plain <document>.sig beside it,
// every package of every channel (present, its size, its SHA-256 against the manifest), the
// every delta a package lists (present, its size, its SHA-256; with `deep` applied to its base
// and compared with the package), the launcher the bootstrap document names (its hash, the keys
// it trusts), and that the download
// link launcher/ZelvoChat_Setup is that launcher. On an unsigned host the signatures are not
// checked, and the findings say so; everything else is.
#include <functional>
#include <optional>
#include <string>

#include "documents/document_signature.h"

namespace zelvo::publish {

struct VerifyOptions {
    std::optional<TrustedKeys> keys;  // none: the keys the host's launcher trusts
    std::string caFile;               // trusted beside the system CAs (URL hosts)
    bool deep = false;                // apply every delta and compare the result (host trees)
};

// One finding: a check made ("ok", "FAIL"), one that passed but needs care soon ("warn": a
// signature that expires within kExpiryWarning), or one that could not be made ("skip", with why).
struct VerifyFinding {
    enum class Status { Ok, Fail, Skip, Warn } status;
    std::string text;
    // "ok   <text>", "FAIL <text>", "skip <text>", "warn <text>"
    std::string Line() const;
    const char* StatusName() const;  // "ok", "fail", "skip", "warn"
};

// Every finding to `report`; returns the number of failures.
int VerifyHost(const std::string& target, const VerifyOptions& options,
               const std::function<void(const VerifyFinding&)>& report);

}  // namespace zelvo::publish
