// Snapshots of the dialogs and message boxes (window class "#32770") of a set of processes,
// read from outside those processes without ever blocking on them for long.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One child control of a dialog.
struct ControlState {
    HWND window;            // the control
    int id;                 // its dialog control id
    std::wstring className; // its window class ("Button", "Static", "Edit", ...)
    std::wstring text;      // its text; for an Edit read with WM_GETTEXT
    bool visible;           // its own WS_VISIBLE style bit (true inside a hidden dialog too)
    bool enabled;           // not WS_DISABLED
    int checked;            // BM_GETCHECK for check boxes and radio buttons, else -1
};

// One dialog as seen at one moment.
struct DialogState {
    HWND window;                        // the dialog
    DWORD processId;                    // the process that owns it
    HWND owner;                         // its owner window, or null
    std::wstring caption;               // its window text
    bool visible;                       // IsWindowVisible
    bool enabled;                       // IsWindowEnabled (false while a modal child is up)
    std::vector<ControlState> controls; // its child controls in window order
};

// Lists the dialogs of the given processes, top of the Z-order first.  Texts that cannot be
// read at this moment (the owner thread is busy) keep the value of the previous snapshot.
void SnapshotDialogs(const std::vector<DWORD> &processIds, std::vector<DialogState> &dialogs);

// Reads one dialog again, as SnapshotDialogs would; false when it no longer exists.
bool ReadDialog(HWND window, DialogState &dialog);

// The dialog's state as one JSON object (without the event fields), for the log and for
// telling whether it changed.
std::string DialogJson(const DialogState &dialog);

// Bound on one cross-process message: long enough for a loaded program, short enough that a
// program stuck in a computation does not stall the driver's loop.
constexpr UINT SendTimeoutMs = 200;

// Sends a message that crosses processes with a bounded wait; false on a timeout or failure.
bool SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR &result,
                 UINT timeoutMs = SendTimeoutMs);
