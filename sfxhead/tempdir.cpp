// The default folder when the builder left it empty (TMP, TEMP, or TEMP in the Windows folder),
// and entering the unzip folder before the after-extraction command.
#include "sfxhead/sfxhead.h"

// Reads an environment variable; a missing, empty or over-long value counts as unset.
static bool ReadVariable(const char *name, char *buffer, DWORD capacity) {
    DWORD n = GetEnvironmentVariableA(name, buffer, capacity);
    return n != 0 && n < capacity && buffer[0];
}

// The Windows directory's TEMP folder, made when missing.
static bool WindowsTempFolder(char *buffer) {
    UINT n = GetWindowsDirectoryA(buffer, 250);
    if (n == 0 || n >= 250) return false;
    const char *last = LastChar(buffer);
    if (last && !IsSeparator(*last)) CheckFit(AppendText(buffer, PathCapacity, "\\"), __LINE__);
    CheckFit(AppendText(buffer, PathCapacity, Str(StrTempVariable)), __LINE__);
    bool isFolder = false;
    if (PathExists(buffer, &isFolder)) return isFolder;
    return CreateDirectoryA(buffer, nullptr) != 0;
}

bool ChooseDefaultFolder(char *buffer, size_t capacity) {
    char folder[PathCapacity];
    if (!ReadVariable("TMP", folder, sizeof folder) && !ReadVariable("TEMP", folder, sizeof folder) &&
        !WindowsTempFolder(folder))
        return false;
    StripTrailingSeparator(folder);
    CheckFit(CopyText(buffer, capacity, folder), __LINE__);
    return true;
}

int EnterFolder(char *path, size_t capacity) {
    bool stripped = StripTrailingSeparator(path);
    bool entered = SetCurrentDirectoryA(path) == 1;
    if (stripped) CheckFit(AppendText(path, capacity, "\\"), __LINE__);
    return entered ? 0 : 1;
}
