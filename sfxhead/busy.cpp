// Keeping the window alive during a run: the output stage drains the message queue after every
// block it writes, and any click or key aimed at the dialog becomes the abort question.
#include "sfxhead/sfxhead.h"

static bool IsUserInput(const MSG &message) {
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        return true;
    case WM_CHAR:
        return (message.lParam & 0x80000000) != 0;
    default:
        return false;
    }
}

bool PollAbort() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_MOUSEMOVE || message.message == WM_NCMOUSEMOVE) {
            SetCursor(WaitCursor);
        } else if (IsUserInput(message)) {
            if (message.hwnd == MainDialog || GetParent(message.hwnd) == MainDialog)
                return ShowBox(MainDialog, Str(StrAbortQuestion),
                               MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
        } else if (message.message != WM_CHAR) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return false;
}

bool FormatUnzipping(char *buffer, size_t capacity) {
    return FormatText(buffer, capacity, Str(StrUnzipping), FileNamePart(CurrentEntryName));
}

void ShowEntryStatus() {
    char text[290];
    CheckFit(FormatUnzipping(text, sizeof text), __LINE__);
    if (MeterShown || HiddenMode()) return;
    SetDlgItemTextA(MainDialog, StatusControl, text);
    InvalidateRect(GetDlgItem(MainDialog, StatusControl), nullptr, FALSE);
}
