/*
 * Reads section names straight from ELF and PE headers and uses them to decide whether a launcher
 * may be published. PreparedLauncher makes a temporary folder and has PrepareLauncher check the
 * file and copy or sign it into that folder. It then hashes the result and builds both the URL and
 * the host path from that hash. The hash has to come last, because signing changes the bytes.
 */
#include "launcher_artefact.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "common/errors.h"
#include "host_tree.h"
#include "update/zelvo_hashing.h"

namespace zelvo::publish {
namespace fs = std::filesystem;

namespace {

// Random access to a file that may be large: only the headers and tables are read.
class FileBytes {
public:
    explicit FileBytes(fs::path file) : file_(std::move(file)), in_(file_, std::ios::binary) {
        if (!in_) throw IoError("cannot read " + file_.string());
        in_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(in_.tellg());
    }
    std::uint64_t Size() const { return size_; }
    std::string At(std::uint64_t offset, std::uint64_t length) {
        // Compared by subtraction because offset + length could wrap for values taken from a
        // header. With a size of 100, offset 90 and length 20 fail, as 20 > 10. Passing this test
        // also limits the allocation below to the file's size.
        if (offset > size_ || length > size_ - offset)
            throw InvalidDataError(fmt::format("{}: section table points past the end of the file ({} + {} > {})",
                                               file_.string(), offset, length, size_));
        std::string bytes(length, '\0');
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(bytes.data(), static_cast<std::streamsize>(length));
        if (!in_) throw IoError("cannot read " + file_.string());
        return bytes;
    }
    // Unsigned integer of `width` bytes at `offset` of `bytes`.
    static std::uint64_t Number(const std::string& bytes, std::size_t offset, int width, bool bigEndian) {
        // Either way the most significant byte is shifted in first: little-endian 34 12 gives
        // 0x12, then 0x1234. at() throws std::out_of_range past the end, which ReadSectionNames
        // reports as a truncated table.
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(bytes.at(offset + (bigEndian ? i : width - 1 - i)));
            value = value << 8 | byte;
        }
        return value;
    }
    const fs::path& Path() const { return file_; }

private:
    // Must stay declared before in_: members are initialised in this order, and in_ opens file_
    // because the constructor's parameter has been moved from by then.
    fs::path file_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// An offset past the table gives an empty name instead of an error. The terminator that c_str()
// adds ends a last name that has none of its own.
std::string CString(const std::string& table, std::uint64_t offset) {
    if (offset >= table.size()) return {};
    return std::string(table.c_str() + offset);
}

std::vector<std::string> ElfSections(FileBytes& file) {
    // An ELF64 header has 64 bytes and an ELF32 header 52, so a tiny 32-bit file is still
    // readable; anything below 52 bytes throws in At.
    const std::string ident = file.At(0, 64 <= file.Size() ? 64 : 52);
    // Byte 4 is the class (2 means 64-bit) and byte 5 the byte order (2 means big-endian). Every
    // number after this depends on both.
    const bool is64 = ident[4] == 2;
    const bool be = ident[5] == 2;
    auto num = [&](const std::string& b, std::size_t at, int width) { return FileBytes::Number(b, at, width, be); };
    const std::uint64_t shoff = is64 ? num(ident, 0x28, 8) : num(ident, 0x20, 4);
    const std::uint64_t entsize = num(ident, is64 ? 0x3A : 0x2E, 2);
    std::uint64_t count = num(ident, is64 ? 0x3C : 0x30, 2);
    std::uint64_t strndx = num(ident, is64 ? 0x3E : 0x32, 2);
    if (shoff == 0) return {};  // no section table (fully stripped object)
    // A larger entry is accepted, since the loops step by entsize. The lower limit keeps each
    // field inside its own entry and rules out a division by zero below.
    if (entsize < (is64 ? 0x40u : 0x28u)) throw InvalidDataError(file.Path().string() + ": ELF section header size is " + std::to_string(entsize));
    const std::size_t nameAt = 0, offsetAt = is64 ? 0x18 : 0x10, sizeAt = is64 ? 0x20 : 0x14, linkAt = is64 ? 0x28 : 0x18;
    const int word = is64 ? 8 : 4;
    // Extended numbering: section 0 holds the real count and string-table index.
    if (count == 0 || strndx == 0xffff) {
        const std::string first = file.At(shoff, entsize);
        if (count == 0) count = num(first, sizeAt, word);
        if (strndx == 0xffff) strndx = num(first, linkAt, 4);
    }
    // Dividing first keeps count * entsize from wrapping, as an extended count can be 64 bits
    // wide. A file of 10000 bytes with 64-byte entries can hold at most 156.
    if (count > file.Size() / entsize) throw InvalidDataError(file.Path().string() + ": ELF section count " + std::to_string(count) + " exceeds the file");
    const std::string table = file.At(shoff, count * entsize);
    // Must come before the table is indexed with strndx. A count that is still 0 after extended
    // numbering is refused here too.
    if (strndx >= count) throw InvalidDataError(file.Path().string() + ": ELF section-name table index out of range");
    const std::string names = file.At(num(table, strndx * entsize + offsetAt, word), num(table, strndx * entsize + sizeAt, word));
    std::vector<std::string> result;
    for (std::uint64_t i = 0; i < count; ++i) result.push_back(CString(names, num(table, i * entsize + nameAt, 4)));
    return result;
}

std::vector<std::string> PeSections(FileBytes& file) {
    auto num = [](const std::string& b, std::size_t at, int width) { return FileBytes::Number(b, at, width, false); };
    // The DOS header keeps the offset of the PE signature at 0x3C; the caller has made sure that
    // the file has at least 0x40 bytes.
    const std::uint64_t peAt = num(file.At(0x3C, 4), 0, 4);
    const std::string coff = file.At(peAt, 24);
    // The explicit length 4 keeps the two NUL bytes, which a plain C string would drop from the
    // comparison.
    if (coff.compare(0, 4, std::string("PE\0\0", 4)) != 0) return {};  // a DOS program, no PE header
    const std::uint64_t count = num(coff, 6, 2);
    const std::uint64_t symbols = num(coff, 12, 4), symbolCount = num(coff, 16, 4);
    const std::uint64_t optionalSize = num(coff, 20, 2);
    // Section headers of 40 bytes follow the 4-byte signature, the 20-byte COFF header and the
    // optional header. With peAt 0x80 and an optional size of 0xF0 they start at 0x188.
    const std::string table = file.At(peAt + 24 + optionalSize, count * 40);
    // Names longer than 8 bytes ("/4") are offsets into the COFF string table after the symbols.
    std::string strings;
    if (symbols != 0) {
        // Symbol records take 18 bytes each, and the string table follows them directly. Its first
        // 4 bytes are its length, which counts those bytes too, so name offsets apply to the
        // string as read, without adjustment.
        const std::uint64_t at = symbols + symbolCount * 18;
        const std::uint64_t length = num(file.At(at, 4), 0, 4);
        strings = file.At(at, length < 4 ? 4 : length);
    }
    std::vector<std::string> result;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string name = table.substr(i * 40, 8);
        // A name of exactly 8 bytes has no NUL; find then returns npos and substr keeps it whole.
        name = name.substr(0, name.find('\0'));
        // Only a slash followed by nothing but digits is an offset: "/4" names the first string
        // after the length field. At most 7 digits fit, so stoull cannot overflow.
        if (name.size() > 1 && name[0] == '/' && name.find_first_not_of("0123456789", 1) == std::string::npos)
            name = CString(strings, std::stoull(name.substr(1)));
        result.push_back(name);
    }
    return result;
}

}  // namespace

