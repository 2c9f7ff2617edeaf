// bench_wine_floor.exe <url> <client> <working folder> [arguments...]: besides fetching the
// documents, the work any launcher on Windows does at a current start, as ours does it: the
// system proxy looked up for the bootstrap address through the platform layer (Internet
// Settings, automatic detection), and the client started with CreateProcessW, not waited for.
// The lookup runs at once; the client starts when standard input ends, which the benchmark
// closes once the documents are fetched.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/system_proxy.h"
#include "platform/win32_support.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_wine_floor <url> <client> <working folder> [arguments...]\n");
        return 2;
    }
    const std::string url = argv[1];
    zelvo::platform::StartSystemProxyLookup(url);
    zelvo::platform::SystemProxyFor(url);
    while (std::fgetc(stdin) != EOF) {
    }
    const std::vector<std::string> arguments(argv + 4, argv + argc);
    std::wstring commandLine = zelvo::platform::win32::Wide(zelvo::platform::BuildWindowsCommandLine(argv[2], arguments));
    const std::wstring folder = zelvo::platform::win32::Wide(argv[3]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
        std::fprintf(stderr, "bench_wine_floor: the client did not start (error %lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
