#include "key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "host_tree.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

// Created, never replaced, readable only by the owner from the first byte on.
void WriteNewPrivateFile(const fs::path& file, const std::string& content) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw IoError("cannot create " + file.string() + (errno == EEXIST ? ": it exists" : ""));
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (::close(fd) != 0 || !written) {
        fs::remove(file);
        throw IoError("cannot write " + file.string());
    }
}

}  // namespace

PublicKey WriteNewKeyPair(const fs::path& base) {
    fs::path secretFile = base, publicFile = base;
    secretFile += ".key";
    publicFile += ".pub";
    for (const auto& file : {secretFile, publicFile})
        if (fs::exists(file)) throw InvalidDataError(file.string() + " exists; keys are never replaced");
    const SecretKey key = SecretKey::Generate();
    WriteNewPrivateFile(secretFile, key.FileText());
    WriteFileAtomically(publicFile, key.Public().Text() + "\n");
    return key.Public();
}

SecretKey ReadSigningKey(const fs::path& file) {
    // A key others can read may already be theirs: refuse it rather than sign with it.
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
        throw InvalidDataError(fmt::format("the signing key {} is readable or writable by others (mode {:04o}); "
                                           "make it private (chmod 600) or make a new key",
                                           file.string(), info.st_mode & 07777));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw IoError("cannot read the signing key " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return SecretKey::Parse(text.str());
    } catch (const InvalidDataError&) {
        ThrowNested<InvalidDataError>(file.string() + " is not a signing key made by zelvo-publish keygen");
    }
}

std::optional<TrustedKeys> ReadPublicKeys(const std::optional<std::string>& fileOrText) {
    if (!fileOrText) return std::nullopt;
    if (!fs::is_regular_file(*fileOrText)) return ParseTrustedKeys(*fileOrText);
    const auto text = ReadText(*fileOrText);
    return ParseTrustedKeys(text.value_or(""));
}

}  // namespace zelvo::publish
