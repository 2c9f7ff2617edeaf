// Stands in for another program that keeps a file of the installation open (a virus scanner,
// an indexer, a client started by hand):
//   zelvo_file_holder hold <file> <name>
//     opens <file> for reading, sharing reading and writing but not deletion, prints
//     "holding <file>" once it has it, and keeps it open until "release <name>" is run;
//     exits 0 then, 1 when the file cannot be opened.
//   zelvo_file_holder release <name>
//     tells the holder of that name to close its file and exit; exits 1 when none runs.
// The two meet at a named event of the session, so the holder waits for no timer.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring EventName(const wchar_t* name) { return std::wstring(L"Local\\zelvo-file-holder-") + name; }

int Hold(const wchar_t* file, const wchar_t* name) {
    // Made before the file is opened: once "holding" is printed, a release reaches it.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, EventName(name).c_str());
    if (!release) {
        std::fprintf(stderr, "cannot make the event: error %lu\n", GetLastError());
        return 1;
    }
    HANDLE held = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %ls: error %lu\n", file, GetLastError());
        return 1;
    }
    std::printf("holding %ls\n", file);
    std::fflush(stdout);
    WaitForSingleObject(release, INFINITE);
    CloseHandle(held);
    CloseHandle(release);
    std::printf("released %ls\n", file);
    std::fflush(stdout);
    return 0;
}

int Release(const wchar_t* name) {
    HANDLE release = OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(name).c_str());
    if (!release) {
        std::fprintf(stderr, "no holder named %ls runs: error %lu\n", name, GetLastError());
        return 1;
    }
    const bool set = SetEvent(release);
    CloseHandle(release);
    return set ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"hold") return Hold(argv[2], argv[3]);
    if (argc == 3 && std::wstring(argv[1]) == L"release") return Release(argv[2]);
    std::fputs("usage: zelvo_file_holder hold <file> <name> | release <name>\n", stderr);
    return 2;
}
