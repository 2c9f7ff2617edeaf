#pragma once
// The launcher keeps the text of its trusted keys (ZELVO_SIGNING_KEYS) right after this marker,
// ended by a NUL, so that the release tool can read from a launcher's file which keys it
// trusts before putting it onto a signed host.
#define ZELVO_SIGNING_KEYS_MARKER "zelvo-trusted-signing-keys:"

// Likewise the launcher's trust generation (ZELVO_TRUST_GENERATION, decimal), so that the tool
// records in the bootstrap document the generation of the launcher it names.
#define ZELVO_TRUST_GENERATION_MARKER "zelvo-trust-generation:"
