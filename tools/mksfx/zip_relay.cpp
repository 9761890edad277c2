#include "tools/mksfx/zip_relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/names.h"
#include "tools/mksfx/bytes.h"
#include "tools/mksfx/output_file.h"
#include "tools/mksfx/report.h"
#include "tools/mksfx/zip_writer.h"

namespace {

// The longest name the self-extractor's name buffer takes.
constexpr uint32_t MaxEntryName = 260;
// Bytes copied per read when entry data is copied.
constexpr size_t CopyChunkSize = 1 << 20;
// The Zip64 extended-information extra field.
constexpr uint32_t Zip64ExtraId = 0x0001;
// A 16-bit or 32-bit field with all bits set says that the real value is in Zip64 records.
constexpr uint32_t Zip64Marker16 = 0xFFFF;
constexpr uint32_t Zip64Marker32 = 0xFFFFFFFF;
// What a message about records that disagree advises.
constexpr char Disagreement[] = "the archive is damaged or has been tampered with (make the Zip "
                                "again from its files, or pass the folder instead)";

struct InputState {
    std::string path;                  // the Zip file, for messages
    FILE *file = nullptr;              // open for reading while the builder runs
    uint64_t size = 0;                 // its size
    std::vector<ZipEntry> entries;     // the central directory, local extra fields included
    std::vector<uint64_t> dataOffset;  // where each entry's data starts in the input
    std::vector<uint64_t> recordStart; // where each entry's local header starts
    std::vector<uint64_t> recordEnd;   // just after its data, or its data descriptor
    std::string comment;               // the archive comment
};
InputState Input;

bool Refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool Refuse(const char *format, ...) {
    va_list args;
    va_start(args, format);
    ReportFileError(Input.path, "", format, args);
    va_end(args);
    return false;
}

// Reads `count` bytes at `offset` of the input; false when they are not all there.
bool ReadAt(uint64_t offset, void *bytes, size_t count) {
    return offset + count <= Input.size && fseeko(Input.file, off_t(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, Input.file) == count;
}

bool HasZip64Extra(const std::string &extra) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(extra.data());
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(bytes + at + 2))
        if (Get16(bytes + at) == Zip64ExtraId) return true;
    return false;
}

bool IsReadableMethod(uint32_t method) {
    return method == 0 || method == 8 || method == 9 || method == 98;
}

struct EndRecord {
    uint64_t offset = 0;          // where it lies in the input
    uint32_t entryCount = 0;      // total number of entries
    uint32_t directorySize = 0;   // size of the central directory
    uint32_t directoryOffset = 0; // offset of the central directory as stored
};

// Finds the end record: the last signature in the file's tail whose record and comment fit.
bool FindEndRecord(EndRecord *end) {
    uint64_t tailSize = std::min<uint64_t>(Input.size, EndRecordSize + MaxZipComment);
    std::vector<uint8_t> tail(tailSize);
    uint64_t tailStart = Input.size - tailSize;
    if (tailSize < EndRecordSize || !ReadAt(tailStart, tail.data(), tail.size()))
        return Refuse("too short for a Zip archive");
    for (size_t at = tail.size() - EndRecordSize;; --at) {
        const uint8_t *record = &tail[at];
        uint32_t commentLength = Get16(record + 20);
        if (Get32(record) == EndRecordSignature &&
            at + EndRecordSize + commentLength <= tail.size()) {
            end->offset = tailStart + at;
            if (Get16(record + 4) != 0 || Get16(record + 6) != 0 ||
                Get16(record + 8) != Get16(record + 10))
                return Refuse("one volume of a multi-volume archive; give a single-file archive "
                              "(or pass the folder instead)");
            end->entryCount = Get16(record + 10);
            end->directorySize = Get32(record + 12);
            end->directoryOffset = Get32(record + 16);
            Input.comment.assign(reinterpret_cast<const char *>(record + EndRecordSize),
                                 commentLength);
            if (HoldsEndRecordSignature(Input.comment))
                return Refuse("the archive comment holds an end-of-central-directory signature "
                              "(\"PK\" 5 6), which Zip programs would take for the end of the "
                              "finished file's archive (give the archive another comment, or "
                              "pass the folder instead)");
            return true;
        }
        if (at == 0)
            return Refuse("no end-of-central-directory record (not a Zip file, or cut short)");
    }
}

bool IsZip64Archive(const EndRecord &end) {
    uint8_t locator[4];
    if (end.offset >= Zip64LocatorSize &&
        ReadAt(end.offset - Zip64LocatorSize, locator, sizeof locator) &&
        Get32(locator) == Zip64LocatorSignature)
        return true;
    return end.entryCount == Zip64Marker16 || end.directorySize == Zip64Marker32 ||
           end.directoryOffset == Zip64Marker32;
}

