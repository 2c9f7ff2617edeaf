#include "ui/win/d2d_painter.h"

#include <cmath>

#include "common/errors.h"
#include "platform/native_library.h"
#include "platform/win32_support.h"

namespace zelvo::ui {
namespace {

using Microsoft::WRL::ComPtr;

// Layout in device-independent pixels: the content column starts 20 from the sides and 40
// from the top; each row is a 10-high band holding a 6-high bar, then its text line.
constexpr float kLeft = 20, kTop = 40, kRight = 20, kBottom = 20;
constexpr float kHeadingSize = 21, kSmallSize = 12, kTitleSize = 14;
constexpr float kRowPadding = 5, kBarBand = 10, kBarTop = 2, kBarHeight = 6, kLineHeight = 18, kTextGap = 8;

D2D1_COLOR_F Rgb(UINT32 rgb, float alpha = 1.0f) {
    return D2D1::ColorF(rgb, alpha);
}
const D2D1_COLOR_F kBackground = Rgb(0x161616);
const D2D1_COLOR_F kWhite = Rgb(0xFFFFFF);
const D2D1_COLOR_F kGrey = Rgb(0x808080);
const D2D1_COLOR_F kAccent = Rgb(0x7B68EE);
const D2D1_COLOR_F kTrack = Rgb(0x7B68EE, 0.3f);

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw PlatformError(std::string(what) + " failed: " + platform::win32::ErrorText(static_cast<DWORD>(hr)));
}

// The desktop's message font (Segoe UI on Windows) when DirectWrite has it; otherwise the
// first family it knows (Wine's DirectWrite may know only a few, none of them the message font),
// since text in a family it lacks is not drawn at all.
std::wstring UiFontFamily(IDWriteFactory* write) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    std::wstring wanted = L"Segoe UI";
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) && metrics.lfMessageFont.lfFaceName[0])
        wanted = metrics.lfMessageFont.lfFaceName;
    ComPtr<IDWriteFontCollection> fonts;
    if (FAILED(write->GetSystemFontCollection(&fonts, FALSE))) return wanted;
    for (const std::wstring& family : {wanted, std::wstring(L"Segoe UI")}) {
        UINT32 index = 0;
        BOOL exists = FALSE;
        if (SUCCEEDED(fonts->FindFamilyName(family.c_str(), &index, &exists)) && exists) return family;
    }
    ComPtr<IDWriteFontFamily> first;
    ComPtr<IDWriteLocalizedStrings> names;
    wchar_t name[LF_FACESIZE] = {};
    if (fonts->GetFontFamilyCount() > 0 && SUCCEEDED(fonts->GetFontFamily(0, &first)) &&
        SUCCEEDED(first->GetFamilyNames(&names)) && SUCCEEDED(names->GetString(0, name, LF_FACESIZE)))
        return name;
    return wanted;
}

ComPtr<IDWriteTextFormat> Format(IDWriteFactory* write, const std::wstring& family, float size, DWRITE_FONT_WEIGHT weight,
                                 DWRITE_TEXT_ALIGNMENT align) {
    ComPtr<IDWriteTextFormat> format;
    Check(write->CreateTextFormat(family.c_str(), nullptr, weight, DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                  size, L"en-us", &format),
          "IDWriteFactory::CreateTextFormat");
    format->SetTextAlignment(align);
    format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
    format->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    return format;
}

// Direct2D and DirectWrite are loaded with the first window, not imported: a start that only
// launches the client never paints, and importing them loads the whole graphics stack
// (Direct3D, and under Wine its OpenGL back end and a desktop process) at every start.
template <class Entry>
Entry SystemEntry(const char* library, const char* name) {
    return reinterpret_cast<Entry>(platform::FindNativeSymbol(platform::LoadSystemLibrary(library), name));
}

using CreateD2DFactory = HRESULT(WINAPI*)(D2D1_FACTORY_TYPE, REFIID, const D2D1_FACTORY_OPTIONS*, void**);
using CreateDWriteFactory = HRESULT(WINAPI*)(DWRITE_FACTORY_TYPE, REFIID, IUnknown**);

}  // namespace

D2DPainter::D2DPainter() {
    const auto createD2D = SystemEntry<CreateD2DFactory>("d2d1.dll", "D2D1CreateFactory");
    const auto createDWrite = SystemEntry<CreateDWriteFactory>("dwrite.dll", "DWriteCreateFactory");
    Check(createD2D(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                    reinterpret_cast<void**>(factory_.GetAddressOf())),
          "D2D1CreateFactory");
    Check(createDWrite(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), reinterpret_cast<IUnknown**>(write_.GetAddressOf())),
          "DWriteCreateFactory");
    const std::wstring family = UiFontFamily(write_.Get());
    heading_ = Format(write_.Get(), family, kHeadingSize, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_TEXT_ALIGNMENT_CENTER);
    counter_ = Format(write_.Get(), family, kSmallSize, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_TEXT_ALIGNMENT_CENTER);
    title_ = Format(write_.Get(), family, kTitleSize, DWRITE_FONT_WEIGHT_SEMI_BOLD, DWRITE_TEXT_ALIGNMENT_LEADING);
    percent_ = Format(write_.Get(), family, kSmallSize, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_TEXT_ALIGNMENT_TRAILING);
    // Long titles end in "..." rather than running under the percentage.
    DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
    ComPtr<IDWriteInlineObject> ellipsis;
    if (SUCCEEDED(write_->CreateEllipsisTrimmingSign(title_.Get(), &ellipsis))) title_->SetTrimming(&trimming, ellipsis.Get());
}

