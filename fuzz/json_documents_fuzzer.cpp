// Both document readers in both member-match modes, and the installed-manifest file read from
// disk. A document either reads or fails with JsonError; anything else (another exception, a
// sanitizer report) is a finding. What reads must write back and read again to the same
// record, and the installed-manifest file must read exactly as the text does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "config/zelvo_folders.h"
#include "documents/json_mapping.h"
#include "fuzz_support.h"
#include "update/installed_record.h"

namespace zelvo::fuzz {
namespace {

using json::MemberMatch;

// The record, nullopt for the literal null, or the JsonError's text.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

template <class T, class Read>
Outcome<T> Capture(Read read) {
    try {
        return {read(), std::nullopt};
    } catch (const JsonError& e) {
        return {std::nullopt, std::string(e.what())};
    }
}

// What was read, written again, reads back to the same record in both modes. Text that is not
// UTF-8 cannot be written, but the parser never lets such text through.
template <class T, class Read, class Write>
void CheckRoundTrip(const std::optional<T>& record, Read read, Write write, const char* document) {
    if (!record) return;
    const std::string written = write(*record);
    for (MemberMatch match : {MemberMatch::Exact, MemberMatch::IgnoreCase}) {
        if (read(written, match) != record)
            Finding(std::string(document) + " does not read back to the same record: " + written);
    }
}

// Returns the exact-match outcome, the mode of the installed-manifest file.
template <class T, class Read, class Write>
Outcome<T> ReadBothModes(std::string_view text, Read read, Write write, const char* document) {
    Outcome<T> exact;
    for (MemberMatch match : {MemberMatch::Exact, MemberMatch::IgnoreCase}) {
        auto outcome = Capture<T>([&] { return read(text, match); });
        CheckRoundTrip(outcome.value, read, write, document);
        if (match == MemberMatch::Exact) exact = outcome;
    }
    return exact;
}

// The installed-manifest file lives in <XDG_DATA_HOME>/.zelvo-chat/integrity.xef.
std::filesystem::path InstalledManifestFile() {
    static const std::filesystem::path file = [] {
        const auto data = ScratchFolder() / "data";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        std::filesystem::create_directories(data / ".zelvo-chat");
        return data / ".zelvo-chat" / "integrity.xef";
    }();
    return file;
}

}  // namespace
}  // namespace zelvo::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelvo::fuzz::QuietLog();
    zelvo::fuzz::InstalledManifestFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo;
    using namespace zelvo::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ReadBothModes<GlobalConfig>(
        text, [](std::string_view t, json::MemberMatch m) { return json::ReadGlobalConfig(t, m); },
        [](const GlobalConfig& c) { return json::WriteGlobalConfig(c); }, "bootstrap document");
    const auto exact = ReadBothModes<UpdateManifest>(
        text, [](std::string_view t, json::MemberMatch m) { return json::ReadUpdateManifest(t, m); },
        [](const UpdateManifest& m) { return json::WriteUpdateManifest(m); }, "release manifest");

    // The file reads as its text does; its failure names the file before the same message.
    WriteBytes(InstalledManifestFile(), text);
    auto installed = Capture<UpdateManifest>([] { return ReadManifestAsync(ZelvoFolders::FromRoamingAppData()); });
    if (installed.error && exact.error &&
        *installed.error == InstalledManifestFile().string() + ": " + *exact.error)
        installed.error = exact.error;
    if (!(installed == exact)) Finding("the installed-manifest file reads differently from its text");
    return 0;
}
