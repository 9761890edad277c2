#include "meter/meter.h"

#include "base/failure.h"
#include "base/text.h"

// The "Unzipping" text for the entry being extracted (provided by the self-extractor).
bool FormatUnzipping(char *buffer, size_t capacity);

// Window extra bytes: the range at index 0 and the position at index 2, 16 bits each.
constexpr int RangeIndex = 0;
constexpr int PositionIndex = 2;
constexpr int MeterExtraBytes = 4;
constexpr int MeterFontPoints = 8;

// With `create`: makes an 8-point "MS Shell Dlg" font for the display, selects it into dc and
// returns the font it replaced (null when the font could not be made).  Without: selects `font`
// back into dc and deletes the meter font it replaces.
static HFONT SelectMeterFont(HDC dc, HFONT font, bool create) {
    if (!create) {
        HGDIOBJ previous = SelectObject(dc, font);
        if (previous) DeleteObject(previous);
        return nullptr;
    }
    HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    LOGFONTA face = {};
    if (!CopyText(face.lfFaceName, sizeof face.lfFaceName, "MS Shell Dlg"))
        InternalError("meter", __LINE__);
    face.lfHeight = -(GetDeviceCaps(display, LOGPIXELSY) * MeterFontPoints) / 72;
    HFONT made = CreateFontIndirectA(&face);
    DeleteDC(display);
    if (!made) return nullptr;
    return static_cast<HFONT>(SelectObject(dc, made));
}

static void PaintMeter(HWND window) {
    LONG range = LONG(SendMessageA(window, MeterGetRange, 0, 0));
    LONG position = LONG(SendMessageA(window, MeterGetPos, 0, 0));
    if (range == 0) range = 1, position = 0;
    char text[260];
    FormatUnzipping(text, sizeof text); // a name that does not fit is shown cut
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HFONT previous = SelectMeterFont(dc, nullptr, true);
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextAlign(dc, TA_CENTER);
    RECT client;
    GetClientRect(window, &client);
    RECT filled = {0, 0, LONG(position * client.right / range), client.bottom};
    int length = int(TextLength(text));
    SIZE extent;
    if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
        int x = client.right / 2;
        int y = int((unsigned(client.bottom) - unsigned(extent.cy)) / 4);
        ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, text, UINT(length), nullptr);
        RECT empty = {filled.right, 0, client.right, client.bottom};
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
        ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &empty, text, UINT(length), nullptr);
    } else {
        // Without a text height only the bar is drawn: filled part, then the empty part.
        HBRUSH highlight = GetSysColorBrush(COLOR_HIGHLIGHT);
        HBRUSH background = GetSysColorBrush(COLOR_HIGHLIGHTTEXT);
        RECT empty = {filled.right, 0, client.right, client.bottom};
        FillRect(dc, &filled, highlight);
        FillRect(dc, &empty, background);
    }
    if (previous) SelectMeterFont(dc, previous, false);
    EndPaint(window, &paint);
}

static LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        SendMessageA(window, MeterSetRange, 100, 0);
        SendMessageA(window, MeterSetPos, 50, 0);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case WM_PAINT:
        PaintMeter(window);
        return 0;
    case MeterSetRange:
    case MeterSetPos:
        SetWindowWord(window, message == MeterSetRange ? RangeIndex : PositionIndex,
                      WORD(wParam & 0xFFFF));
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        return 0;
    case MeterGetRange:
        return LRESULT(WORD(GetWindowWord(window, RangeIndex)));
    case MeterGetPos:
        return LRESULT(WORD(GetWindowWord(window, PositionIndex)));
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

void RegisterMeterClass(HINSTANCE instance) {
    WNDCLASSA meterClass = {};
    meterClass.style = CS_HREDRAW | CS_VREDRAW;
    meterClass.lpfnWndProc = MeterWndProc;
    meterClass.cbWndExtra = MeterExtraBytes;
    meterClass.hInstance = instance;
    meterClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meterClass.lpszClassName = "Meter";
    RegisterClassA(&meterClass);
}
