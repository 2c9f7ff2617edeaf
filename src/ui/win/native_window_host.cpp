#include "ui/win/native_window_host.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/log.h"
#include "platform/message_box.h"
#include "platform/win32_support.h"
#include "ui/kept_download_reports.h"
#include "ui/progress_rows.h"
#include "ui/row_events.h"
#include "ui/win/d2d_painter.h"

namespace zelvo::ui {
namespace {

constexpr wchar_t kClassName[] = L"ZelvoInstallationWindow";
constexpr int kWidth = 500, kHeight = 300;  // client area, device-independent pixels
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // fixed size
constexpr UINT kInvoke = WM_APP + 1;       // lParam: std::function<void()>*, run and deleted
constexpr UINT kFlushReports = WM_APP + 2;  // apply the kept download reports
constexpr UINT kRunEnded = WM_APP + 3;
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kAnimationMs = 16;
constexpr ULONGLONG kSweepMs = 1500;  // one pass of an indeterminate bar

// Per-monitor v2 from the manifest; set here too, for a program started without it.
void MakeDpiAware() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    if (auto set = reinterpret_cast<SetContextFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
        set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; fails when already set
}

UINT DpiOf(HWND window) {
    using GetDpiFn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi) {
        if (const UINT dpi = getDpi(window)) return dpi;
    }
    HDC dc = GetDC(window);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The outer size for a client area of kWidth x kHeight at `dpi`.
SIZE WindowSize(UINT dpi) {
    RECT rect{0, 0, MulDiv(kWidth, static_cast<int>(dpi), 96), MulDiv(kHeight, static_cast<int>(dpi), 96)};
    using AdjustFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = reinterpret_cast<AdjustFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
    if (adjust) adjust(&rect, kStyle, FALSE, 0, dpi);
    else AdjustWindowRectEx(&rect, kStyle, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

class NativeWindowHost final : public WindowHost {
public:
    NativeWindowHost() : uiThread_(GetCurrentThreadId()) {
        MakeDpiAware();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &NativeWindowHost::Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
        wc.lpszClassName = kClassName;
        RegisterClassExW(&wc);  // fails harmlessly when a second host registers it again
    }

    // After the client's start: hiding a framed window under Wine without a window manager
    // waits up to 2 s for one to confirm it (the window is off the screen meanwhile), and
    // that must not delay the client.
    ~NativeWindowHost() override {
        if (!window_) return;
        Hide();
        painter_.reset();
        DestroyWindow(window_);
        Log().info("window: closed");
    }

    // The run is posted before the window is shown: the first paint loads Direct2D and
    // DirectWrite (seconds under Wine), which the run never waits for.
    RunOutcome ShowWhileRunning(const WindowRun& run) override {
        Create();
        std::promise<RunOutcome> promise;
        std::future<RunOutcome> outcome = promise.get_future();
        run.post([this, &run, &promise] {
            std::optional<RunOutcome> result;
            try {
                result = run.run(StatusHandler());
            } catch (...) {
                result = RunOutcome{RunOutcome::Kind::Failed, {}, FullText(std::current_exception()), {}};
            }
            promise.set_value(std::move(*result));
            PostMessageW(window_, kRunEnded, 0, 0);
        });
        Log().info("window: run posted");
        ShowWindow(window_, SW_SHOWNORMAL);
        SetTimer(window_, kAnimationTimer, kAnimationMs, nullptr);
        // Turns until the run has ended. A close hides the window and cancels the run, whose
        // events still need this thread until it stops at its next step boundary.
        MSG msg;
        while (!runEnded_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            if (closed_ && !cancelled_) {
                cancelled_ = true;
                run.cancel();
            }
        }
        Log().info("window: run ended");
        return outcome.get();
    }

    int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) override {
        return platform::ShowMessageBox(text, caption, type);
    }

private:
    // The status handler's callbacks, from the run's threads. Download reports come by the
    // thousand per second: the newest per download is kept and applied once per message; every
    // other event is queued to the UI thread in order and applied there after the kept reports.
    // The run never waits for the window: not for its first paint, which loads the graphics stack.
    UpdateStatusHandler StatusHandler() {
        return UpdateStatusHandler([this](const DownloadProgressWithNameArgs& a) { OnDownload(a); },
                                   [this](const UnpackWithNameArgs& a) { OnUnpack(a); },
                                   [this](const GenericWithNameArgs& a) { OnGeneric(a); },
                                   [this](UpdateStepKind k) { OnStep(k); });
    }
    void OnDownload(const DownloadProgressWithNameArgs& args) {
        if (keptReports_.Keep(args)) PostMessageW(window_, kFlushReports, 0, 0);
    }
    void OnUnpack(const UnpackWithNameArgs& args) {
        OnUi([this, args] { events_.OnUnpackStatus(args); });
    }
    void OnGeneric(const GenericWithNameArgs& args) {
        OnUi([this, args] { events_.OnGenericStatus(args); });
    }
    void OnStep(UpdateStepKind kind) {
        OnUi([this, kind] { events_.OnKindChangedStatus(kind); });
    }

    // The window, sized and placed, not yet shown. The painter is made at the first paint.
    void Create() {
        // Created at 96 DPI size, then sized and centred for the DPI of the monitor it is on.
        window_ = CreateWindowExW(0, kClassName, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
        if (!window_) throw PlatformError("cannot create the installation window: " + platform::win32::ErrorText(GetLastError()));
        dpi_ = DpiOf(window_);
        const SIZE size = WindowSize(dpi_);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof(monitor);
        GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
        const RECT& area = monitor.rcWork;
        SetWindowPos(window_, nullptr, area.left + (area.right - area.left - size.cx) / 2,
                     area.top + (area.bottom - area.top - size.cy) / 2, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        Log().info("window: created");
    }

    // Paints with Direct2D, made at the first paint; when it cannot be made (logged once) the
    // window stays plain dark, and the run goes on.
    void Paint(HDC dc, const RECT& area) {
        if (hidden_) return;
        if (!painter_ && !painterFailed_) {
            const ULONGLONG start = GetTickCount64();
            try {
                painter_.emplace();
                painter_->SetDpi(dpi_);
            } catch (...) {
                painterFailed_ = true;
                LogFailure("cannot draw the installation window", std::current_exception());
            }
            if (painter_) Log().info("window: painter made in {ms} ms", fmt::arg("ms", GetTickCount64() - start));
        }
        if (!painter_) {
            FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            return;
        }
        const ULONGLONG start = GetTickCount64();
        try {
            painter_->Paint(window_, rows_, static_cast<double>(GetTickCount64() % kSweepMs) / kSweepMs);
        } catch (...) {
            LogFailure("cannot draw the installation window", std::current_exception());
        }
        if (!painted_) {
            painted_ = true;
            Log().info("window: first paint in {ms} ms", fmt::arg("ms", GetTickCount64() - start));
        }
    }

    void Hide() {
        if (hidden_) return;
        hidden_ = true;
        KillTimer(window_, kAnimationTimer);
        ShowWindow(window_, SW_HIDE);
        Log().info("window: hidden");
    }

    template <class Work>
    void OnUi(Work work) {
        auto call = std::make_unique<std::function<void()>>([this, work = std::move(work)] {
            FlushReports();
            work();
            Redraw();
        });
        if (GetCurrentThreadId() == uiThread_) return (*call)();
        // A full message queue (ten thousand messages) takes the event at once instead.
        if (PostMessageW(window_, kInvoke, 0, reinterpret_cast<LPARAM>(call.get()))) call.release();
        else SendMessageW(window_, kInvoke, 0, reinterpret_cast<LPARAM>(call.release()));
    }

    void FlushReports() {
        for (const auto& args : keptReports_.Take()) events_.OnDownloadStatus(args);
    }

    void Redraw() {
        if (window_) InvalidateRect(window_, nullptr, FALSE);
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case kInvoke: {
                const std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
                try {
                    (*call)();
                } catch (...) {
                    LogFailure("a progress event could not be shown", std::current_exception());
                }
                return 0;
            }
            case kFlushReports:
                FlushReports();
                Redraw();
                return 0;
            case kRunEnded:
                runEnded_ = true;
                return 0;
            case WM_TIMER:
                if (rows_.HasIndeterminateRow()) Redraw();
                return 0;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                const HDC dc = BeginPaint(window_, &ps);
                Paint(dc, ps.rcPaint);
                EndPaint(window_, &ps);
                return 0;
            }
            case WM_ERASEBKGND:
                return 1;  // Direct2D paints every pixel
            case WM_SIZE:
                if (painter_) painter_->Resize(window_);
                return 0;
            case WM_DPICHANGED: {
                dpi_ = HIWORD(wParam);
                if (painter_) painter_->SetDpi(dpi_);
                const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
                SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                             suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            case WM_CLOSE:
                // The window goes; the run is cancelled by the loop and awaited there.
                closed_ = true;
                ShowWindow(window_, SW_HIDE);
                return 0;
        }
        return DefWindowProcW(window_, message, wParam, lParam);
    }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<NativeWindowHost*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
            self->window_ = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<NativeWindowHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        return self ? self->Handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
    }

    const DWORD uiThread_;
    HWND window_ = nullptr;
    std::optional<D2DPainter> painter_;
    bool painterFailed_ = false;
    bool hidden_ = false;
    bool painted_ = false;
    UINT dpi_ = 96;
    ProgressRows rows_;
    RowEvents events_{rows_};
    KeptDownloadReports keptReports_;
    bool runEnded_ = false;
    bool closed_ = false;
    bool cancelled_ = false;
};

}  // namespace

std::unique_ptr<WindowHost> CreateNativeWindowHost() {
    return std::make_unique<NativeWindowHost>();
}

}  // namespace zelvo::ui
