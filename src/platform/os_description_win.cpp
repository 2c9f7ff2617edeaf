/*
 * Builds the log line from the Windows version, the processor architecture and, under Wine, Wine's
 * version. The two version functions look their entry points up in ntdll at run time, so a missing
 * export shortens the text instead of stopping the program from loading.
 */
#include <string>

#include "platform/os_description.h"
#include "platform/win32_support.h"

namespace zelvo::platform {
namespace {

// GetVersionEx answers what the manifest's compatibility list allows; RtlGetVersion answers
// the real version.
std::string WindowsVersion() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is mapped into every Windows process, and GetModuleHandleW adds no reference, so there
    // is nothing to free.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    OSVERSIONINFOW info{};
    // The call reads this size to learn which structure it was given, so it must be set first.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!get || get(&info) != 0) return "Windows";
    return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
           std::to_string(info.dwBuildNumber);
}

std::string Architecture() {
    SYSTEM_INFO info{};
    // Reports the machine, not the process: a 32-bit x86 build on 64-bit Windows yields "x64",
    // where GetSystemInfo would yield "x86".
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "x64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "arm64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        default: return "architecture " + std::to_string(info.wProcessorArchitecture);
    }
}

std::string WineVersion() {
    using WineGetVersionFn = const char*(CDECL*)();
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports this function; on real Windows the pointer is null and the result
    // is empty.
    const auto get = ntdll ? reinterpret_cast<WineGetVersionFn>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                           : nullptr;
    const char* v = get ? get() : nullptr;
    return v ? v : "";
}

}  // namespace

std::string OsDescription() {
    std::string text = WindowsVersion() + " " + Architecture();
    if (win32::RunningUnderWine()) text += " (Wine " + WineVersion() + ")";
    return text;
}

}  // namespace zelvo::platform
