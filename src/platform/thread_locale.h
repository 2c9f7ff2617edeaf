#pragma once
// libarchive converts 7z's UTF-16 entry names through the calling thread's locale: in the "C"
// locale that the process may run under, non-ASCII names come back NULL or garbled. A UTF-8
// LC_CTYPE for this thread alone, for the length of a scope, leaves the rest of the process as
// it was. Windows builds of libarchive hand out names through their wide-character form, so
// there it does nothing.

namespace zelvo::platform {

class ScopedUtf8ThreadLocale {
public:
    ScopedUtf8ThreadLocale();
    ~ScopedUtf8ThreadLocale();
    ScopedUtf8ThreadLocale(const ScopedUtf8ThreadLocale&) = delete;
    ScopedUtf8ThreadLocale& operator=(const ScopedUtf8ThreadLocale&) = delete;

private:
    void* utf8_ = nullptr;      // the POSIX locale_t in force for the scope
    void* previous_ = nullptr;  // the thread's locale before it
};

}  // namespace zelvo::platform
