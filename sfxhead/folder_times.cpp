// The times of the run's folder entries.  A folder's time changes whenever something is created
// in it, so each folder entry's time is kept in a list and stamped at the end of a run that
// extracted every entry, once the writer has written everything.  A run that stops early leaves
// the folders with the system's times, as it leaves its later entries unwritten.
#include "sfxhead/sfxhead.h"

// The list: records of a FILETIME (UTC) and the folder's path with its terminator, one after
// the other, in memory that grows by doubling.
static uint8_t *FolderTimes;
static uint32_t FolderTimesUsed;
static uint32_t FolderTimesSize;

void ForgetFolderTimes() {
    if (FolderTimes) LocalFree(FolderTimes);
    FolderTimes = nullptr;
    FolderTimesUsed = FolderTimesSize = 0;
}

void RememberFolderTime(const char *folder) {
    uint64_t modified = EntryModified();
    if (modified == 0) return;
    uint32_t length = uint32_t(TextLength(folder)) + 1;
    uint32_t needed = FolderTimesUsed + uint32_t(sizeof modified) + length;
    if (needed > FolderTimesSize) {
        uint32_t size = FolderTimesSize ? FolderTimesSize * 2 : 16384;
        if (size < needed) size = needed;
        auto *grown = static_cast<uint8_t *>(LocalAlloc(LMEM_FIXED, size));
        if (!grown) FatalError(NotEnoughMemoryText);
        if (FolderTimes) {
            CopyMemory(grown, FolderTimes, FolderTimesUsed);
            LocalFree(FolderTimes);
        }
        FolderTimes = grown;
        FolderTimesSize = size;
    }
    CopyMemory(FolderTimes + FolderTimesUsed, &modified, sizeof modified);
    CopyMemory(FolderTimes + FolderTimesUsed + sizeof modified, folder, length);
    FolderTimesUsed = needed;
}

// A folder that cannot be opened for its attributes (gone, or on a file system without folder
// times) keeps the time it has, as a file whose time cannot be set does.
void StampFolderTimes() {
    for (uint32_t at = 0; at < FolderTimesUsed;) {
        uint64_t modified;
        CopyMemory(&modified, FolderTimes + at, sizeof modified);
        const char *folder = reinterpret_cast<const char *>(FolderTimes + at + sizeof modified);
        at += uint32_t(sizeof modified + TextLength(folder) + 1);
        HANDLE handle = CreateFileW(Wide(folder), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        FILETIME time = {DWORD(modified), DWORD(modified >> 32)};
        SetFileTime(handle, &time, &time, &time);
        CloseHandle(handle);
    }
    ForgetFolderTimes();
}
