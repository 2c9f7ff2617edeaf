// Stands in for a program that someone saved where the launcher could pick it up by its name
// (a powershell.exe in the download folder), or for the system's PowerShell itself: when run, it
// records so in "<its file name>.ran" beside itself, with its command line, one line each run.
// Then it prints ZELVO_STAND_IN_OUTPUT (when set) to standard output and exits with
// ZELVO_STAND_IN_EXIT_CODE (default 0); it makes nothing else.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768) return 1;
    const std::wstring record = std::wstring(self, length) + L".ran";
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const std::wstring line = std::wstring(GetCommandLineW()) + L"\r\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    if (const char* output = std::getenv("ZELVO_STAND_IN_OUTPUT")) {
        std::fputs(output, stdout);
        std::fflush(stdout);
    }
    const char* code = std::getenv("ZELVO_STAND_IN_EXIT_CODE");
    return code ? std::atoi(code) : 0;
}
