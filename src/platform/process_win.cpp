#include <objbase.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "platform/command_line.h"
#include "platform/long_path.h"
#include "platform/process.h"  // after <shellapi.h>: takes back the name ShellExecute
#include "platform/win32_support.h"

namespace zelvo::platform {

const char* const kStartTargetOs = "windows";
namespace {

namespace fs = std::filesystem;
using win32::ErrorText;
using win32::Handle;
using win32::PathText;
using win32::Utf8;
using win32::Wide;

[[noreturn]] void ThrowStartFailure(const fs::path& file, DWORD error) {
    throw PlatformError("cannot start " + PathText(file) + ": " + ErrorText(error));
}

// The shell's execute operation may hand the start to a COM component (a document's handler, a
// verb of a shell extension); it wants COM on the calling thread then. A thread that already
// runs COM in another mode keeps it. A program file is started by the shell itself, so its start
// sets up no apartment: that costs a hidden window, which under Wine loads the display driver
// and the theme at every start of the client.
class ComScope {
public:
    explicit ComScope(const fs::path& file)
        : initialized_(!IsProgramFile(file) &&
                       SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (initialized_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    static bool IsProgramFile(const fs::path& file) { return _wcsicmp(file.extension().c_str(), L".exe") == 0; }
    bool initialized_;
};

// Handles a child may inherit: only those named here, never whatever else is inheritable in
// the process at that moment (another thread's pipes would keep their readers waiting).
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buffer_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size) ||
            !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            throw PlatformError("cannot prepare a process start: " + ErrorText(GetLastError()));
        }
    }
    ~InheritedHandles() { DeleteProcThreadAttributeList(list_); }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> buffer_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// What a started program sees as its path and working folder is the plain form: the extended
// one is not taken as a current folder, and a program started by it would inherit it.
fs::path PlainFull(const fs::path& file) { return PlainPath(FullPath(file)); }

struct Redirection {
    HANDLE input, output, error;
};

// CreateProcessW without a window, always with the program's full path: CreateProcessW's own
// search for a bare name starts in the launcher's folder and the working folder, where a
// downloaded file could stand in for a system program.
PROCESS_INFORMATION CreateHidden(const DirectStartInfo& info, const Redirection* redirection) {
    const fs::path program = info.file.has_parent_path() ? PlainFull(info.file) : win32::SystemFolder() / info.file;
    std::wstring commandLine = Wide(BuildWindowsCommandLine(PathText(program), info.arguments));
    const std::wstring folder = PlainPath(info.workingDirectory).native();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = redirection ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    std::optional<InheritedHandles> inherited;
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (redirection) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = redirection->input;
        startup.StartupInfo.hStdOutput = redirection->output;
        startup.StartupInfo.hStdError = redirection->error;
        inherited.emplace(std::vector<HANDLE>{redirection->input, redirection->output, redirection->error});
        startup.lpAttributeList = inherited->List();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                        redirection ? TRUE : FALSE, flags, nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &process)) {
        ThrowStartFailure(program, GetLastError());
    }
    CloseHandle(process.hThread);
    return process;
}

struct Pipe {
    Handle read, write;
};

// The write end is inherited by the child; the read end stays with us.
Pipe MakeOutputPipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 0)) throw PlatformError("cannot create a pipe: " + ErrorText(GetLastError()));
    Pipe pipe{Handle(read), Handle(write)};
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

Handle OpenNullInput() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) throw PlatformError("cannot open NUL: " + ErrorText(GetLastError()));
    return Handle(input);
}

void ReadToEnd(HANDLE pipe, std::string& text) {
    char buffer[16384];
    DWORD read = 0;
    // Ends with ERROR_BROKEN_PIPE once the child (and every copy of the write end) is gone.
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
}

int WaitForExitCode(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

}  // namespace

ProcessId ShellExecute(const ShellStartInfo& info) {
    const ComScope com(info.file);
    // A bare name is left to the shell's own lookup; a path is taken from our working folder.
    const std::wstring file = info.file.has_parent_path() ? PlainFull(info.file).native() : info.file.native();
    const std::wstring parameters = Wide(JoinWindowsArguments(info.arguments));
    const std::wstring folder = PlainPath(info.workingDirectory).native();

    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // No error dialogs: a failure comes back to the caller. NOASYNC: the caller may exit at once.
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    execute.lpFile = file.c_str();
    execute.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    execute.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&execute)) ThrowStartFailure(info.file, GetLastError());
    // No process handle when the start was handed to an already running program.
    if (!execute.hProcess) return 0;
    Handle process(execute.hProcess);
    return GetProcessId(process.Get());
}

ProcessResult RunAndWait(const DirectStartInfo& info) {
    if (!info.captureOutput) {
        Handle process(CreateHidden(info, nullptr).hProcess);
        return {WaitForExitCode(process.Get()), {}, {}};
    }
    Handle input = OpenNullInput();
    Pipe out = MakeOutputPipe(), err = MakeOutputPipe();
    const Redirection redirection{input.Get(), out.write.Get(), err.write.Get()};
    Handle process(CreateHidden(info, &redirection).hProcess);
    // Our copies of the write ends must go, or the reads would never see the end.
    out.write.Reset();
    err.write.Reset();
    input.Reset();

    // Anonymous pipes cannot be waited on together: standard error gets a reader thread of its
    // own, so a child that fills one pipe while we read the other never blocks.
    ProcessResult result;
    std::thread errorReader([&] { ReadToEnd(err.read.Get(), result.standardError); });
    ReadToEnd(out.read.Get(), result.standardOutput);
    errorReader.join();
    result.exitCode = WaitForExitCode(process.Get());
    return result;
}

ProcessId StartDetached(const DirectStartInfo& info) {
    PROCESS_INFORMATION process = CreateHidden(info, nullptr);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

std::vector<ProcessEntry> ListProcesses() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) throw PlatformError("cannot list processes: " + ErrorText(GetLastError()));
    std::vector<ProcessEntry> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        ProcessEntry process{entry.th32ProcessID, {}};
        // System processes and those of other users may refuse: their path stays unknown.
        if (Handle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)); handle) {
            wchar_t path[32768];
            DWORD length = static_cast<DWORD>(std::size(path));
            if (QueryFullProcessImageNameW(handle.Get(), 0, path, &length)) process.executable = std::wstring(path, length);
        }
        processes.push_back(std::move(process));
    }
    return processes;
}

bool ProcessExists(ProcessId id) {
    if (id <= 0 || id > MAXDWORD) return false;
    Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
    return WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

bool KillProcess(ProcessId id) {
    if (id <= 0 || id > MAXDWORD) return false;
    Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
    if (!process || WaitForSingleObject(process.Get(), 0) != WAIT_TIMEOUT) return false;
    if (!TerminateProcess(process.Get(), 1)) return false;
    // TerminateProcess only starts the end; wait a bounded time so the caller sees it gone.
    WaitForSingleObject(process.Get(), 10000);
    return true;
}

ProcessId CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace zelvo::platform
