// The static Windows builds of libarchive, libsodium, libcurl and libzstd link into one program
// and work: every 7z coder of the packages decodes, Ed25519 gives the published vector, curl
// speaks TLS through Schannel with the Windows certificate store only and has HTTP/2, and a zstd
// delta against a base file decodes back.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <zstd.h>

#include <memory>
#include <set>
#include <string>

#include "win_test_support.h"

namespace zelvo::wintest {
namespace {

// The archives are made at build time by 7zz from the helper program, real x86 code for the
// branch filters to work on (tests/platform_win/CMakeLists.txt).
class SevenZipCoderTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SevenZipCoderTest, ReadsTheProgramBackByteForByte) {
    const auto file = ProgramFolder() / "win-deps" / (std::string(GetParam()) + ".7z");
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_7zip(reader.get());
    ASSERT_EQ(archive_read_open_filename_w(reader.get(), file.c_str(), 64 * 1024), ARCHIVE_OK)
        << archive_error_string(reader.get());

    archive_entry* entry = nullptr;
    ASSERT_EQ(archive_read_next_header(reader.get(), &entry), ARCHIVE_OK) << archive_error_string(reader.get());
    EXPECT_STREQ(archive_entry_pathname(entry), "platform_win_helper.exe");
    std::string content;
    char block[64 * 1024];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader.get(), block, sizeof block)) > 0) content.append(block, got);
    ASSERT_EQ(got, 0) << archive_error_string(reader.get());
    EXPECT_EQ(archive_read_next_header(reader.get(), &entry), ARCHIVE_EOF);

    const std::string original = ReadText(ProgramFolder() / "platform_win_helper.exe");
    ASSERT_EQ(content.size(), original.size());
    EXPECT_TRUE(content == original);
}

INSTANTIATE_TEST_SUITE_P(Coders, SevenZipCoderTest,
                         ::testing::Values("lzma2_bcj", "lzma_bcj2", "ppmd", "deflate", "bzip2"),
                         [](const auto& info) { return std::string(info.param); });

std::string Hex(const unsigned char* bytes, size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

// The first Ed25519 test vector of RFC 8032: the empty message under a known seed.
TEST(SodiumTest, SignsTheEd25519VectorAndRejectsAChangedSignature) {
    ASSERT_GE(sodium_init(), 0);
    const char* seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    unsigned char seed[crypto_sign_SEEDBYTES];
    ASSERT_EQ(sodium_hex2bin(seed, sizeof seed, seed_hex, 64, nullptr, nullptr, nullptr), 0);
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    ASSERT_EQ(crypto_sign_seed_keypair(public_key, secret_key, seed), 0);
    EXPECT_EQ(Hex(public_key, sizeof public_key),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

    unsigned char signature[crypto_sign_BYTES];
    const unsigned char* message = reinterpret_cast<const unsigned char*>("");
    ASSERT_EQ(crypto_sign_detached(signature, nullptr, message, 0, secret_key), 0);
    EXPECT_EQ(Hex(signature, sizeof signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065"
              "224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_EQ(crypto_sign_verify_detached(signature, message, 0, public_key), 0);

    signature[10] ^= 1;
    EXPECT_NE(crypto_sign_verify_detached(signature, message, 0, public_key), 0);
}

TEST(CurlTest, UsesSchannelForHttpsOnlyWithoutABuiltInCaFile) {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info->ssl_version, nullptr);
    EXPECT_NE(std::string(info->ssl_version).find("Schannel"), std::string::npos) << info->ssl_version;
    EXPECT_TRUE(info->features & CURL_VERSION_SSL);
    EXPECT_NE(info->libz_version, nullptr);
    std::set<std::string> protocols;
    for (const char* const* p = info->protocols; *p; ++p) protocols.insert(*p);
    EXPECT_EQ(protocols, (std::set<std::string>{"http", "https"}));
    // Without nghttp2 every transfer would quietly stay on HTTP/1.1.
    EXPECT_TRUE(info->features & CURL_VERSION_HTTP2);
    EXPECT_NE(info->nghttp2_version, nullptr);

    // A CA file or folder of the build machine would mean nothing on the user's.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    char* ca_file = nullptr;
    char* ca_path = nullptr;
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_CAINFO, &ca_file), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(easy, CURLINFO_CAPATH, &ca_path), CURLE_OK);
    EXPECT_EQ(ca_file, nullptr) << ca_file;
    EXPECT_EQ(ca_path, nullptr) << ca_path;
    curl_easy_cleanup(easy);
    curl_global_cleanup();
}

// A delta as the packages carry them: the new file compressed against the old one as a reference
// prefix, with long-distance matching and a frame checksum. It decodes with the same base, and
// a changed byte is caught by the checksum.
TEST(ZstdTest, DecodesADeltaAgainstItsBaseAndRefusesAChangedFrame) {
    EXPECT_EQ(ZSTD_versionNumber(), ZSTD_VERSION_NUMBER);  // header and archive of one version
    std::string base;
    for (int i = 0; i < 4096; ++i) base += "line " + std::to_string(i * 7919 % 10007) + "\n";
    std::string target = base;
    target.replace(1000, 5, "CHANGED");
    target += "appended tail\n";

    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1)));
    ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)));
    ASSERT_FALSE(ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), base.data(), base.size())));
    std::string frame(ZSTD_compressBound(target.size()), '\0');
    const size_t packed = ZSTD_compress2(cctx.get(), frame.data(), frame.size(), target.data(), target.size());
    ASSERT_FALSE(ZSTD_isError(packed)) << ZSTD_getErrorName(packed);
    frame.resize(packed);
    EXPECT_LT(frame.size(), 200u);  // the base did the work

    const auto decode = [&](const std::string& input, const std::string* prefix) {
        const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
        if (prefix) EXPECT_FALSE(ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), prefix->data(), prefix->size())));
        std::string out(target.size() + 64, '\0');
        const size_t got = ZSTD_decompressDCtx(dctx.get(), out.data(), out.size(), input.data(), input.size());
        return ZSTD_isError(got) ? std::string("error: ") + ZSTD_getErrorName(got) : out.substr(0, got);
    };
    EXPECT_TRUE(decode(frame, &base) == target);
    std::string changed = frame;
    changed[changed.size() - 6] ^= 0x20;
    EXPECT_TRUE(decode(changed, &base).starts_with("error: "));
}

}  // namespace
}  // namespace zelvo::wintest