// Reads the central directory; the archive may have been moved by data in front of it, in which
// case every stored offset is off by the same `shift`.
bool ReadCentralDirectory(const EndRecord &end, std::vector<uint8_t> *directory, uint64_t *shift) {
    if (end.directorySize > end.offset)
        return Refuse("central directory larger than the space before the end record");
    uint64_t start = end.offset - end.directorySize;
    if (start < end.directoryOffset)
        return Refuse("central directory offset points past the central directory");
    *shift = start - end.directoryOffset;
    directory->resize(end.directorySize);
    if (!ReadAt(start, directory->data(), directory->size()))
        return Refuse("cannot read the central directory");
    return true;
}

// Reads the central header at *at into `entry` and moves *at past it.
bool ParseCentralHeader(const std::vector<uint8_t> &directory, size_t *at, uint32_t index,
                        ZipEntry *entry, uint64_t *localOffset, bool allowAnyMethod) {
    const uint8_t *header = directory.data() + *at;
    if (*at + CentralHeaderSize > directory.size() || Get32(header) != CentralHeaderSignature)
        return Refuse("central directory header %u missing or cut short", index + 1);
    uint32_t nameLength = Get16(header + 28);
    uint32_t extraLength = Get16(header + 30);
    uint32_t commentLength = Get16(header + 32);
    size_t next = *at + CentralHeaderSize + nameLength + extraLength + commentLength;
    if (next > directory.size()) return Refuse("central directory header %u cut short", index + 1);
    const char *text = reinterpret_cast<const char *>(header + CentralHeaderSize);
    entry->versionMadeBy = uint16_t(Get16(header + 4));
    entry->versionNeeded = uint16_t(Get16(header + 6));
    entry->flags = uint16_t(Get16(header + 8));
    entry->method = uint16_t(Get16(header + 10));
    entry->time = uint16_t(Get16(header + 12));
    entry->date = uint16_t(Get16(header + 14));
    entry->crc = Get32(header + 16);
    entry->compressedSize = Get32(header + 20);
    entry->uncompressedSize = Get32(header + 24);
    entry->internalAttributes = uint16_t(Get16(header + 36));
    entry->externalAttributes = Get32(header + 38);
    entry->name.assign(text, nameLength);
    entry->centralExtra.assign(text + nameLength, extraLength);
    entry->comment.assign(text + nameLength + extraLength, commentLength);
    *localOffset = Get32(header + 42);
    *at = next;

    const char *name = entry->name.c_str();
    if (entry->compressedSize == Zip64Marker32 || entry->uncompressedSize == Zip64Marker32 ||
        *localOffset == Zip64Marker32 || HasZip64Extra(entry->centralExtra))
        return Refuse("entry '%s': Zip64 sizes or offsets; the self-extractor reads 32-bit Zip "
                      "records only (recreate the Zip without Zip64, or pass the folder instead)",
                      name);
    if (Get16(header + 34) != 0)
        return Refuse("entry '%s': lies on another volume of a multi-volume archive", name);
    if (nameLength > MaxEntryName)
        return Refuse("entry '%s': name of %u bytes; the self-extractor takes at most %u "
                      "(shorten the name and make the Zip again)",
                      name, nameLength, MaxEntryName);
    if (IsFolderName(entry->name) && entry->uncompressedSize != 0 && entry->compressedSize != 0)
        return Refuse("entry '%s': a folder entry that holds %u bytes of data; the self-extractor "
                      "passes over a folder's data only when its uncompressed size is 0, which "
                      "is %u here; %s",
                      name, entry->compressedSize, entry->uncompressedSize, Disagreement);
    if (!allowAnyMethod && !IsReadableMethod(entry->method))
        return Refuse("entry '%s': compression method %u; the self-extractor reads stored (0), "
                      "Deflate (8), Deflate64 (9) and PPMd (98) only (--allow-any-method writes "
                      "it anyway)",
                      name, entry->method);
    return true;
}

bool ReadDataDescriptor(const ZipEntry &entry, uint64_t *recordEnd);

