#pragma once
// Starting, finding and stopping processes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// <windows.h> (through <shellapi.h>) defines ShellExecute as a macro for ShellExecuteW; the
// name below is this layer's own function.
#ifdef ShellExecute
#undef ShellExecute
#endif

namespace zelvo::platform {

using ProcessId = std::int64_t;

// Which start target of the release manifest ("execTarget") this build starts: "windows" on
// Windows; the POSIX build stands in with "linux".
extern const char* const kStartTargetOs;

// A start through the shell's execute operation (ShellExecuteExW on Windows, posix_spawn on
// POSIX): the file, one argument per entry (never re-split), the working folder.
struct ShellStartInfo {
    std::filesystem::path file;
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;
};

// Starts without waiting; returns the new process's id. Throws PlatformError when it cannot start.
ProcessId ShellExecute(const ShellStartInfo& info);

// A direct start with no window; standard output and standard error captured when asked.
struct DirectStartInfo {
    // A name without a folder part: on Windows a program of the system folder, never searched
    // in the launcher's folder, the working folder or PATH (where anyone may have put a file of
    // that name); on POSIX looked up in PATH.
    std::filesystem::path file;
    std::vector<std::string> arguments;  // one argument per entry
    std::filesystem::path workingDirectory;  // empty: the caller's
    bool captureOutput = true;
};

struct ProcessResult {
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

// Starts, waits for the exit and returns its code and output. Throws when it cannot start.
ProcessResult RunAndWait(const DirectStartInfo& info);
// Starts and returns at once; output is not captured.
ProcessId StartDetached(const DirectStartInfo& info);

struct ProcessEntry {
    ProcessId id;
    std::filesystem::path executable;  // empty when unknown
};

std::vector<ProcessEntry> ListProcesses();
bool ProcessExists(ProcessId id);
// Forced stop; false when the process could not be stopped. When it returns true the process
// has ended or is ending (a child of the caller is also collected, on POSIX).
bool KillProcess(ProcessId id);
ProcessId CurrentProcessId();

}  // namespace zelvo::platform
