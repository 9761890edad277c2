// Output paths and folders: an entry's name becomes a path under the target folder, and every
// missing folder level on the way is made.  All routines step through 8-bit ANSI strings with
// CharNextA, so the second byte of a double-byte character is never taken for a separator.
#include "sfxhead/sfxhead.h"

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}
bool IsMultiByteChar(const char *p) {
    return CharNextA(p) - p > 1;
}

const char *LastChar(const char *s) {
    if (!*s) return nullptr;
    const char *last = s;
    for (const char *p = s; *p; p = CharNextA(p)) last = p;
    return last;
}

const char *FileNamePart(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p = CharNextA(p))
        if (!IsMultiByteChar(p) && IsSeparator(*p)) name = p + 1;
    return name;
}

char *FileNamePart(char *path) {
    return const_cast<char *>(FileNamePart(static_cast<const char *>(path)));
}

void AppendSeparator(char *path, size_t capacity) {
    const char *last = LastChar(path);
    if (!last)
        CheckFit(AppendText(path, capacity, "\\"), 533);
    else if (!IsSeparator(*last))
        CheckFit(AppendText(path, capacity, "\\"), 541);
}

// Length of a path's root prefix: two characters for a network path (two separators) or a drive
// ("X:"), none otherwise.
static size_t RootPrefix(const char *path) {
    if (IsSeparator(path[0]) && IsSeparator(path[1])) return 2;
    if (IsAsciiLetter(path[0]) && path[1] == ':') return 2;
    return 0;
}

bool StripTrailingSeparator(char *path) {
    const char *start = path + RootPrefix(path);
    const char *last = LastChar(path);
    if (!last || last <= start || !IsSeparator(*last)) return false;
    *const_cast<char *>(last) = '\0';
    return true;
}

bool PathExists(const char *path, bool *isFolder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    if (isFolder && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) *isFolder = true;
    FindClose(search);
    return true;
}

bool MakeFolder(const char *path) {
    return CreateDirectoryA(path, nullptr) != 0;
}

// The deepest folder that this run has found or made: the folder of the last path that
// CreateFolders went through, without a trailing separator.  Levels inside it are neither probed
// nor made again, so that a run of many files in few folders does not pay a directory search
// per level per file (under Wine one search costs about as much as writing a small file).
static char KnownFolder[517];
// The drive letter that this run has found valid, or 0.
static char KnownDrive;

void ForgetKnownFolders() {
    KnownFolder[0] = '\0';
    KnownDrive = 0;
}

// True when the first `length` bytes of `level` name KnownFolder or a folder level inside it.
static bool IsKnownFolder(const char *level, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (KnownFolder[i] != level[i]) return false;
    return KnownFolder[length] == '\0' || KnownFolder[length] == '\\';
}

