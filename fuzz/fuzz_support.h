#pragma once
// What every fuzz target shares: a quiet logger, a private scratch folder, file helpers and
// the way a finding ends the run.
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::fuzz {

// Replaces the engine's console logger with one without sinks: the warnings about skipped
// entries would otherwise flood the fuzzer's output.
void QuietLog();

// A folder of this process's own under $TMPDIR (or /tmp), removed when the process exits.
const std::filesystem::path& ScratchFolder();

// Harness faults (a temp file that cannot be written) abort like findings, but say so.
void WriteBytes(const std::filesystem::path& file, std::string_view bytes);
std::string ReadBytes(const std::filesystem::path& file);

// Prints what was found and aborts, which libFuzzer reports as a crash with its input saved.
[[noreturn]] void Finding(const std::string& what);

}  // namespace zelvo::fuzz
