// What the walk does with each record: every entry becomes a folder or a file in the target
// folder, decoded by its method and checked; the central directory and the end record are passed
// over.  Every error ends the whole run at once through FatalError, after one message box; what
// was written stays.
#include "sfxhead/walk.h"
#include "base/crc32.h"
#include "inflate/inflate.h"
#include "ppmddec/ppmddec.h"

// Zip compression methods.
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflate = 8;
constexpr uint16_t MethodDeflate64 = 9;
constexpr uint16_t MethodPpmd = 98;
constexpr uint16_t MethodAes = 99;

// Passes over what a decoder left of the entry's data (a stream that ended before its stored
// size), so that the walk goes on at the next record.
static void SkipRestOfEntry() {
    if (InputAvailable > 0) CompressedRemaining -= InputAvailable;
    InputAvailable = 0;
    if (CompressedRemaining <= 0) return;
    if (SpannedArchive)
        while (SkipEntryData() != 0) {
        }
    else
        SkipArchive(uint32_t(CompressedRemaining));
    CompressedRemaining = 0;
}

// Ends the run with the damaged-data message of the stored copy and the inflater: string 30,
// which names the output file.  The file has been finished and keeps what was decoded.
[[noreturn]] static void ReportDamagedEntry() {
    CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrBadCrc), CurrentEntryName), 4096);
    FatalError(MessageBuffer);
}

// The stored copy or the inflater went on beyond the entry's declared size: the file ends at
// that size, and a decompression bomb stops within a window's output of it.
void OutputPastSize() {
    FinishOutputFile();
    ReportDamagedEntry();
}

// Decodes the current file entry into its output file and checks it.  The entry is damaged,
// whatever its CRC-32 says, when its decoder fails or when its output is not exactly its
// declared size: a whole stream produces that size, no more (OutputPastSize, and the PPMd
// decoder's PpmdErrorPastSize) and no less.  A failure the PPMd decoder finds itself is
// reported with its code; the checks made here after decoding report string 30, for every
// method.
static void DecodeEntry() {
    RunningCrc = 0xFFFFFFFFu;
    OutputCount = 0;
    OutputPointer = OutputBuffer;
    OutputRoom = EntryHeader.uncompressedSize;
    CreateOutputFile();
    bool damaged = false;
    if (EntryHeader.compressedSize != 0) {
        uint16_t method = EntryHeader.method;
        switch (method) {
        case MethodStored: {
            ShowEntryStatus();
            const uint8_t *bytes;
            while (int32_t n = TakeChunk(&bytes)) PutOutput(bytes, uint32_t(n));
            break;
        }
        case MethodDeflate:
        case MethodDeflate64:
            ShowEntryStatus();
            damaged = Inflate(method == MethodDeflate64) != 0;
            break;
        case MethodPpmd: {
            ShowEntryStatus();
            int code = DecodePpmd();
            if (code != 0) {
                CheckFit(FormatText(MessageBuffer, MessageCapacity, Str(StrPpmdError), code), 4038);
                FatalError(MessageBuffer);
            }
            break;
        }
        default:
            FatalError(Str(StrUnsupportedMethod));
        }
    }
    FinishOutputFile();
    if (damaged || OutputRoom != 0 || ~RunningCrc != EntryHeader.crc) ReportDamagedEntry();
    ++FilesUnzipped;
    SkipRestOfEntry();
}

// Passes over the data of an entry that is not extracted.
static void SkipEntry() {
    if (SpannedArchive)
        while (SkipEntryData() != 0) {
        }
    else
        SkipArchive(uint32_t(CompressedRemaining));
}

static void ExtractEntry() {
    ReadLocalHeader();
    if (EntryHeader.nameLength > MaxNameLength) FatalError(Str(StrNameTooLong));
    ReadLocalName();
    if (EntryHeader.method == MethodAes) FatalError(Str(StrUnsupportedMethod));
    const char *last = LastByte(EntryPath);
    bool folder = last && IsSeparator(*last);
    if (folder) {
        CheckFit(CopyText(CurrentEntryName, PathCapacity, EntryPath), 4188);
        CreateFolders();
        if (EntryHeader.uncompressedSize == 0 && EntryHeader.compressedSize > 0)
            SkipArchive(EntryHeader.compressedSize);
    } else {
        CheckFit(CopyText(CurrentEntryName, PathCapacity, EntryPath), 4222);
        if (!BuildOutputPath() || !CreateFolders() || !ConfirmOverwrite()) {
            SkipEntry();
        } else {
            if (CurrentEntry.flags & EntryEncrypted) {
                if (!Password) FatalError(Str(StrNoPassword));
                if (TextLength(Password) > 99 || CheckEncryptionHeader() != 0)
                    FatalError(Str(StrWrongPassword));
            }
            DecodeEntry();
        }
    }
    if (HasDataDescriptor) SkipArchive(16);
}

// Reads the next record's signature; false when nothing is left to read.
static uint32_t ReadSignature() {
    uint8_t bytes[4];
    if (!ReadArchive(bytes, 4)) {
        if (!SpannedArchive) ReportReadError(9);
        ChangeVolume(uint16_t(CurrentDisk + 1), ExeVolumes);
        if (!ReadArchive(bytes, 4)) ReportReadError(8);
    }
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

static void WalkRecords() {
    for (;;) {
        uint32_t signature = ReadSignature();
        if (signature == LocalHeaderSig) {
            ExtractEntry();
        } else if (signature == DataDescriptorSig) {
            if (!SpannedArchive) FatalError(Str(StrInvalidHeader));
        } else if (signature == CentralHeaderSig) {
            if (SpannedArchive) return;
            SkipCentralHeader();
        } else if (signature == EndRecordSig || signature == DigitalSignatureSig) {
            ReadEndRecord();
            return;
        } else if (signature != SpanMarkerSig && !SpannedArchive) {
            FatalError(Str(StrInvalidHeader));
        }
    }
}

void WalkArchive() {
    if (SpannedArchive) ChangeVolume(1, ExeVolumes);
    // A ".ZIP" volume holds archive data from its first byte; otherwise the archive starts at the
    // first local header of the program's file.
    if ((!SpannedArchive || ExeVolumes) &&
        SeekArchiveFile(int32_t(StubHeader.firstLocalHeader), SeekFrom::Start) !=
            int32_t(StubHeader.firstLocalHeader))
        FatalError(Str(StrIoError));
    StartArchiveWalk();
    WalkRecords();
}