bool IsValidDrive(const char *path) {
    char root[4] = {path[0], ':', '\\', '\0'};
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

// True for a character that makes "COM" or "LPT" before it a device name: a digit 1..9, or a
// superscript one, two or three (U+00B9, U+00B2, U+00B3; bytes 0xB9, 0xB2, 0xB3 in code page
// 1252).  It takes a UTF-16 code, so that a name in UTF-16 is judged by the same rule as one in
// the ANSI code page, whose character is converted first.
static bool IsPortDigit(unsigned code) {
    return (code >= '1' && code <= '9') || code == 0xB9 || code == 0xB2 || code == 0xB3;
}

// True when the component [start, end) opens a device instead of a file on Windows: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, and COM or LPT followed by one port digit (IsPortDigit), in any
// case, judged on the part before the first dot with trailing blanks ignored.  The port digit is
// converted from the ANSI code page, where a superscript digit has a code page's own byte (and a
// byte 0xB9 may be another character).
static bool IsDeviceName(const char *start, const char *end) {
    const char *stem = start;
    while (stem < end && *stem != '.') ++stem;
    while (stem > start && stem[-1] == ' ') --stem;
    size_t n = size_t(stem - start);
    auto is = [&](const char *name) {
        return TextLength(name) == n && TextStartsNoCase(start, name);
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$"))
        return true;
    if (n < 4 || !(TextStartsNoCase(start, "COM") || TextStartsNoCase(start, "LPT"))) return false;
    const char *port = start + 3;
    wchar_t code;
    return CharNextA(port) == stem &&
           MultiByteToWideChar(CP_ACP, 0, port, int(stem - port), &code, 1) == 1 &&
           IsPortDigit(code);
}

// True when the entry name must not be written: a component ".." or made only of dots and
// blanks other than "." (Windows strips trailing dots and blanks, so ". ." or "..." can act like
// ".."), a ":" anywhere (a drive-qualified name such as "C:x", or an alternate data stream), or a
// component that names a device.  Such an entry is skipped like an answered No.
static bool IsRefusedName(const char *name) {
    const char *start = name;
    for (const char *p = name;; p = CharNextA(p)) {
        if (*p == ':') return true;
        if (*p && !(IsSeparator(*p) && !IsMultiByteChar(p))) continue;
        bool onlyDotsAndBlanks = p > start;
        for (const char *q = start; q < p; ++q) onlyDotsAndBlanks &= *q == '.' || *q == ' ';
        if (onlyDotsAndBlanks && !(p - start == 1 && *start == '.')) return true;
        if (IsDeviceName(start, p)) return true;
        if (!*p) return false;
        start = p + 1;
    }
}

bool BuildOutputPath() {
    if (IsRefusedName(EntryPath)) return false;
    if (UnzipFolder[0]) {
        char buffer[517];
        CheckFit(CopyText(buffer, sizeof buffer, UnzipFolder), 2179);
        AppendSeparator(buffer, sizeof buffer);
        const char *relative = IsSeparator(EntryPath[0]) ? EntryPath + 1 : EntryPath;
        if (TextLength(relative) + TextLength(buffer) + 1 > 260) {
            CheckFit(
                FormatText(MessageBuffer, MessageCapacity, Str(StrCannotCreateFile), EntryPath),
                2191);
            FatalError(MessageBuffer);
        }
        CheckFit(AppendText(buffer, sizeof buffer, relative), 2197);
        CheckFit(CopyText(EntryPath, PathCapacity, buffer), 2198);
    }
    for (char *p = EntryPath; *p; p = CharNextA(p))
        if (*p == '/') *p = '\\';
    return true;
}

bool CreateFolders() {
    char path[517];
    const char *last = LastChar(EntryPath);
    bool folderEntry = last && IsSeparator(*last);
    if (folderEntry) {
        if (IsRefusedName(EntryPath)) return true;
        CheckFit(CopyText(path, sizeof path, UnzipFolder), 1424);
        const char *folderLast = LastChar(path);
        if (folderLast && !IsSeparator(*folderLast))
            CheckFit(AppendText(path, sizeof path, "\\"), 1431);
        if (TextLength(EntryPath) + TextLength(path) + 1 > 260) {
            CheckFit(
                FormatText(MessageBuffer, MessageCapacity, Str(StrCannotCreateFolder), EntryPath),
                1438);
            FatalError(MessageBuffer);
        }
        CheckFit(AppendText(path, sizeof path, EntryPath), 1444);
    } else {
        CheckFit(CopyText(path, sizeof path, EntryPath), 1450);
    }

    if (IsAsciiLetter(path[0]) && path[1] == ':' && path[0] != KnownDrive) {
        if (!IsValidDrive(path)) {
            char letter[2] = {path[0], '\0'};
            CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrInvalidDrive), letter),
                     1461);
            FatalError(MessageBuffer);
        }
        KnownDrive = path[0];
    }

    // The first level to make: after the server and share of a network path, else at the start
    // (past one leading separator).
    char *p = path;
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        p = path + 2;
        for (int part = 0; part < 2 && *p; ++part) {
            while (*p && !(IsSeparator(*p) && !IsMultiByteChar(p))) p = CharNextA(p);
            if (*p) ++p;
        }
    } else if (IsSeparator(path[0])) {
        ++p;
    }
    char *end = FileNamePart(path);
    while (p < end) {
        while (*p && !(IsSeparator(*p) && !IsMultiByteChar(p))) p = CharNextA(p);
        if (!*p) break;
        *p = '\0';
        bool bareDrive = IsAsciiLetter(path[0]) && path[1] == ':' && path[2] == '\0';
        if (!bareDrive && !IsKnownFolder(path, size_t(p - path))) QueueFolder(path);
        *p = '\\';
        ++p;
    }
    // Every level before the file name is now queued (a level the writer cannot make ends the
    // run; a name the file's creation cannot use, too).
    size_t folderLength = size_t(end - path);
    if (folderLength > 0 && IsSeparator(path[folderLength - 1])) --folderLength;
    for (size_t i = 0; i < folderLength; ++i) KnownFolder[i] = path[i];
    KnownFolder[folderLength] = '\0';
    if (folderEntry) RememberFolderTime(KnownFolder);
    return true;
}
