/*
 * Reads the installation's id from its file, or makes a random one and stores it when the file is
 * absent or holds something else. An existing file that cannot be opened or read throws instead,
 * because a new id would silently change an identity that may still be intact on disk.
 */
#include "update/installation_id.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "platform/durable_file.h"
#include "platform/random_bytes.h"

namespace zelvo {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kIdDigits = 32;

// Strict on purpose of stability: upper-case digits or a length other than 32 make the text no id,
// and the caller then replaces it.
bool IsId(const std::string& text) {
    return text.size() == kIdDigits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

fs::path InstallationIdFile(const ZelvoFolders& folders) { return folders.RootFolder() / kInstallationIdFile; }

std::string NewInstallationId() {
    std::array<std::uint8_t, kIdDigits / 2> bytes{};
    platform::FillRandom(bytes.data(), bytes.size());
    std::string id;
    // Two digits per byte, zero-padded: 0x0a gives "0a". Without the padding the id could come out
    // shorter than 32 digits and IsId would refuse it at the next start.
    for (const std::uint8_t b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

std::string ReadOrMakeInstallationId(const ZelvoFolders& folders) {
    const fs::path file = InstallationIdFile(folders);
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw IoError(fmt::format("cannot read {}", text::PathText(file)));
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
        if (IsId(content)) return content;
        Log().warn("{file} holds no installation id; a new one replaces it", fmt::arg("file", text::PathText(file)));
    } else if (errno != ENOENT && errno != ENOTDIR) {
        throw IoError(fmt::format("cannot open {}: {}", text::PathText(file), std::generic_category().message(errno)));
    }
    const std::string id = NewInstallationId();
    ZelvoFolders::CreateFolder(folders.RootFolder());
    platform::WriteFileReplacing(file, id + "\n");
    Log().info("made the installation id {id}", fmt::arg("id", id));
    return id;
}

}  // namespace zelvo
