// The Zip records the extractor reads, front to back from the archive file: local headers and
// names, encryption headers, central directory headers (only passed over), the end record, and
// the skip of an entry's data in a spanned set.  Fixed parts, names and local extra fields are
// read with ReadArchive; other variable parts are passed with SkipArchive, forward only.
#include "base/names.h"
#include "crypt/crypt.h"
#include "sfxhead/walk.h"

LocalHeaderFields EntryHeader;
bool HasDataDescriptor;
char EntryPath[PathCapacity];

static uint16_t Little16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
static uint32_t Little32(const uint8_t *p) {
    return Little16(p) | uint32_t(Little16(p + 2)) << 16;
}

void ReadLocalHeader() {
    uint8_t fixed[26];
    if (!ReadArchive(fixed, sizeof fixed)) {
        if (!SpannedArchive) ReportReadError(4);
        ChangeVolume(uint16_t(CurrentDisk + 1), ExeVolumes);
        if (!ReadArchive(fixed, sizeof fixed)) ReportReadError(3);
    }
    EntryHeader.versionNeeded = Little16(fixed + 0);
    EntryHeader.flags = Little16(fixed + 2);
    EntryHeader.method = Little16(fixed + 4);
    EntryHeader.time = Little16(fixed + 6);
    EntryHeader.date = Little16(fixed + 8);
    EntryHeader.crc = Little32(fixed + 10);
    EntryHeader.compressedSize = Little32(fixed + 14);
    EntryHeader.uncompressedSize = Little32(fixed + 18);
    EntryHeader.nameLength = Little16(fixed + 22);
    EntryHeader.extraLength = Little16(fixed + 24);
    StartFileStream(int32_t(EntryHeader.compressedSize));
    CurrentEntry = EntryRecord{};
    if (EntryHeader.flags & 1) CurrentEntry.flags |= EntryEncrypted;
    HasDataDescriptor = (EntryHeader.flags & 8) != 0;
}

void ReadEntryName(uint32_t length) {
    if (!ReadArchive(EntryPath, length)) ReportReadError(1);
    EntryPath[length] = '\0';
}

uint8_t EntryExtra[2048];
uint32_t EntryExtraLength;

// A field longer than the buffer is passed over: the blocks the extractor reads are a few bytes,
// and a tool that writes kilobytes of extra data keeps its entries extractable.
static void ReadLocalExtra() {
    EntryExtraLength = 0;
    if (EntryHeader.extraLength > sizeof EntryExtra) {
        SkipArchive(EntryHeader.extraLength);
        return;
    }
    if (!ReadArchive(EntryExtra, EntryHeader.extraLength)) ReportReadError(1);
    EntryExtraLength = EntryHeader.extraLength;
}

// A Unicode Path block is looked for in the extra field only when ReadLocalExtra read it: a
// longer field is passed over, and its entry keeps the name of its header.
void ReadLocalName() {
    static char raw[MaxNameLength + 1];
    uint32_t length = EntryHeader.nameLength;
    if (!ReadArchive(raw, length)) ReportReadError(1);
    raw[length] = '\0';
    ReadLocalExtra();
    const uint8_t *unicode = nullptr;
    size_t unicodeLength = 0;
    FindUnicodePath(EntryExtra, EntryExtraLength, reinterpret_cast<const uint8_t *>(raw), length,
                    &unicode, &unicodeLength);
    if (unicode) {
        if (!CopyTextPart(EntryPath, PathCapacity, reinterpret_cast<const char *>(unicode),
                          unicodeLength))
            FatalError(Str(StrNameTooLong));
    } else if (EntryHeader.flags & Utf8NameFlag) {
        CheckFit(CopyText(EntryPath, PathCapacity, raw), __LINE__);
    } else {
        CheckFit(FromAnsi(EntryPath, PathCapacity, raw, TextLength(raw)), __LINE__);
    }
}

int CheckEncryptionHeader() {
    if (!Password) return 1;
    uint8_t header[EncryptionHeaderSize];
    if (!ReadEntryBytes(header, sizeof header)) ReportReadError(14);
    CompressedRemaining -= int32_t(EncryptionHeaderSize);
    uint8_t check =
        HasDataDescriptor ? uint8_t(EntryHeader.time >> 8) : uint8_t(EntryHeader.crc >> 24);
    return HeaderMatches(Password, header, check) ? 0 : 1;
}

void SkipCentralHeader() {
    uint8_t fixed[42];
    if (!ReadArchive(fixed, sizeof fixed)) ReportReadError(6);
    uint32_t nameLength = Little16(fixed + 24);
    if (nameLength > MaxNameLength) FatalError(Str(StrNameTooLong));
    ReadEntryName(nameLength);
    SkipArchive(uint32_t(Little16(fixed + 26)) + Little16(fixed + 28));
}

int ReadEndRecord() {
    uint8_t fixed[18];
    if (!ReadArchive(fixed, sizeof fixed)) ReportReadError(7);
    SkipArchive(Little16(fixed + 16));
    return 0;
}

// Bytes from the current position to the end of the volume (the position is left at the end),
// or -1 when the volume cannot be measured.
static int32_t MeasureToEnd(int32_t *current) {
    *current = SeekArchiveFile(0, SeekFrom::Here);
    int32_t end = SeekArchiveFile(0, SeekFrom::End);
    if (*current < 0 || end < 0) return -1;
    return end - *current;
}

int32_t SkipEntryData() {
    int32_t remaining = CompressedRemaining;
    if (remaining <= 0) return 0;
    int32_t current;
    int32_t available = MeasureToEnd(&current);
    if (available < 0) ReportReadError(2);
    if (available >= remaining) {
        SeekArchiveFile(current + remaining, SeekFrom::Start);
        available = remaining;
    } else {
        // The entry continues on the next disk.
        ChangeVolume(uint16_t(CurrentDisk + 1), ExeVolumes);
        if (available == 0) {
            int32_t onNew = MeasureToEnd(&current);
            if (onNew < 0) ReportReadError(2);
            // An empty volume in the middle of an entry is a damaged set.
            if (onNew == 0) ReportReadError(2);
            available = onNew < remaining ? onNew : remaining;
            SeekArchiveFile(current + available, SeekFrom::Start);
        }
    }
    CompressedRemaining -= available;
    InputPointer = InputBuffer;
    InputAvailable = 0;
    return available;
}
