// The archive side of the byte stream: the walk's reads and forward skips of the archive file
// (through a read-ahead in a single-file archive), and chunks of the current entry's data, read
// from it, decrypted in place for an encrypted entry, and continued on the next disk when a
// volume of a spanned set ends inside the entry.
#include <cstring>

#include "crypt/crypt.h"
#include "sfxhead/walk.h"

// The walk's read-ahead: one read of ReadAheadSize bytes at a time, handed out front to back.
constexpr uint32_t ReadAheadSize = uint32_t(InputChunkSize);
static uint8_t ReadAhead[ReadAheadSize];
static bool ReadAheadOn;        // the walk of a single-file archive is on
static uint32_t ReadAheadStart; // next byte of ReadAhead to hand out
static uint32_t ReadAheadEnd;   // bytes in ReadAhead; the file stands just past them

void StartArchiveWalk() {
    ReadAheadOn = !SpannedArchive;
    ReadAheadStart = ReadAheadEnd = 0;
}

void EndArchiveWalk() {
    ReadAheadOn = false;
    ReadAheadStart = ReadAheadEnd = 0;
}

// Copies `count` bytes from the read-ahead, refilling it as it runs dry; a rest of at least a
// whole read-ahead goes straight into `into` with one read.  Returns the bytes copied: fewer
// at the end of the file or when a read fails.
static uint32_t TakeReadAhead(uint8_t *into, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        if (ReadAheadStart == ReadAheadEnd) {
            ReadAheadStart = ReadAheadEnd = 0;
            if (count - done >= ReadAheadSize) {
                int32_t got = ReadArchiveFile(into + done, count - done);
                return got < 0 ? done : done + uint32_t(got);
            }
            int32_t got = ReadArchiveFile(ReadAhead, ReadAheadSize);
            if (got <= 0) return done;
            ReadAheadEnd = uint32_t(got);
        }
        uint32_t n = ReadAheadEnd - ReadAheadStart;
        if (n > count - done) n = count - done;
        std::memcpy(into + done, ReadAhead + ReadAheadStart, n);
        ReadAheadStart += n;
        done += n;
    }
    return done;
}

int32_t ReadArchiveUpTo(void *into, uint32_t count) {
    if (!ReadAheadOn) return ReadArchiveFile(into, count);
    return int32_t(TakeReadAhead(static_cast<uint8_t *>(into), count));
}

bool ReadArchive(void *into, uint32_t count) {
    return ReadArchiveUpTo(into, count) == int32_t(count);
}

bool ReadEntryBytes(void *into, uint32_t count) {
    uint8_t *bytes = static_cast<uint8_t *>(into);
    int32_t got = ReadArchiveUpTo(bytes, count);
    while (SpannedArchive && got >= 0 && uint32_t(got) < count) {
        ChangeVolume(uint16_t(CurrentDisk + 1), ExeVolumes);
        // A volume that holds nothing of the entry's rest is a damaged set.
        int32_t more = ReadArchiveUpTo(bytes + got, count - uint32_t(got));
        if (more <= 0) return false;
        got += more;
    }
    return got == int32_t(count);
}

void SkipArchive(uint32_t count) {
    uint32_t buffered = ReadAheadEnd - ReadAheadStart;
    if (count <= buffered) {
        ReadAheadStart += count;
        return;
    }
    count -= buffered;
    ReadAheadStart = ReadAheadEnd = 0;
    // A relative seek takes a signed distance: a count beyond its range lies past the end of
    // any archive the stub can carry.
    if (count <= 0x7FFFFFFFu)
        SeekArchiveFile(int32_t(count), SeekFrom::Here);
    else
        SeekArchiveFile(0, SeekFrom::End);
}

int32_t RefillInput() {
    std::memset(InputBuffer, 0, size_t(InputChunkSize));
    InputPointer = InputBuffer;
    int32_t n = CompressedRemaining;
    if (n <= 0) {
        InputAvailable = 0;
        return 0;
    }
    if (n > InputChunkSize) n = InputChunkSize;
    int32_t got = ReadArchiveUpTo(InputBuffer, uint32_t(n));
    if (SpannedArchive && got >= 0 && got != n) {
        // The volume ended inside the entry: the rest of the chunk comes from the next disk.
        ChangeVolume(uint16_t(CurrentDisk + 1), ExeVolumes);
        if (got == 0) got = ReadArchiveUpTo(InputBuffer, uint32_t(n));
        // A volume that holds nothing of the entry's rest is a read error: bytes that were
        // never read must not be handed out as data.
        if (got > 0) n = got;
    }
    if (got != n) ReportReadError(2);
    if (CurrentEntry.flags & EntryEncrypted) DecryptBuffer(InputBuffer, size_t(got));
    InputAvailable = got;
    return got;
}
