// Output paths and folders: an entry's name becomes a path under the target folder, and every
// missing folder level on the way is made.  Paths are UTF-8, where the bytes of "\\", "/", ":"
// and "." occur only as those characters (never inside another character's sequence), so the
// routines step through them byte by byte.
#include "base/names.h"
#include "sfxhead/sfxhead.h"

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

const char *FileNamePart(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (IsSeparator(*p)) name = p + 1;
    return name;
}

char *FileNamePart(char *path) {
    return const_cast<char *>(FileNamePart(static_cast<const char *>(path)));
}

void AppendSeparator(char *path, size_t capacity) {
    const char *last = LastByte(path);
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
    const char *last = LastByte(path);
    if (!last || last <= start || !IsSeparator(*last)) return false;
    *const_cast<char *>(last) = '\0';
    return true;
}

bool PathExists(const char *path, bool *isFolder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(path), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    if (isFolder && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) *isFolder = true;
    FindClose(search);
    return true;
}

bool MakeFolder(const char *path) {
    return CreateDirectoryW(Wide(path), nullptr) != 0;
}

// The deepest folder that this run has found or made: the folder of the last path that
// CreateFolders went through, without a trailing separator.  Levels inside it are neither probed
// nor made again, so that a run of many files in few folders does not pay a directory search
// per level per file (under Wine one search costs about as much as writing a small file).
static char KnownFolder[Utf8Capacity(517)];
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

// An entry whose name IsRefusedName refuses is skipped like an answered No, without a message.
bool BuildOutputPath() {
    if (IsRefusedName(EntryPath)) return false;
    if (UnzipFolder[0]) {
        char buffer[Utf8Capacity(517)];
        CheckFit(CopyText(buffer, sizeof buffer, UnzipFolder), 2179);
        AppendSeparator(buffer, sizeof buffer);
        const char *relative = IsSeparator(EntryPath[0]) ? EntryPath + 1 : EntryPath;
        if (Utf16Length(relative) + Utf16Length(buffer) + 1 > 260) {
            CheckFit(
                FormatText(MessageBuffer, MessageCapacity, Str(StrCannotCreateFile), EntryPath),
                2191);
            FatalError(MessageBuffer);
        }
        CheckFit(AppendText(buffer, sizeof buffer, relative), 2197);
        CheckFit(CopyText(EntryPath, PathCapacity, buffer), 2198);
    }
    for (char *p = EntryPath; *p; ++p)
        if (*p == '/') *p = '\\';
    return true;
}

bool CreateFolders() {
    char path[Utf8Capacity(517)];
    const char *last = LastByte(EntryPath);
    bool folderEntry = last && IsSeparator(*last);
    if (folderEntry) {
        if (IsRefusedName(EntryPath)) return true;
        CheckFit(CopyText(path, sizeof path, UnzipFolder), 1424);
        const char *folderLast = LastByte(path);
        if (folderLast && !IsSeparator(*folderLast))
            CheckFit(AppendText(path, sizeof path, "\\"), 1431);
        if (Utf16Length(EntryPath) + Utf16Length(path) + 1 > 260) {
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
            while (*p && !IsSeparator(*p)) ++p;
            if (*p) ++p;
        }
    } else if (IsSeparator(path[0])) {
        ++p;
    }
    char *end = FileNamePart(path);
    while (p < end) {
        while (*p && !IsSeparator(*p)) ++p;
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
