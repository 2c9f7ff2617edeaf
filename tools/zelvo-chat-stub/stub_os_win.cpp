/*
 * Gives the stub its Windows stop request, pipe and UTF-8 texts. A console control handler sets an
 * event that WaitForStopRequest waits on; PrepareForStopRequest must come first, since it creates
 * that event.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "stub_os.h"

namespace zelvo::stub {
namespace {

std::string Utf8(const wchar_t* text) {
    // The size includes the terminating zero: "abc" gives 4 and a string of 3, and the second call
    // puts the zero on the string's own terminator. A size of 1 is an empty text, 0 a failed
    // conversion.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

HANDLE stopEvent = nullptr;

// Windows calls this on a thread of its own; FALSE passes the event on to the next handler.
BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    SetEvent(stopEvent);
    return TRUE;
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page; split the wide command line instead.
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; argv && i < count; ++i) arguments.push_back(Utf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

std::string PathText(const std::filesystem::path& path) { return Utf8(path.c_str()); }

void PrepareForStopRequest() {
    // Manual-reset, so a request that comes before the wait begins is not lost.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void WaitForStopRequest() { WaitForSingleObject(stopEvent, INFINITE); }

PipeHolder::PipeHolder(const std::string& name) {
    // Widens byte by byte, which suits ASCII names only.
    const std::wstring full = L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end());
    HANDLE pipe = CreateNamedPipeW(full.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "zelvo-chat-stub: pipe '%s' not held (error %lu); running on\n", name.c_str(), GetLastError());
        return;
    }
    handle_ = reinterpret_cast<long long>(pipe);
}

PipeHolder::~PipeHolder() {
    if (Held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zelvo::stub
