#pragma once
// The launcher keeps the text of its trusted keys (ZELVO_SIGNING_KEYS) right after this marker,
// ended by a NUL, so that the release tool can read from a launcher's file which keys it
// trusts before putting it onto a signed host.
#define ZELVO_SIGNING_KEYS_MARKER "zelvo-trusted-signing-keys:"
