// The walk of the archive: its Zip records read front to back (records.cpp), the reads that
// serve them (reader.cpp), and what becomes of each entry (walk.cpp).  Portable (no Windows
// header), so that the same walk runs natively under its fuzzer.  What lies outside it is
// declared here too and implemented by each program: the stub does it with the platform's
// calls (archive_file.cpp, volume.cpp, paths.cpp, output.cpp, wide.cpp), the fuzzer on memory,
// the volumes of a spanned set as files in memory.
#pragma once

#include <cstdint>

#include "base/failure.h"
#include "base/resource_data.h"
#include "base/stream.h"
#include "base/stub_header.h"
#include "base/text.h"
#include "base/utf8.h"

// Source name passed to InternalError by the program's modules.
constexpr const char *SfxSource = "sfxhead";
// InternalError(SfxSource, line) unless `fits`.
inline void CheckFit(bool fits, int line) {
    if (!fits) InternalError(SfxSource, line);
}

// A buffer is made for a number of characters as the platform counts them (UTF-16 units, the
// terminator included) and holds Utf8Capacity of them in bytes, so that it takes as many
// characters of UTF-8 text in any script (base/text.h, base/utf8.h).
constexpr uint32_t PathCharacters = 261; // 260 characters and the terminator
constexpr uint32_t PathCapacity = Utf8Capacity(PathCharacters);
constexpr uint32_t MessageCapacity = Utf8Capacity(500);

extern char *MessageBuffer;    // where messages are formatted before they are shown
extern uint8_t *ResourceBlock; // inflated string table and main dialog template
// The built-in string of `id`.
inline const char *Str(int id) {
    return reinterpret_cast<const char *>(ResourceBlock) + StringOffsets[id];
}

// The six Zip signatures, assembled at start-up so that none occurs in the program's file.
extern uint32_t LocalHeaderSig, CentralHeaderSig, EndRecordSig, DigitalSignatureSig, SpanMarkerSig,
    DataDescriptorSig;

extern StubHeaderRecord StubHeader; // patched by the builder; read from the loaded data
extern bool SpannedArchive;         // SfxFlags bit 12
extern bool ExeVolumes;             // SfxFlags bit 15

// --- The archive file
// ------------------------------------------------------------------------------ This program's own
// file, or the current volume of a spanned set. Reads up to `count` bytes at the file's position:
// the number read, fewer only at its end, or -1 when reading fails.
int32_t ReadArchiveFile(void *into, uint32_t count);
enum class SeekFrom { Start, Here, End };
// Moves the file's position to `distance` bytes from `from`: the new position, or -1 when it
// cannot be moved (or measured).
int32_t SeekArchiveFile(int32_t distance, SeekFrom from);

// --- Spanned volumes -----------------------------------------------------------------------------
extern uint16_t CurrentDisk; // disk number last established by ChangeVolume; 1 at start-up
constexpr uint16_t NoDisk = 0xFFFF;
// Closes the archive file and opens disk `wanted`'s volume (0: the last disk) in its place,
// after asking for the disk until it is in the drive; the run ends when the user gives up.
int ChangeVolume(uint16_t wanted, bool exeNames);

// --- Zip records ---------------------------------------------------------------------------------
struct LocalHeaderFields {
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc;
    uint32_t compressedSize; // encryption header included; unchanged while data is read
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};
extern LocalHeaderFields EntryHeader;
extern bool HasDataDescriptor;       // general-purpose flag bit 3 of the current entry
extern char EntryPath[PathCapacity]; // entry name (UTF-8), then the output path of a file entry
constexpr uint32_t MaxNameLength = 260;

// General-purpose flag bit 11: the entry's name (and comment) is UTF-8.
constexpr uint16_t Utf8NameFlag = 0x0800;

void ReadLocalHeader();
// EntryPath = the `length` bytes of a name at the walk's position, as they are.
void ReadEntryName(uint32_t length);
// The current entry's local extra field, read with its name (ReadLocalName) when it is at most
// sizeof EntryExtra bytes (EntryExtraLength 0 when it was longer and passed over unread).
extern uint8_t EntryExtra[2048];
extern uint32_t EntryExtraLength;
// Reads the local header's name and extra field: EntryPath = the entry's name in UTF-8: the name
// of a Unicode Path block that names this entry, else the name of the header, taken as UTF-8
// when flag bit 11 says so (as it is, valid or not: IsRefusedName judges it) and converted from
// the ANSI code page otherwise.  The name is at most MaxNameLength bytes; a Unicode Path name
// longer than MaxNameLength characters is an error.
void ReadLocalName();
void SkipCentralHeader();
int ReadEndRecord();
int32_t SkipEntryData();
// Ends the run with the read-error message and `code`, which tells where reading failed.
[[noreturn]] void ReportReadError(int code);
// text = the UTF-8 of the `length` bytes at `ansi` in the ANSI code page, converted exactly as
// the platform's ANSI calls convert them.  False when it did not fit or cannot be converted.
bool FromAnsi(char *text, size_t capacity, const char *ansi, size_t length);

// Reads of the archive file.  While the walk of a single-file archive is on (between
// StartArchiveWalk and EndArchiveWalk) they are served from a read-ahead buffer, so that the
// records of an archive of many small entries cost one system call per 28,672 bytes instead of
// a few per record; otherwise, and always in a spanned set, whose volumes may end inside any
// record, they go straight to the file.  Either way the archive is read front to back once.
void StartArchiveWalk(); // the archive file stands at the first record
void EndArchiveWalk();   // forgets the read-ahead
// Reads up to `count` bytes at the walk's position; returns the number read, fewer only at the
// end of the file, or a negative number when reading fails.
int32_t ReadArchiveUpTo(void *into, uint32_t count);
// Reads exactly `count` bytes from the archive file; true when all arrived.
bool ReadArchive(void *into, uint32_t count);
// Reads exactly `count` bytes of the current entry's data, which volumes of a spanned set may
// end inside (then the rest comes from the next disks); true when all arrived.
bool ReadEntryBytes(void *into, uint32_t count);
// Moves the walk's position forward by `count` bytes (the result is not examined: a position
// past the end of the file reads as the end).  Never moves backwards, whatever the count.
void SkipArchive(uint32_t count);

// --- The walk ------------------------------------------------------------------------------------
// Walks the whole archive from its first volume's first record to its end record (a spanned
// set: to its central directory), extracting every entry.  Every error ends the run through
// FatalError; the caller's frame catches it.
void WalkArchive();

inline bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}
// The last byte of a UTF-8 text, or null when it is empty: a separator there is the whole last
// character.
inline const char *LastByte(const char *s) {
    return *s ? s + TextLength(s) - 1 : nullptr;
}

// What becomes of an entry, in the program around the walk.
// EntryPath becomes the output path of the current file entry; false when the entry is passed
// over (a refused name, answered as the user chose).
bool BuildOutputPath();
// Makes the folders of EntryPath that are missing; false when the entry is passed over.
bool CreateFolders();
// True when the current file entry is to be written (nothing is there, or the user agreed to
// replace it).
bool ConfirmOverwrite();
void CreateOutputFile();
void FinishOutputFile();
// Shows the current entry's name and the meter's progress, and polls for an abort.
void ShowEntryStatus();
extern char CurrentEntryName[PathCapacity]; // shown to the user for the current entry
extern int32_t FilesUnzipped;

// --- Encryption ----------------------------------------------------------------------------------
extern char *Password; // the run's password, or null
// Reads the current entry's encryption header and checks it against Password: 0 when it
// matches, 1 otherwise (also when there is no password).
int CheckEncryptionHeader();
