// The times of the run's folder entries.  A folder's time changes whenever something is created
// in it, so each folder entry's time is kept in a list and stamped at the end of a run that
// extracted every entry, once the writer has written everything.  A run that stops early leaves
// the folders with the system's times, as it leaves its later entries unwritten.
#include "base/names.h"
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

// The record of the list at `at`: sets *modified, moves `at` to the next record and returns the
// folder's path.
static const char *NextFolderTime(uint32_t &at, uint64_t *modified) {
    CopyMemory(modified, FolderTimes + at, sizeof *modified);
    const char *folder = reinterpret_cast<const char *>(FolderTimes + at + sizeof *modified);
    at += uint32_t(sizeof *modified + TextLength(folder) + 1);
    return folder;
}

// Threads that stamp the folders side by side.  Each folder costs the platform an open, a
// change of times and a close, under Wine three trips to its server, and a single thread leaves
// the server idle between them: on a tree of 1,840 folders and four CPUs, four threads took the
// stamping from about 0.65 s to 0.48 s.  As many as the threads that create the run's files.
constexpr uint32_t StampThreads = 4;

// Stamps, in the list's order, the listed folders whose spelling key falls to share `share` of
// `shares`: every spelling of one folder falls to the same share, so that the last of its entries
// gives it its time, as when one thread stamps the whole list.  A folder that cannot be opened
// for its attributes (gone, or on a file system without folder times) keeps the time it has, as a
// file whose time cannot be set does.
static void StampShare(uint32_t share, uint32_t shares) {
    for (uint32_t at = 0; at < FolderTimesUsed;) {
        uint64_t modified;
        const char *folder = NextFolderTime(at, &modified);
        bool shortName = false;
        if (SpellingKey(folder, &shortName) % shares != share) continue;
        HANDLE handle = CreateFileW(Wide(folder), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        FILETIME time = {DWORD(modified), DWORD(modified >> 32)};
        SetFileTime(handle, &time, &time, &time);
        CloseHandle(handle);
    }
}

static DWORD WINAPI StampThread(void *parameter) {
    StampShare(uint32_t(reinterpret_cast<uintptr_t>(parameter)), StampThreads);
    return 0;
}

// A level that may be a short name may be any folder of the list: then one thread stamps them
// all.  A share whose thread cannot be started is stamped by this thread.
void StampFolderTimes() {
    bool shortName = false;
    for (uint32_t at = 0; at < FolderTimesUsed && !shortName;) {
        uint64_t modified;
        SpellingKey(NextFolderTime(at, &modified), &shortName);
    }
    uint32_t shares = shortName ? 1 : StampThreads;
    HANDLE threads[StampThreads] = {};
    for (uint32_t share = 1; share < shares; ++share) {
        DWORD id;
        threads[share] = CreateThread(nullptr, 0, StampThread,
                                      reinterpret_cast<void *>(uintptr_t(share)), 0, &id);
    }
    StampShare(0, shares);
    for (uint32_t share = 1; share < shares; ++share) {
        if (!threads[share]) {
            StampShare(share, shares);
            continue;
        }
        WaitForSingleObject(threads[share], INFINITE);
        CloseHandle(threads[share]);
    }
    ForgetFolderTimes();
}
