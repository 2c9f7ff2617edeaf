#include "key_files.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/errors.h"
#include "host_transaction.h"
#include "host_tree.h"
#include "host_writer.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

PublicKey WriteNewKeyPair(const fs::path& base) {
    fs::path secretFile = base, publicFile = base;
    secretFile += ".key";
    publicFile += ".pub";
    for (const auto& file : {secretFile, publicFile})
        if (fs::exists(file)) throw InvalidDataError(file.string() + " exists; keys are never replaced");
    const SecretKey key = SecretKey::Generate();
    // Both files or neither; the secret one readable only by the owner from its first byte on.
    HostTransaction tx(Disk(), [](const std::string&) {}, false);
    tx.ReplaceFile(secretFile, key.FileText(), fs::perms::owner_read | fs::perms::owner_write);
    tx.ReplaceFile(publicFile, key.Public().Text() + "\n", fs::perms(0644));
    tx.Commit();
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
    if (!in) throw IoError("cannot read the signing key " + file.string() + ": " + std::strerror(errno));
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
