// Spanned sets: every disk carries the label "PKBACK#", a blank or ".", and its disk number, and
// holds one volume file named like the program with the extension ".EXE" or ".ZIP".  All
// volumes are read from the drive the program was started from.
#include "sfxhead/sfxhead.h"

uint16_t CurrentDisk = 1;

uint16_t ReadDiskNumber(const char *root) {
    // The root is "X:"; the label is asked for with a trailing backslash, which every platform
    // accepts for the root of a drive.
    char rootPath[4] = {root[0], ':', '\\', '\0'};
    char label[32] = {};
    if (!GetVolumeInformationA(rootPath, label, sizeof label, nullptr, nullptr, nullptr,
                               nullptr, 0))
        return NoDisk;
    static const char prefix[] = "PKBACK#";
    for (int i = 0; i < 7; ++i)
        if (label[i] != prefix[i]) return NoDisk;
    const char *p = label + 7;
    while (*p && *p != ' ' && *p != '.') ++p;
    if (!*p) return NoDisk;
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    if (!*p) return NoDisk;
    uint32_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) number = (number * 10 + uint32_t(*p - '0')) & 0xFFFF;
    return uint16_t(number);
}

// Opens the wanted disk's volume file: the program's path with the extension of its file name
// replaced (a "." in a folder name is not an extension; a name without one gets it appended).
static void OpenVolumeFile(bool exeNames) {
    char path[PathCapacity];
    CheckFit(CopyText(path, sizeof path, ModulePath), 1245);
    char *dot = nullptr;
    for (char *p = FileNamePart(path); *p; ++p)
        if (*p == '.') dot = p;
    if (dot) *dot = '\0';
    CheckFit(AppendText(path, sizeof path, exeNames ? ".EXE" : ".ZIP"), exeNames ? 1252 : 1254);
    ArchiveFile = OpenForReading(path, false);
    if (ArchiveFile == HFILE_ERROR) ArchiveFile = 0, HeaderCorrupt();
}

// Shows the disk prompt in MessageBuffer with buttons `type`.  During a run the writer first
// finishes what was queued: a failure of an earlier entry is reported instead of the prompt,
// and nothing is written while the disk is changed (the unzip folder may be on that drive).
static int AskForDisk(UINT type) {
    SettleWriter();
    return ShowBox(MainDialog, MessageBuffer, type);
}

int ChangeVolume(uint16_t wanted, bool exeNames) {
    if (ArchiveFile) _lclose(ArchiveFile), ArchiveFile = 0;
    char root[3] = {ModulePath[0], ':', '\0'};
    for (;;) {
        uint16_t d = ReadDiskNumber(root);
        while (d == NoDisk) {
            CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrWrongDisk), int(wanted)),
                     1209);
            int answer = AskForDisk(MB_ICONQUESTION | MB_ABORTRETRYIGNORE);
            if (answer == IDABORT) TakeExit(ExitCancelled);
            d = answer == IDIGNORE ? wanted : ReadDiskNumber(root);
        }
        CurrentDisk = d;
        if (d == wanted) {
            OpenVolumeFile(exeNames);
            return 0;
        }
        if (wanted == 0)
            CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrInsertLastDisk), root), 1227);
        else
            CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrInsertDisk), int(wanted), root),
                     1230);
        if (AskForDisk(MB_OKCANCEL) != IDOK) TakeExit(ExitCancelled);
    }
}
