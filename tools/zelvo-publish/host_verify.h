#pragma once
// Checks a distribution host as launchers see it: a host tree on disk or a served host
// (https URL). Every document's signature at its content address (present, of a trusted key,
// bound to its kind and scope, not expired; its serial) and the plain <document>.sig beside it,
// every package of every channel (present, its size, its SHA-256 against the manifest), and
// the newest launcher (its hash against the bootstrap document, the keys it trusts).
#include <functional>
#include <optional>
#include <string>

#include "documents/document_signature.h"

namespace zelvo::publish {

struct VerifyOptions {
    std::optional<TrustedKeys> keys;  // none: the keys the host's launcher trusts
    std::string caFile;               // trusted beside the system CAs (URL hosts)
};

// One line per finding to `report`, "ok ..." or "FAIL ..."; returns the number of failures.
int VerifyHost(const std::string& target, const VerifyOptions& options,
               const std::function<void(const std::string&)>& report);

}  // namespace zelvo::publish
