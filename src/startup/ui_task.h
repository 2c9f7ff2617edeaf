#pragma once
// Coroutines that live on the UI thread. `co_await OffUiThread(work)` runs `work` on a worker
// thread without blocking the UI thread and continues on the UI thread with its result (or
// rethrows its failure there), so an asynchronous flow reads top to bottom.
#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace zelvo::startup {

// A lazily started coroutine without result; awaiting it runs it and rethrows its failure.
class UiTask {
public:
    struct promise_type {
        std::exception_ptr failure;
        std::coroutine_handle<> continuation;

        UiTask get_return_object() { return UiTask(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct ResumeAwaiter {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                    auto next = h.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() noexcept {}
            };
            return ResumeAwaiter{};
        }
        void return_void() {}
        void unhandled_exception() { failure = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    UiTask(UiTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    UiTask(const UiTask&) = delete;
    UiTask& operator=(const UiTask&) = delete;
    ~UiTask() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    void await_resume() const {
        if (handle_.promise().failure) std::rethrow_exception(handle_.promise().failure);
    }

private:
    explicit UiTask(Handle handle) : handle_(handle) {}
    Handle handle_;
};

// A coroutine that starts at once and that nobody awaits; it frees itself when it ends. Its
// body must handle its own failures.
struct FireAndForget {
    struct promise_type {
        FireAndForget get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

// Awaitable: runs `work` on a worker thread, then resumes the awaiting coroutine on the thread
// of the application object (the UI thread) with `work`'s result.
template <class Work>
auto OffUiThread(Work work) {
    using Result = std::invoke_result_t<Work&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;

    struct Awaiter {
        Work work;
        std::optional<Stored> result;
        std::exception_ptr failure;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> awaiting) {
            std::thread([this, awaiting] {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work();
                        result.emplace(true);
                    } else {
                        result.emplace(work());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                QMetaObject::invokeMethod(QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                                          Qt::QueuedConnection);
            }).detach();
        }
        Result await_resume() {
            if (failure) std::rethrow_exception(failure);
            if constexpr (!std::is_void_v<Result>) return std::move(*result);
        }
    };
    return Awaiter{std::move(work), std::nullopt, nullptr};
}

}  // namespace zelvo::startup
