#pragma once
// libarchive converts 7z's UTF-16 entry names through the calling thread's locale: in the "C"
// locale that the process may run under, non-ASCII names come back NULL or garbled. POSIX: a
// UTF-8 LC_CTYPE for this thread alone, for the object's lifetime, leaving the rest of the
// process as it was. Windows: nothing to do, libarchive hands names out in their wide form.
namespace zelvo::platform {

class Utf8ThreadLocale {
public:
    Utf8ThreadLocale();
    ~Utf8ThreadLocale();
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
    void* utf8_ = nullptr;
    void* previous_ = nullptr;
};

}  // namespace zelvo::platform
