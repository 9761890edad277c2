// The default folder when the builder left it empty (TMP, TEMP, or TEMP in the Windows folder),
// and entering the unzip folder before the after-extraction command.
#include "sfxhead/sfxhead.h"

// Reads an environment variable (as wide text, so that a folder outside the ANSI code page
// keeps its name) into `buffer`, a path buffer; a missing, empty or over-long value counts as
// unset.
static bool ReadVariable(const wchar_t *name, char *buffer) {
    char16_t value[PathCharacters];
    DWORD n = GetEnvironmentVariableW(name, AsWide(value), PathCharacters);
    return n != 0 && n < PathCharacters && FromWide(buffer, PathCapacity, value) && buffer[0];
}

// The Windows directory's TEMP folder, made when missing.
static bool WindowsTempFolder(char *buffer) {
    char16_t windows[250];
    UINT n = GetWindowsDirectoryW(AsWide(windows), 250);
    if (n == 0 || n >= 250) return false;
    CheckFit(FromWide(buffer, PathCapacity, windows), __LINE__);
    const char *last = LastByte(buffer);
    if (last && !IsSeparator(*last)) CheckFit(AppendText(buffer, PathCapacity, "\\"), __LINE__);
    CheckFit(AppendText(buffer, PathCapacity, Str(StrTempVariable)), __LINE__);
    bool isFolder = false;
    if (PathExists(buffer, &isFolder)) return isFolder;
    return MakeFolder(buffer);
}

bool ChooseDefaultFolder(char *buffer, size_t capacity) {
    char folder[PathCapacity];
    if (!ReadVariable(L"TMP", folder) && !ReadVariable(L"TEMP", folder) &&
        !WindowsTempFolder(folder))
        return false;
    StripTrailingSeparator(folder);
    CheckFit(CopyText(buffer, capacity, folder), __LINE__);
    return true;
}

int EnterFolder(char *path, size_t capacity) {
    bool stripped = StripTrailingSeparator(path);
    bool entered = SetCurrentDirectoryW(Wide(path)) == 1;
    if (stripped) CheckFit(AppendText(path, capacity, "\\"), __LINE__);
    return entered ? 0 : 1;
}
