// Texts at the platform's calls.  Every text inside the program is UTF-8: paths, entry names,
// the builder's texts and the string table (which is ASCII).  Each platform call that takes or
// gives a text goes through the wide form here, so that no text ever passes through the ANSI
// code page, where a character outside it would be lost or replaced by a look-alike.
#include "sfxhead/sfxhead.h"

Wide::Wide(const char *text) {
    Utf8ToUtf16(text, units, WideCharacters);
}

bool FromWide(char *text, size_t capacity, const char16_t *wide) {
    return Utf16ToUtf8(wide, text, capacity);
}

bool FromAnsi(char *text, size_t capacity, const char *ansi, size_t length) {
    char16_t wide[WideCharacters];
    int n = length == 0 ? 0
                        : MultiByteToWideChar(CP_ACP, 0, ansi, int(length), AsWide(wide),
                                              int(WideCharacters - 1));
    wide[n] = u'\0';
    return (length == 0 || n > 0) && FromWide(text, capacity, wide);
}

int MessageBoxUtf8(HWND owner, const char *text, const char *caption, UINT type) {
    return MessageBoxW(owner, Wide(text), Wide(caption), type);
}

void SetItemText(HWND dialog, int id, const char *text) {
    SetDlgItemTextW(dialog, id, Wide(text));
}

// The dialogs are ANSI windows: SetWindowTextW would reach their procedure converted to the
// ANSI code page, so the caption is set by the default procedure's wide form directly.
void SetCaption(HWND window, const char *text) {
    DefWindowProcW(window, WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(static_cast<const wchar_t *>(Wide(text))));
}

bool GetItemText(HWND dialog, int id, char *text, size_t capacity) {
    char16_t wide[WideCharacters];
    GetDlgItemTextW(dialog, id, AsWide(wide), int(CharactersIn(capacity) + 1));
    return FromWide(text, capacity, wide);
}

HFILE OpenForReading(const char *path, bool shareWrite) {
    DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE : 0);
    HANDLE file = CreateFileW(Wide(path), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : HFILE(reinterpret_cast<INT_PTR>(file));
}

bool SameTextNoCase(const char *a, size_t lengthA, const char *b, size_t lengthB) {
    char16_t wideA[WideCharacters], wideB[WideCharacters];
    int unitsA = MultiByteToWideChar(CP_UTF8, 0, a, int(lengthA), AsWide(wideA), WideCharacters);
    int unitsB = MultiByteToWideChar(CP_UTF8, 0, b, int(lengthB), AsWide(wideB), WideCharacters);
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, AsWide(wideA), unitsA,
                          AsWide(wideB), unitsB) == CSTR_EQUAL;
}

bool SameNameNoCase(const char *a, const char *b) {
    return SameTextNoCase(a, TextLength(a), b, TextLength(b));
}
