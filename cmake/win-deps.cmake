# The static Windows libraries that scripts/build-win-deps builds from Debian's source packages,
# as imported targets of the names the Linux build finds: CURL::libcurl, LibArchive::LibArchive,
# LibLZMA::LibLZMA, BZip2::BZip2, ZLIB::ZLIB, PkgConfig::Sodium, PkgConfig::Zstd, and libcurl's
# NGHTTP2::nghttp2. Each carries the defines that select static linking in its headers and the
# Windows libraries it calls.
set(ZELVO_WIN_DEPS_PREFIX "" CACHE PATH "Prefix of the Windows libraries made by scripts/build-win-deps")
if(NOT EXISTS "${ZELVO_WIN_DEPS_PREFIX}/.complete")
  message(FATAL_ERROR "ZELVO_WIN_DEPS_PREFIX='${ZELVO_WIN_DEPS_PREFIX}' holds no finished build: "
                      "pass -DZELVO_WIN_DEPS_PREFIX=$(scripts/build-win-deps)")
endif()

# zlib is Debian's libz-mingw-w64-dev, in the compiler's own folders; the static archive is
# named because the linker would take libz.dll.a first.
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION /usr/${ZELVO_MINGW_PREFIX}/lib/libz.a)

function(zelvo_win_dep target archive)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEFINES;LINK")
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${ZELVO_WIN_DEPS_PREFIX}/lib/${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${ZELVO_WIN_DEPS_PREFIX}/include
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${arg_LINK}")
endfunction()

zelvo_win_dep(LibLZMA::LibLZMA liblzma.a DEFINES LZMA_API_STATIC LINK Threads::Threads)
# Without BZ_EXPORT bzlib.h declares pointers for a DLL loaded at run time.
zelvo_win_dep(BZip2::BZip2 libbz2.a DEFINES BZ_EXPORT)
zelvo_win_dep(LibArchive::LibArchive libarchive.a DEFINES LIBARCHIVE_STATIC
  LINK LibLZMA::LibLZMA BZip2::BZip2 ZLIB::ZLIB advapi32)
# Without NGHTTP2_STATICLIB nghttp2.h declares DLL imports.
zelvo_win_dep(NGHTTP2::nghttp2 libnghttp2.a DEFINES NGHTTP2_STATICLIB)
zelvo_win_dep(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
  LINK NGHTTP2::nghttp2 ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt advapi32 normaliz winmm)
zelvo_win_dep(PkgConfig::Sodium libsodium.a DEFINES SODIUM_STATIC
  LINK Threads::Threads advapi32)
# zstd (binary deltas) is PkgConfig::Zstd on both platforms; its worker threads are Windows' own.
zelvo_win_dep(PkgConfig::Zstd libzstd.a)
