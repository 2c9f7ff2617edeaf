#pragma once
// Draws the installation window's content (heading, counter, rows) into a window with
// Direct2D and DirectWrite, in device-independent pixels at the window's DPI.
#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>
#include <wrl/client.h>

#include "ui/progress_rows.h"

namespace zelvo::ui {

class D2DPainter {
public:
    // Throws PlatformError when the factories cannot be made.
    D2DPainter();

    // `phase` (0..1) moves the indeterminate bars.
    void Paint(HWND window, const ProgressRows& rows, double phase);
    void Resize(HWND window);
    void SetDpi(UINT dpi);

private:
    void MakeTarget(HWND window);
    void Text(const std::wstring& text, IDWriteTextFormat* format, D2D1_RECT_F box, D2D1_COLOR_F colour);
    void Bar(D2D1_RECT_F box, const ProgressRow& row, double phase);

    Microsoft::WRL::ComPtr<ID2D1Factory> factory_;
    Microsoft::WRL::ComPtr<IDWriteFactory> write_;
    Microsoft::WRL::ComPtr<ID2D1HwndRenderTarget> target_;
    Microsoft::WRL::ComPtr<ID2D1SolidColorBrush> brush_;
    Microsoft::WRL::ComPtr<IDWriteTextFormat> heading_, counter_, title_, percent_;
    UINT dpi_ = 96;
};

}  // namespace zelvo::ui
