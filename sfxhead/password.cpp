// The run's password: asked for once per run in a small modal dialog when the archive is marked
// as encrypted, and checked against each encrypted entry's 12-byte encryption header.
#include "crypt/crypt.h"
#include "inflate/inflate.h"
#include "sfxhead/sfxhead.h"

char *Password;

// The edit control of the password dialog, and the capacity it is read with (254 characters).
constexpr int IdPasswordEdit = 402;
constexpr int PasswordReadCapacity = 255;

static void ReleasePassword() {
    if (!Password) return;
    HGLOBAL block = GlobalHandle(Password);
    GlobalUnlock(block);
    GlobalFree(block);
    Password = nullptr;
}

// Takes the typed password; false (the dialog stays open) when the field is empty or no memory
// is left for it.  The password is the bytes of the ANSI code page that the key of traditional
// encryption is made from, copied as they are (the zero-filled block holds the terminator).
static bool AcceptPassword(HWND dialog) {
    char typed[PasswordReadCapacity];
    UINT length = GetDlgItemTextA(dialog, IdPasswordEdit, typed, sizeof typed);
    if (length == 0) return false;
    ReleasePassword();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length + 1);
    Password = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
    if (Password) CopyMemory(Password, typed, length);
    SecureZeroMemory(typed, sizeof typed);
    return Password != nullptr;
}

static INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        CenterOnScreen(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && wParam == IDOK) {
        if (AcceptPassword(dialog)) EndDialog(dialog, 1);
        return TRUE;
    }
    if (message == WM_COMMAND && wParam == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

bool AskPassword(HWND owner) {
    if (!(CurrentEntry.flags & EntryEncrypted)) return true;
    uint8_t *area = static_cast<uint8_t *>(LocalAlloc(LPTR, PasswordTemplateAreaSize));
    if (!area) FatalError(NoMemoryForResourcesText);
    StartMemoryStream(PasswordTemplateStream, PasswordTemplateStreamSize, area,
                      PasswordTemplateAreaSize);
    Inflate(0);
    EndMemoryStream();
    INT_PTR result = 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, PasswordTemplateAreaSize);
    void *copy = block ? GlobalLock(block) : nullptr;
    if (copy) {
        CopyMemory(copy, area, PasswordTemplateAreaSize);
        result = DialogBoxIndirectParamA(Instance, static_cast<LPCDLGTEMPLATEA>(copy), owner,
                                         PasswordDialogProc, 0);
        GlobalUnlock(block);
    }
    if (block) GlobalFree(block);
    LocalFree(area);
    return (result & 0xFF) != 0;
}