ExecutableSections ReadSectionNames(const fs::path& path) {
    FileBytes file(path);
    const std::string magic = file.At(0, file.Size() < 4 ? file.Size() : 4);
    try {
        // The literal is split because the E of ELF would otherwise be read as another hex digit
        // of \x7f.
        if (magic == "\x7f" "ELF") return {ExecutableFormat::Elf, ElfSections(file)};
        if (magic.compare(0, 2, "MZ") == 0 && file.Size() >= 0x40) return {ExecutableFormat::Pe, PeSections(file)};
    } catch (const std::out_of_range&) {
        throw InvalidDataError(path.string() + ": truncated section table");
    }
    return {};
}

std::vector<std::string> DebugSections(const ExecutableSections& sections) {
    std::vector<std::string> debug;
    // rfind with position 0 tests for a prefix only, so a name with ".debug" further along does
    // not count.
    for (const auto& name : sections.names)
        if (name.rfind(".debug", 0) == 0 || name.rfind(".zdebug", 0) == 0 || name == ".gnu_debugdata") debug.push_back(name);
    return debug;
}

void PrepareLauncher(const fs::path& launcher, const fs::path& out, const LauncherOptions& options,
                     const std::function<void(const std::string&)>& say) {
    if (!fs::is_regular_file(launcher)) throw InvalidDataError("launcher is not a file: " + launcher.string());
    const ExecutableSections sections = ReadSectionNames(launcher);
    if (const auto debug = DebugSections(sections); !debug.empty()) {
        const std::string list = fmt::format("{}", fmt::join(debug, " "));
        if (!options.allowDebug)
            throw InvalidDataError(fmt::format(
                "launcher {} carries debug sections ({}): publish the stripped build (ZelvoChat_Setup_publish), "
                "or pass --allow-debug", launcher.string(), list));
        say(fmt::format("warning: launcher {} carries debug sections ({})", launcher.string(), list));
    }
    fs::create_directories(out.parent_path());
    if (options.codeSigning) {
        if (sections.format != ExecutableFormat::Pe)
            throw InvalidDataError("only a Windows (PE) launcher can be Authenticode-signed: " + launcher.string());
        SignAuthenticode(*options.codeSigning, launcher, out);
        say("Authenticode-signed " + launcher.string());
    } else {
        fs::copy_file(launcher, out, fs::copy_options::overwrite_existing);
    }
    ::chmod(out.c_str(), 0755);
}

PreparedLauncher::PreparedLauncher(const fs::path& launcher, const LauncherOptions& options,
                                   const std::function<void(const std::string&)>& say) {
    // mkdtemp replaces the X characters in place, so it needs this writable string, which
    // afterwards holds the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "zelvo-publish-launcher-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw IoError(fmt::format("cannot make a temporary folder {}: {}", pattern, std::strerror(errno)));
    folder_ = pattern;
    file_ = folder_ / kLauncherFileName;
    try {
        PrepareLauncher(launcher, file_, options, say);
        hash_ = ZelvoHashing::ComputeSha256Async(file_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the folder is
        // removed here. The error_code overload keeps a failed removal from replacing the original
        // exception.
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw;
    }
    say("launcher sha256 " + hash_);
}

PreparedLauncher::~PreparedLauncher() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

// Must name the same place below the root as AddressIn. "{domain}" stays in the text as a
// placeholder.
std::string PreparedLauncher::UrlTemplate() const {
    return std::string("{domain}/launcher/") + hash_ + "/" + kLauncherFileName;
}

fs::path PreparedLauncher::AddressIn(const fs::path& root) const { return root / "launcher" / hash_ / kLauncherFileName; }

}  // namespace zelvo::publish