// Reads the entry's local header: its extra field is kept, its name, CRC and sizes must be
// those of the central header, and its data (and data descriptor) must lie in the file.  Sets
// *dataOffset to the start of the data and *recordEnd after the record's last byte.
bool ReadLocalHeader(ZipEntry *entry, uint64_t offset, uint64_t *dataOffset, uint64_t *recordEnd) {
    const char *name = entry->name.c_str();
    uint8_t header[LocalHeaderSize];
    if (!ReadAt(offset, header, sizeof header) || Get32(header) != LocalHeaderSignature)
        return Refuse("entry '%s': no local header at offset %llu", name,
                      static_cast<unsigned long long>(offset));
    uint32_t nameLength = Get16(header + 26);
    uint32_t extraLength = Get16(header + 28);
    std::string localName(nameLength, '\0');
    entry->localExtra.resize(extraLength);
    uint64_t extraOffset = offset + LocalHeaderSize + nameLength;
    if (!ReadAt(offset + LocalHeaderSize, &localName[0], nameLength) ||
        !ReadAt(extraOffset, &entry->localExtra[0], extraLength))
        return Refuse("entry '%s': local header cut short", name);
    if (localName != entry->name)
        return Refuse("entry '%s': its local header names it '%s'; %s", name, localName.c_str(),
                      Disagreement);
    // With a data descriptor the descriptor holds CRC and sizes; writers that stream leave the
    // local header's fields 0 or fill them with what they knew when they wrote it.
    bool deferred = (Get16(header + 6) & FlagDataDescriptor) != 0;
    uint32_t localCrc = Get32(header + 14), localCompressed = Get32(header + 18),
             localUncompressed = Get32(header + 22);
    if (!deferred && (localCrc != entry->crc || localCompressed != entry->compressedSize ||
                      localUncompressed != entry->uncompressedSize))
        return Refuse("entry '%s': its local header gives CRC %08x and %u bytes (%u "
                      "compressed), its central header CRC %08x and %u bytes (%u compressed); %s",
                      name, localCrc, localUncompressed, localCompressed, entry->crc,
                      entry->uncompressedSize, entry->compressedSize, Disagreement);
    if (HasZip64Extra(entry->localExtra))
        return Refuse("entry '%s': Zip64 extra field in its local header; the self-extractor "
                      "reads 32-bit Zip records only (recreate the Zip without Zip64, or pass the "
                      "folder instead)",
                      name);
    *dataOffset = extraOffset + extraLength;
    if (*dataOffset + entry->compressedSize > Input.size)
        return Refuse("entry '%s': data runs past the end of the file", name);
    *recordEnd = *dataOffset + entry->compressedSize;
    if (deferred) return ReadDataDescriptor(*entry, recordEnd);
    return true;
}

// Reads the data descriptor that ends the entry's record at *recordEnd (with or without its
// signature) and moves *recordEnd past it; it must repeat the central header's CRC and sizes.
bool ReadDataDescriptor(const ZipEntry &entry, uint64_t *recordEnd) {
    uint8_t descriptor[DataDescriptorSize];
    size_t available = size_t(std::min<uint64_t>(sizeof descriptor, Input.size - *recordEnd));
    if (!ReadAt(*recordEnd, descriptor, available))
        return Refuse("entry '%s': read error", entry.name.c_str());
    bool signed_ = available >= SignatureSize && Get32(descriptor) == DataDescriptorSignature;
    const uint8_t *fields = descriptor + (signed_ ? SignatureSize : 0);
    size_t size = (signed_ ? SignatureSize : 0) + 12;
    if (available < size)
        return Refuse("entry '%s': its data descriptor is cut short; %s", entry.name.c_str(),
                      Disagreement);
    if (Get32(fields) != entry.crc || Get32(fields + 4) != entry.compressedSize ||
        Get32(fields + 8) != entry.uncompressedSize)
        return Refuse("entry '%s': its data descriptor gives CRC %08x and %u bytes (%u "
                      "compressed), its central header CRC %08x and %u bytes (%u compressed); %s",
                      entry.name.c_str(), Get32(fields), Get32(fields + 8), Get32(fields + 4),
                      entry.crc, entry.uncompressedSize, entry.compressedSize, Disagreement);
    *recordEnd += size;
    return true;
}

// Refuses entries whose local records (header, data, descriptor) share bytes: a central
// directory that points twice at one record would make copies of it, and one whose records
// overlap holds data that belongs to two entries.
bool CheckRecordsApart() {
    std::vector<size_t> order(Input.entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [](size_t a, size_t b) { return Input.recordStart[a] < Input.recordStart[b]; });
    for (size_t k = 1; k < order.size(); ++k) {
        size_t before = order[k - 1], after = order[k];
        if (Input.recordStart[after] >= Input.recordEnd[before]) continue;
        return Refuse("entries '%s' and '%s' %s (at offset %llu); %s",
                      Input.entries[before].name.c_str(), Input.entries[after].name.c_str(),
                      Input.recordStart[after] == Input.recordStart[before]
                          ? "have the same local header"
                          : "have local records that overlap",
                      static_cast<unsigned long long>(Input.recordStart[after]), Disagreement);
    }
    return true;
}

