// The progress meter: a window class "Meter" that draws a bar filled in proportion to
// position / range, with the current "Unzipping" text centred across it in inverse colours.
#pragma once

#include <windows.h>

// Private messages of the meter; all ignore lParam.
constexpr UINT MeterSetRange = WM_USER + 0; // wParam: new range; repaints at once
constexpr UINT MeterGetRange = WM_USER + 1; // returns the range
constexpr UINT MeterSetPos = WM_USER + 2;   // wParam: new position; repaints at once
constexpr UINT MeterGetPos = WM_USER + 3;   // returns the position

// Registers the class once at start-up (the result is ignored).
void RegisterMeterClass(HINSTANCE instance);