void D2DPainter::SetDpi(UINT dpi) {
    dpi_ = dpi;
    if (target_) target_->SetDpi(static_cast<float>(dpi), static_cast<float>(dpi));
}

void D2DPainter::MakeTarget(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const auto props = D2D1::RenderTargetProperties(D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(),
                                                    static_cast<float>(dpi_), static_cast<float>(dpi_));
    const auto hwndProps = D2D1::HwndRenderTargetProperties(
        window, D2D1::SizeU(static_cast<UINT32>(client.right - client.left), static_cast<UINT32>(client.bottom - client.top)));
    Check(factory_->CreateHwndRenderTarget(props, hwndProps, target_.ReleaseAndGetAddressOf()), "CreateHwndRenderTarget");
    Check(target_->CreateSolidColorBrush(kWhite, brush_.ReleaseAndGetAddressOf()), "CreateSolidColorBrush");
}

void D2DPainter::Resize(HWND window) {
    if (!target_) return;
    RECT client{};
    GetClientRect(window, &client);
    target_->Resize(D2D1::SizeU(static_cast<UINT32>(client.right - client.left), static_cast<UINT32>(client.bottom - client.top)));
}

void D2DPainter::Text(const std::wstring& text, IDWriteTextFormat* format, D2D1_RECT_F box, D2D1_COLOR_F colour) {
    brush_->SetColor(colour);
    target_->DrawText(text.c_str(), static_cast<UINT32>(text.size()), format, box, brush_.Get(),
                      D2D1_DRAW_TEXT_OPTIONS_CLIP);
}

void D2DPainter::Bar(D2D1_RECT_F box, const ProgressRow& row, double phase) {
    brush_->SetColor(kTrack);
    target_->FillRectangle(box, brush_.Get());
    brush_->SetColor(kAccent);
    const float width = box.right - box.left;
    if (row.isIntermediate) {
        // A segment of a third of the bar sweeping from left to right, clipped at both ends.
        const float segment = width / 3;
        const float start = box.left - segment + static_cast<float>(phase) * (width + segment);
        target_->FillRectangle(D2D1::RectF(std::max(box.left, start), box.top, std::min(box.right, start + segment), box.bottom),
                               brush_.Get());
    } else if (row.barValue > 0) {
        target_->FillRectangle(D2D1::RectF(box.left, box.top, box.left + width * static_cast<float>(row.barValue / 100), box.bottom),
                               brush_.Get());
    }
}

void D2DPainter::Paint(HWND window, const ProgressRows& rows, double phase) {
    if (!target_) MakeTarget(window);
    const D2D1_SIZE_F size = target_->GetSize();
    const float left = kLeft, right = size.width - kRight, bottom = size.height - kBottom;
    target_->BeginDraw();
    target_->Clear(kBackground);

    float y = kTop;
    Text(L"Installation Zelvo Chat", heading_.Get(), D2D1::RectF(left, y, right, y + 28), kWhite);
    y += 28;
    if (rows.HasVisibleDownloadBytes()) {
        Text(platform::win32::Wide(rows.DownloadedBytes()), counter_.Get(), D2D1::RectF(left, y, right, y + 16), kWhite);
        y += 16;
    }
    // No scrolling: rows beyond the window's height are cut off.
    target_->PushAxisAlignedClip(D2D1::RectF(left, y, right, bottom), D2D1_ANTIALIAS_MODE_ALIASED);
    for (const ProgressRow& row : rows.Rows()) {
        if (y >= bottom) break;
        y += kRowPadding;
        Bar(D2D1::RectF(left, y + kBarTop, right, y + kBarTop + kBarHeight), row, phase);
        y += kBarBand;
        const std::wstring percent = platform::win32::Wide(row.progressText);
        ComPtr<IDWriteTextLayout> measure;
        float percentWidth = 0;
        if (SUCCEEDED(write_->CreateTextLayout(percent.c_str(), static_cast<UINT32>(percent.size()), percent_.Get(), right - left,
                                               kLineHeight, &measure))) {
            DWRITE_TEXT_METRICS metrics{};
            if (SUCCEEDED(measure->GetMetrics(&metrics))) percentWidth = metrics.widthIncludingTrailingWhitespace;
        }
        Text(platform::win32::Wide(row.title), title_.Get(), D2D1::RectF(left, y, right - percentWidth - kTextGap, y + kLineHeight),
             kWhite);
        Text(percent, percent_.Get(), D2D1::RectF(left, y + 2, right, y + kLineHeight), kGrey);
        y += kLineHeight + kRowPadding;
    }
    target_->PopAxisAlignedClip();

    // A lost device (display change, driver reset) gets a new target at the next paint.
    if (target_->EndDraw() == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) target_.Reset();
}

}  // namespace zelvo::ui
