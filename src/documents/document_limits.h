#pragma once
// Bounds on the documents the program reads, from the distribution host and from its own
// installed-manifest file. A document past one of them is refused with an error that names
// the limit, before it can cost more memory or time than any real release needs.
#include <cstddef>

namespace zelvo::limits {

// A bootstrap document holds a few endpoints, URL templates and one hash: about 1 KiB. 1 MiB is
// a thousand times that, and still stops a runaway answer after a moment's transfer.
inline constexpr std::size_t kMaxBootstrapBytes = std::size_t{1} << 20;

// A package or hook entry takes about 300 bytes (name, path, 64-digit hash, tool), so a release
// at both count limits below is some 600 KiB; 8 MiB leaves room for long paths and whitespace
// while keeping the parsed tree of a hostile document to a few tens of MiB.
inline constexpr std::size_t kMaxReleaseManifestBytes = std::size_t{8} << 20;

// A signature line is about 110 bytes.
inline constexpr std::size_t kMaxSignatureBytes = 4096;

// The documents nest four levels (manifest, execTarget, linux, args); 64 is plenty for any
// future member and keeps a "[[[[..." document from exhausting the stack or the heap.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Values of every kind in one document (members, list entries, texts). A release at both count
// limits below has some 12,000 (about 5 per package, 7 per hook); without this bound a document
// within its size of nothing but "[0,0,0,...]" parses into 4 million values, over 100 MiB.
inline constexpr std::size_t kMaxJsonValues = 100'000;

// Real releases ship a handful of packages and hooks; each package is one download and each
// hook one 2-second pause, so a thousand of either is already far past a usable release.
inline constexpr std::size_t kMaxPackages = 1000;
inline constexpr std::size_t kMaxHooks = 1000;

}  // namespace zelvo::limits
