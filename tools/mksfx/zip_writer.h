// The Zip archive inside the finished file, written through the output file: local headers that
// hold the real sizes and CRC, a 16-byte data descriptor with signature after the data of every
// entry with flag bit 3, a central directory whose offsets are offsets in the volume files that
// hold the records (absolute offsets of the finished file when it is a single file), and an end
// record whose comment is padded so that the file holding it ends where that file may end (a
// multiple of the stub's file alignment for the program itself).  Every record is described to
// the output before it is written, so that a spanned set cuts it only where the self-extractor
// can read on.  Both sources of entries (a Zip file re-laid, a folder zipped) write through
// here.
#pragma once

#include <cstdint>
#include <string>

#include "crypt/crypt.h" // EncryptionHeaderSize: traditional encryption starts the entry data

// Zip record signatures and the fixed sizes of the records (Zip application note).
constexpr uint32_t LocalHeaderSignature = 0x04034B50;    // "PK" 3 4
constexpr uint32_t CentralHeaderSignature = 0x02014B50;  // "PK" 1 2
constexpr uint32_t EndRecordSignature = 0x06054B50;      // "PK" 5 6
constexpr uint32_t DataDescriptorSignature = 0x08074B50; // "PK" 7 8
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;   // "PK" 6 7
constexpr uint32_t SpanningMarkerSignature = 0x08074B50; // "PK" 7 8 at the start of a set
constexpr uint32_t SignatureSize = 4;
constexpr uint32_t LocalHeaderSize = 30;
constexpr uint32_t CentralHeaderSize = 46;
constexpr uint32_t EndRecordSize = 22;
constexpr uint32_t Zip64LocatorSize = 20;
constexpr uint32_t DataDescriptorSize = 16; // with signature: the only form the stub skips
constexpr uint32_t MaxZipComment = 65535;
constexpr uint32_t MaxZipEntries = 65535; // more needs Zip64
constexpr uint16_t FlagEncrypted = 1u << 0;
constexpr uint16_t FlagDataDescriptor = 1u << 3;

// One entry as both of its headers describe it.
struct ZipEntry {
    uint16_t versionMadeBy = 0;       // central header: version made by (and host system)
    uint16_t versionNeeded = 0;       // version needed to extract
    uint16_t flags = 0;               // general-purpose flags, kept as they are
    uint16_t method = 0;              // compression method
    uint16_t time = 0;                // MS-DOS time
    uint16_t date = 0;                // MS-DOS date
    uint32_t crc = 0;                 // CRC-32 of the uncompressed data
    uint32_t compressedSize = 0;      // bytes of entry data (encryption header included)
    uint32_t uncompressedSize = 0;    // bytes after decoding
    uint16_t internalAttributes = 0;  // central header: internal attributes
    uint32_t externalAttributes = 0;  // central header: external attributes
    std::string name;                 // the same in both headers
    std::string localExtra;           // extra field of the local header
    std::string centralExtra;         // extra field of the central header
    std::string comment;              // entry comment (central header)
    uint64_t localHeaderPosition = 0; // output position of the local header (OutputPlace gives
                                      // its disk and offset)
};

// True when `name` is a folder entry's: its last character is "/" or "\\".  The self-extractor
// makes such an entry a folder, and passes over its data only when its uncompressed size is 0.
bool IsFolderName(const std::string &name);

// True when `text` holds the end record's signature anywhere.  A Zip program looks for the end
// record from the end of the file backwards, and takes such a signature in the archive comment
// for the archive's end.
bool HoldsEndRecordSignature(const std::string &text);

// What the StubHeader needs to know about the archive once it is complete.
struct ArchiveSummary {
    uint32_t endRecordOffset = 0;   // offset of the end record in the file that holds it
    uint32_t fileEnd = 0;           // size of the program's file (a spanned set's first volume)
    uint32_t totalUncompressed = 0; // sum of all uncompressed sizes
    bool encrypted = false;         // some entry has flag bit 0
};

// Writes the spanning marker that starts the first ".ZIP" volume of a spanned set ("PK" 7 8,
// which the self-extractor steps over).
bool WriteSpanningMarker();

// Starts the archive at the current output position; `source` names the input in messages.
void BeginArchive(const std::string &source);

// Writes the entry's local header (name and local extra field included) at the current output
// position, or on the next volume of a spanned set, and sets entry->localHeaderPosition.  The
// entry data follows with WriteOutput.  The entry's method, sizes and flags must be final when
// it has a data descriptor or encryption (they decide where a spanned set may cut it); a folder
// being zipped has neither, and its data is streamed.
bool WriteLocalHeader(ZipEntry *entry);

// Writes the local header again at entry.localHeaderPosition, with the values known only after
// the data (method, CRC, sizes).  The name and extra field must not have changed length.
bool RewriteLocalHeader(const ZipEntry &entry);

// Ends an entry whose data has been written: the data descriptor when flag bit 3 is set, and the
// entry's place in the central directory.
bool FinishEntry(const ZipEntry &entry);

// Writes the central directory and the end record with `comment` followed by the padding that
// makes the file holding it end where it may (see VolumeSpec::cutAlignment), and fills *summary.
// False, with a message, when there are more entries than an end record counts, the total
// uncompressed size does not fit 32 bits, or the comment leaves no room for the padding.
bool FinishArchive(const std::string &comment, ArchiveSummary *summary);
