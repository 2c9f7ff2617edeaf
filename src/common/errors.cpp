/*
 * Captures a stack trace when a ZelvoError is constructed and turns a failure with its nested
 * causes into text. FullText starts Render, which calls itself for each nested cause, appends type
 * and message to one string and keeps a single trace, printed last. Symbol and type names are
 * demangled through the C++ ABI, and the mangled name stands in where that fails.
 */
#include "common/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define ZELVO_HAVE_BACKTRACE 1
#endif

namespace zelvo {
namespace {

#ifdef ZELVO_HAVE_BACKTRACE
// "module(mangled+0x1f) [0xaddr]" -> "demangled (module)"; other forms are kept as they are.
std::string ReadableFrame(const char* symbol) {
    std::string_view text(symbol);
    auto open = text.find('(');
    auto plus = text.find('+', open == std::string_view::npos ? 0 : open);
    // A frame without a symbol name, such as "app(+0x1f) [0x1]", has its plus right after the
    // bracket and is kept whole, since there is nothing to demangle.
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(text);
    std::string mangled(text.substr(open + 1, plus - open - 1));
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, so it must go back through free, not delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    // A plain C name is not a mangled one and fails to demangle: "app(main+0x1f) [0x1]" becomes
    // "main (app)".
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    return name + " (" + std::string(text.substr(0, open)) + ")";
}
#endif

std::string CaptureStackTrace() {
#ifdef ZELVO_HAVE_BACKTRACE
    void* frames[48];
    int n = backtrace(frames, 48);
    // backtrace_symbols returns the pointers and their strings in one malloc'd block, so the
    // single free covers both. It gives null when memory runs out, and the trace is then empty.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, n), &std::free);
    if (!symbols) return {};
    std::string out;
    // Frame 0 and 1 are this function and the ZelvoError constructor.
    for (int i = 2; i < n; ++i) {
        out += "   at ";
        out += ReadableFrame(symbols.get()[i]);
        out += '\n';
    }
    return out;
#else
    return {};
#endif
}

void Render(const std::exception& e, std::string& out, std::string& trace, int depth) {
    if (depth > 0) out += "\n ---> ";
    out += TypeName(e);
    out += ": ";
    out += e.what();
    // The deepest failure's trace reaches from the entry down to where the fault arose; an
    // outer failure's trace ends in the catch block that wrapped it.
    if (auto* z = dynamic_cast<const ZelvoError*>(&e); z && !z->StackTrace().empty()) trace = z->StackTrace();
    try {
        // Does nothing when e carries no nested failure, which is what ends the recursion.
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        Render(inner, out, trace, depth + 1);
    } catch (...) {
        out += "\n ---> unknown failure";
    }
}

}  // namespace

ZelvoError::ZelvoError(const std::string& message)
    : std::runtime_error(message), stackTrace_(CaptureStackTrace()) {}

std::string TypeName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
    // std::throw_with_nested throws a library type derived from the given one; name the given one.
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    // "std::_Nested_exception<zelvo::IoError>" has 38 characters; without the 23 of the prefix and
    // the closing bracket, the 14 of "zelvo::IoError" remain.
    if (name.size() > wrapper.size() && name.compare(0, wrapper.size(), wrapper) == 0 && name.back() == '>')
        name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
    return name;
}

std::string FullText(const std::exception& e) {
    std::string out, trace;
    Render(e, out, trace, 0);
    if (!trace.empty()) {
        out += '\n';
        out += trace;
        while (!out.empty() && out.back() == '\n') out.pop_back();
    }
    return out;
}

std::string FullText(std::exception_ptr e) {
    // Rethrowing a null exception_ptr is undefined, so no failure gives an empty text.
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return FullText(ex);
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace zelvo
