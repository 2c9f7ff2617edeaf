#pragma once
// One base class for every failure the program raises. Inner failures are chained with
// std::throw_with_nested; FullText renders type, message, nested causes and a stack trace.
#include <exception>
#include <stdexcept>
#include <string>

namespace zelvo {

class ZelvoError : public std::runtime_error {
public:
    explicit ZelvoError(const std::string& message);
    // Stack trace captured where the failure was constructed (empty where the platform gives none).
    const std::string& StackTrace() const noexcept { return stackTrace_; }

private:
    std::string stackTrace_;
};

// Kinds a caller may want to tell apart; the names show up in the crash text.
#define ZELVO_ERROR_KIND(Name)                                   \
    class Name : public ZelvoError {                             \
    public:                                                      \
        using ZelvoError::ZelvoError;                            \
    }

ZELVO_ERROR_KIND(IoError);               // file system
ZELVO_ERROR_KIND(JsonError);             // unreadable documents
ZELVO_ERROR_KIND(InvalidDataError);      // values that break the rules (names, versions, paths)
ZELVO_ERROR_KIND(IntegrityError);        // hash mismatches
ZELVO_ERROR_KIND(SignatureError);        // documents without a valid signature of a trusted key
ZELVO_ERROR_KIND(ArchiveError);          // 7z reading and unpacking
ZELVO_ERROR_KIND(NotSupportedError);     // e.g. the chat client is running
ZELVO_ERROR_KIND(NotImplementedError);   // unknown hook tools
ZELVO_ERROR_KIND(InvalidOperationError); // calls in a state that does not allow them
ZELVO_ERROR_KIND(PlatformError);         // an OS service failed
ZELVO_ERROR_KIND(KeyStoreError);         // the per-user key store
ZELVO_ERROR_KIND(TransferError);         // a download below the minimum rate

#undef ZELVO_ERROR_KIND

// A file or folder another process holds open (Windows: a sharing violation, a running program):
// an attempt at a later time may succeed.
class FileInUseError : public IoError {
public:
    using IoError::IoError;
};

// Too little free space for what a run must write; the message names the amounts and the place.
class InsufficientSpaceError : public IoError {
public:
    using IoError::IoError;
};

// Transfers and non-2xx answers; Status() is the answer's status, 0 when there was none.
class HttpError : public ZelvoError {
public:
    explicit HttpError(const std::string& message, long status = 0) : ZelvoError(message), status_(status) {}
    long Status() const noexcept { return status_; }

private:
    long status_;
};

// Demangled dynamic type name of a failure, e.g. "zelvo::IoError".
std::string TypeName(const std::exception& e);

// "type: message", then one "---> type: message" line per nested cause, then the stack trace.
std::string FullText(const std::exception& e);
std::string FullText(std::exception_ptr e);

// Throws T(message) with the currently handled failure nested inside it.
template <class T>
[[noreturn]] void ThrowNested(const std::string& message) {
    std::throw_with_nested(T(message));
}

}  // namespace zelvo
