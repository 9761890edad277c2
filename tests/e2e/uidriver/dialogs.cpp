// Finding and reading the dialogs of other processes.
#include "tests/e2e/uidriver/dialogs.h"

#include "tests/e2e/uidriver/json.h"

#include <algorithm>
#include <map>

namespace {

// Longest control text read; longer texts are cut.
constexpr int TextCapacity = 8192;

// What a snapshot needs from the previous one and from the enumeration callbacks.
struct SnapshotState {
    const std::vector<DWORD> *processIds = nullptr; // the processes whose dialogs are wanted
    std::vector<DialogState> *dialogs = nullptr;    // the list being filled by EnumWindows
    std::map<HWND, ControlState> lastControls;      // each control as last read, by handle
};

SnapshotState Snap;

bool ClassIs(const std::wstring &name, const wchar_t *wanted) {
    return lstrcmpiW(name.c_str(), wanted) == 0;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

// Style bits that say what kind of button a Button control is.
LONG ButtonType(HWND window) {
    return GetWindowLongW(window, GWL_STYLE) & BS_TYPEMASK;
}

bool IsCheckOrRadio(LONG type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Reads one control.  Texts of statics and buttons are the window texts kept by the system,
// which need no message; an edit control keeps its own text, so it is asked with WM_GETTEXT.
ControlState ReadControl(HWND window) {
    ControlState c{window, GetDlgCtrlID(window), ClassOf(window), L"", false, false, -1};
    LONG style = GetWindowLongW(window, GWL_STYLE);
    c.visible = (style & WS_VISIBLE) != 0;
    c.enabled = (style & WS_DISABLED) == 0;
    auto last = Snap.lastControls.find(window);
    if (ClassIs(c.className, L"Edit")) {
        std::wstring buffer(TextCapacity, L'\0');
        DWORD_PTR length = 0;
        if (SendBounded(window, WM_GETTEXT, TextCapacity, reinterpret_cast<LPARAM>(&buffer[0]),
                        length)) {
            buffer.resize(std::min<size_t>(length, TextCapacity - 1));
            c.text = buffer;
        } else if (last != Snap.lastControls.end()) {
            c.text = last->second.text;
        }
    } else {
        wchar_t buffer[TextCapacity] = L"";
        InternalGetWindowText(window, buffer, TextCapacity);
        c.text = buffer;
    }
    if (ClassIs(c.className, L"Button") && IsCheckOrRadio(ButtonType(window))) {
        DWORD_PTR state = 0;
        if (SendBounded(window, BM_GETCHECK, 0, 0, state))
            c.checked = static_cast<int>(state);
        else if (last != Snap.lastControls.end())
            c.checked = last->second.checked;
    }
    return c;
}

BOOL CALLBACK AddControl(HWND window, LPARAM dialogState) {
    DialogState &dialog = *reinterpret_cast<DialogState *>(dialogState);
    if (GetParent(window) == dialog.window) dialog.controls.push_back(ReadControl(window));
    return TRUE;
}

// Reads a dialog and its controls.
DialogState ReadOneDialog(HWND window, DWORD pid) {
    wchar_t caption[1024] = L"";
    InternalGetWindowText(window, caption, 1024);
    DialogState d{window,
                  pid,
                  GetWindow(window, GW_OWNER),
                  caption,
                  IsWindowVisible(window) != FALSE,
                  IsWindowEnabled(window) != FALSE,
                  {}};
    EnumChildWindows(window, AddControl, reinterpret_cast<LPARAM>(&d));
    return d;
}

BOOL CALLBACK AddDialog(HWND window, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const std::vector<DWORD> &wanted = *Snap.processIds;
    if (std::find(wanted.begin(), wanted.end(), pid) == wanted.end()) return TRUE;
    if (ClassOf(window) != L"#32770") return TRUE;
    Snap.dialogs->push_back(ReadOneDialog(window, pid));
    return TRUE;
}

} // namespace

bool SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR &result,
                 UINT timeoutMs) {
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                               timeoutMs, &result) != 0;
}

void SnapshotDialogs(const std::vector<DWORD> &processIds, std::vector<DialogState> &dialogs) {
    dialogs.clear();
    Snap.processIds = &processIds;
    Snap.dialogs = &dialogs;
    EnumWindows(AddDialog, 0);
    Snap.lastControls.clear();
    for (const DialogState &d : dialogs)
        for (const ControlState &c : d.controls) Snap.lastControls[c.window] = c;
}

bool ReadDialog(HWND window, DialogState &dialog) {
    DWORD pid = 0;
    if (!IsWindow(window) || !GetWindowThreadProcessId(window, &pid)) return false;
    dialog = ReadOneDialog(window, pid);
    return true;
}

std::string DialogJson(const DialogState &d) {
    std::string out =
        "\"hwnd\":" + JsonHandle(d.window) + ",\"pid\":" + std::to_string(d.processId) +
        ",\"owner\":" + (d.owner ? JsonHandle(d.owner) : "null") +
        ",\"caption\":" + JsonString(d.caption) + ",\"visible\":" + (d.visible ? "true" : "false") +
        ",\"enabled\":" + (d.enabled ? "true" : "false") + ",\"controls\":[";
    for (size_t i = 0; i < d.controls.size(); ++i) {
        const ControlState &c = d.controls[i];
        if (i) out += ",";
        out += "{\"id\":" + std::to_string(c.id) + ",\"class\":" + JsonString(c.className) +
               ",\"text\":" + JsonString(c.text) +
               ",\"visible\":" + (c.visible ? "true" : "false") +
               ",\"enabled\":" + (c.enabled ? "true" : "false");
        if (c.checked >= 0) out += ",\"checked\":" + std::to_string(c.checked);
        out += "}";
    }
    return out + "]";
}
