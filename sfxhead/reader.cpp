// The archive side of the byte stream: chunks of the current entry's data are read from
// ArchiveFile, decrypted in place for an encrypted entry, and continued on the next disk when a
// volume of a spanned set ends inside the entry.
#include <cstring>

#include "crypt/crypt.h"
#include "sfxhead/sfxhead.h"

int32_t RefillInput() {
    std::memset(InputBuffer, 0, size_t(InputChunkSize));
    InputPointer = InputBuffer;
    int32_t n = CompressedRemaining;
    if (n <= 0) {
        InputAvailable = 0;
        return 0;
    }
    if (n > InputChunkSize) n = InputChunkSize;
    int32_t got = int32_t(_lread(ArchiveFile, InputBuffer, UINT(n)));
    if (SpannedArchive && got >= 0 && got != n) {
        // The volume ended inside the entry: the rest of the chunk comes from the next disk.
        ChangeVolume(uint16_t(CurrentDisk + 1), ExeVolumes);
        if (got == 0) got = int32_t(_lread(ArchiveFile, InputBuffer, UINT(n)));
        // A volume that holds nothing of the entry's rest is a read error: bytes that were
        // never read must not be handed out as data.
        if (got > 0) n = got;
    }
    if (got != n) ReportReadError(2);
    if (CurrentEntry.flags & EntryEncrypted) DecryptBuffer(InputBuffer, size_t(got));
    InputAvailable = got;
    return got;
}
