#include "meter/meter.h"

#include "base/text.h"
#include "base/utf8.h"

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
    static const wchar_t faceName[] = L"MS Shell Dlg";
    LOGFONTW face = {};
    static_assert(sizeof faceName <= sizeof face.lfFaceName, "the face name fits LOGFONTW");
    for (size_t i = 0; i < sizeof faceName / sizeof faceName[0]; ++i)
        face.lfFaceName[i] = faceName[i];
    face.lfHeight = -(GetDeviceCaps(display, LOGPIXELSY) * MeterFontPoints) / 72;
    HFONT made = CreateFontIndirectW(&face);
    DeleteDC(display);
    if (!made) return nullptr;
    return static_cast<HFONT>(SelectObject(dc, made));
}

// The "Unzipping" text is shown up to so many characters (UTF-16 units, the terminator included).
constexpr size_t MeterTextCharacters = 260;

static void PaintMeter(HWND window) {
    LONG range = LONG(SendMessageA(window, MeterGetRange, 0, 0));
    LONG position = LONG(SendMessageA(window, MeterGetPos, 0, 0));
    if (range == 0) range = 1, position = 0;
    char text[Utf8Capacity(MeterTextCharacters)];
    FormatUnzipping(text, sizeof text); // a name that does not fit is shown cut
    char16_t wide[MeterTextCharacters];
    Utf8ToUtf16(text, wide, MeterTextCharacters);
    const auto *shown = reinterpret_cast<const wchar_t *>(wide);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HFONT previous = SelectMeterFont(dc, nullptr, true);
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextAlign(dc, TA_CENTER);
    RECT client;
    GetClientRect(window, &client);
    RECT filled = {0, 0, LONG(position * client.right / range), client.bottom};
    UINT length = 0;
    while (wide[length]) ++length;
    SIZE extent;
    if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
        int x = client.right / 2;
        int y = int((unsigned(client.bottom) - unsigned(extent.cy)) / 4);
        ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, shown, length, nullptr);
        RECT empty = {filled.right, 0, client.right, client.bottom};
        SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
        ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &empty, shown, length, nullptr);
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