bool CopyInput(uint64_t offset, uint64_t count) {
    static std::vector<uint8_t> chunk(CopyChunkSize);
    if (fseeko(Input.file, off_t(offset), SEEK_SET) != 0) return Refuse("read error");
    while (count) {
        size_t part = size_t(std::min<uint64_t>(count, chunk.size()));
        if (std::fread(chunk.data(), 1, part, Input.file) != part)
            return Refuse("read error: %s", std::strerror(errno));
        if (!WriteOutput(chunk.data(), part)) return false;
        count -= part;
    }
    return true;
}

} // namespace

bool ReadInputArchive(const std::string &path, bool allowAnyMethod) {
    if (Input.file) std::fclose(Input.file);
    Input = InputState();
    Input.path = path;
    Input.file = std::fopen(path.c_str(), "rb");
    if (!Input.file || fseeko(Input.file, 0, SEEK_END) != 0)
        return Refuse("cannot read: %s", std::strerror(errno));
    Input.size = uint64_t(ftello(Input.file));

    EndRecord end;
    if (!FindEndRecord(&end)) return false;
    if (IsZip64Archive(end))
        return Refuse("Zip64 archive; the self-extractor reads 32-bit Zip records only (recreate "
                      "the Zip without Zip64, or pass the folder instead)");
    std::vector<uint8_t> directory;
    uint64_t shift = 0;
    if (!ReadCentralDirectory(end, &directory, &shift)) return false;

    size_t at = 0;
    Input.entries.resize(end.entryCount);
    Input.dataOffset.resize(end.entryCount);
    Input.recordStart.resize(end.entryCount);
    Input.recordEnd.resize(end.entryCount);
    for (uint32_t i = 0; i < end.entryCount; ++i) {
        uint64_t localOffset = 0;
        if (!ParseCentralHeader(directory, &at, i, &Input.entries[i], &localOffset, allowAnyMethod))
            return false;
        Input.recordStart[i] = localOffset + shift;
        if (!ReadLocalHeader(&Input.entries[i], Input.recordStart[i], &Input.dataOffset[i],
                             &Input.recordEnd[i]))
            return false;
    }
    if (at < directory.size())
        return Refuse("the end record counts %u entries, but the central directory holds %zu "
                      "bytes more after them; %s",
                      end.entryCount, directory.size() - at, Disagreement);
    return CheckRecordsApart();
}

// The longest local extra field that the program reads, and so looks for a Unicode Path block
// in; a longer one it passes over.
constexpr size_t ProgramExtraLimit = 2048;
// General-purpose flag bit 11: the entry's name is UTF-8.
constexpr uint16_t FlagUtf8Name = 1u << 11;

// The name the program gives `entry`, in UTF-8: the Unicode Path block's that names it, else the
// header's, as UTF-8 when flag bit 11 says so and otherwise in the ANSI code page, which is the
// target system's and unknown here: its bytes are taken as code page 1252 would take those that
// the program's name rules look at (ASCII, and the superscript digits 0xB9, 0xB2, 0xB3, the same
// code points there as in Latin-1).
std::string ProgramName(const ZipEntry &entry) {
    const auto *raw = reinterpret_cast<const uint8_t *>(entry.name.data());
    const uint8_t *unicode;
    size_t length;
    if (entry.localExtra.size() <= ProgramExtraLimit &&
        FindUnicodePath(reinterpret_cast<const uint8_t *>(entry.localExtra.data()),
                        entry.localExtra.size(), raw, entry.name.size(), &unicode, &length))
        return std::string(reinterpret_cast<const char *>(unicode), length);
    if (entry.flags & FlagUtf8Name) return entry.name;
    std::string name;
    for (unsigned char c : entry.name) {
        if (c < 0x80) {
            name += char(c);
        } else {
            name += char(0xC0 | c >> 6);
            name += char(0x80 | (c & 0x3F));
        }
    }
    return name;
}

std::vector<std::string> InputEntryNames() {
    std::vector<std::string> names;
    for (const ZipEntry &entry : Input.entries) names.push_back(entry.name);
    return names;
}

std::vector<std::string> ProgramEntryNames() {
    BuildCrcTable();
    std::vector<std::string> names;
    for (const ZipEntry &entry : Input.entries) names.push_back(ProgramName(entry));
    return names;
}

bool RelayArchive() {
    for (size_t i = 0; i < Input.entries.size(); ++i) {
        ZipEntry &entry = Input.entries[i];
        if (!WriteLocalHeader(&entry) || !CopyInput(Input.dataOffset[i], entry.compressedSize) ||
            !FinishEntry(entry))
            return false;
    }
    return true;
}

const std::string &InputArchiveComment() {
    return Input.comment;
}
