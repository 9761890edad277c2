// Keeping the window alive during a run: the output stage drains the message queue after every
// block it writes, and any click, key or request to close aimed at the dialog becomes the abort
// question.
#include "sfxhead/sfxhead.h"

// True for what a run answers with the abort question when it is aimed at the dialog: a click, a
// key going down (system keys too: Alt, F10 and Alt with a key, dispatched, would put the dialog
// into menu mode and stall the run, or close it), and a request to close the dialog, however it
// came (the window menu or a task list, Alt+F4, a posted WM_CLOSE or Close command).
static bool IsUserInput(const MSG &message) {
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_CLOSE:
        return true;
    case WM_SYSCOMMAND:
        return (message.wParam & 0xFFF0) == SC_CLOSE; // the low four bits are the system's own
    case WM_COMMAND:
        return message.wParam == IDCANCEL;
    case WM_CHAR:
    case WM_SYSCHAR:
        return (message.lParam & 0x80000000) != 0;
    default:
        return false;
    }
}

// True for the keyboard messages that a run never dispatches: characters (a key asks with its
// key-down) and the releases and characters of system keys, whose default processing enters the
// window menu.
static bool IsDroppedKey(UINT message) {
    return message == WM_CHAR || (message >= WM_SYSKEYUP && message <= WM_SYSDEADCHAR);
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
        } else if (!IsDroppedKey(message.message)) {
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
    char text[Utf8Capacity(290)];
    CheckFit(FormatUnzipping(text, sizeof text), __LINE__);
    if (MeterShown || HiddenMode()) return;
    SetItemText(MainDialog, StatusControl, text);
    InvalidateRect(GetDlgItem(MainDialog, StatusControl), nullptr, FALSE);
}
