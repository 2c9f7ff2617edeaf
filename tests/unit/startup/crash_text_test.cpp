// The failure text that the crash box and the log show.
#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"

namespace zelvo {
namespace {

// Turns a throw into the exception_ptr that FullText takes; the pointer keeps the exception alive
// after the catch block ends. The parameter is a plain function pointer, so a lambda passed here
// cannot capture anything.
std::exception_ptr Capture(void (*thrower)()) {
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

[[noreturn]] void ThrowIoError() { throw IoError("cannot write C:/x/zelvo.exe"); }

// Builds the chain from the inside out: each ThrowNested runs in a catch block, so the exception
// being handled there becomes the cause of the new one.
[[noreturn]] void ThrowThreeDeep() {
    try {
        try {
            throw std::runtime_error("No space left on device");
        } catch (...) {
            ThrowNested<IoError>("cannot write C:/x/zelvo.exe");
        }
    } catch (...) {
        ThrowNested<InvalidOperationError>("install failed");
    }
}

TEST(CrashText, ShowsTypeMessageNestedCausesThenTheTrace) {
    const std::string text = FullText(Capture(&ThrowThreeDeep));
    // rfind from position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix. The trace itself is not compared.
    EXPECT_EQ(text.rfind("zelvo::InvalidOperationError: install failed\n"
                         " ---> zelvo::IoError: cannot write C:/x/zelvo.exe\n"
                         " ---> std::runtime_error: No space left on device\n"
                         "   at ",
                         0),
              0u)
        << text;
    // libstdc++ wraps nested exceptions in a type of this name, which must not appear in place of
    // the error's own type.
    EXPECT_EQ(text.find("_Nested_exception"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
}

TEST(CrashText, ShowsTheTraceOfTheDeepestFailureThatHasOne) {
    // That trace runs down to where the fault arose; the outer one ends in a catch block.
    auto failure = Capture(&ThrowThreeDeep);
    std::string innerTrace;
    // Unwraps one level by hand: the outer failure is caught as std::nested_exception, and its
    // cause as the IoError whose trace is expected. The std::runtime_error below that carries no
    // trace.
    try {
        std::rethrow_exception(failure);
    } catch (const std::nested_exception& outer) {
        try {
            outer.rethrow_nested();
        } catch (const IoError& inner) {
            innerTrace = inner.StackTrace();
        }
    }
    // pop_back on an empty string is undefined, and an empty trace would prove nothing.
    ASSERT_FALSE(innerTrace.empty());
    innerTrace.pop_back();  // the text carries no final line break
    const std::string text = FullText(failure);
    EXPECT_TRUE(text.ends_with("\n" + innerTrace)) << text;
}

TEST(CrashText, AFailureWithoutCauses) {
    const std::string text = FullText(Capture(&ThrowIoError));
    EXPECT_EQ(text.rfind("zelvo::IoError: cannot write C:/x/zelvo.exe\n   at ", 0), 0u) << text;
}

// A thrown int has no message to show, so a fixed text takes its place, as a cause or alone. A
// null pointer gives empty text.
TEST(CrashText, CausesThatAreNoStandardFailure) {
    auto failure = Capture([] {
        try {
            throw 42;
        } catch (...) {
            ThrowNested<HttpError>("request failed");
        }
    });
    EXPECT_EQ(FullText(failure).rfind("zelvo::HttpError: request failed\n ---> unknown failure", 0), 0u);
    EXPECT_EQ(FullText(Capture([] { throw 7; })), "unknown failure");
    EXPECT_EQ(FullText(std::make_exception_ptr(std::logic_error("plain"))), "std::logic_error: plain");
    EXPECT_EQ(FullText(std::exception_ptr{}), "");
}

}  // namespace
}  // namespace zelvo
