#include "tools/mksfx/pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "base/stub_header.h"
#include "tools/mksfx/bytes.h"
#include "tools/mksfx/embedded_stub.h"
#include "tools/mksfx/report.h"

namespace {

// Offsets inside the NT headers of a PE32 file, counted from the "PE\0\0" signature at e_lfanew
// (PE/COFF format: 4-byte signature, 20-byte file header, 224-byte optional header).
constexpr uint32_t NtMachine = 4;             // file header: Machine
constexpr uint32_t NtSectionCount = 6;        // file header: NumberOfSections
constexpr uint32_t NtOptionalHeaderSize = 20; // file header: SizeOfOptionalHeader
constexpr uint32_t NtOptionalHeader = 24;     // start of the optional header
constexpr uint32_t NtMagic = 24;              // optional header: Magic
constexpr uint32_t NtInitializedData = 32;    // SizeOfInitializedData
constexpr uint32_t NtSectionAlignment = 56;   // SectionAlignment
constexpr uint32_t NtFileAlignment = 60;      // FileAlignment
constexpr uint32_t NtSizeOfImage = 80;        // SizeOfImage
constexpr uint32_t NtSizeOfHeaders = 84;      // SizeOfHeaders
constexpr uint32_t NtCheckSum = 88;           // CheckSum
constexpr uint32_t NtDirectoryCount = 116;    // NumberOfRvaAndSizes
constexpr uint32_t NtDirectories = 120;       // the data directories, 8 bytes each (RVA, size)
constexpr uint32_t ResourceDirectory = 2;     // data directory index of the resources
constexpr uint32_t RelocationDirectory = 5;   // ... and of the base relocations

constexpr uint32_t Pe32OptionalHeaderSize = 224; // optional header with 16 data directories
constexpr uint32_t Pe32DirectoryCount = 16;
constexpr uint32_t Pe32Magic = 0x10B;
constexpr uint32_t MachineI386 = 0x14C;
constexpr uint32_t PeSignature = 0x00004550; // "PE\0\0"
constexpr uint32_t MzSignature = 0x5A4D;     // "MZ"

static_assert(NtOptionalHeader + Pe32OptionalHeaderSize == PeNtHeadersSize,
              "the section table follows the NT headers at e_lfanew + 248");
static_assert(NtOptionalHeader + 16 == PeEntryPointOffset,
              "AddressOfEntryPoint is the optional header's fifth field");

// A section header (40 bytes) and the offsets of its fields.
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t SectionVirtualSize = 8;
constexpr uint32_t SectionVirtualAddress = 12;
constexpr uint32_t SectionRawSize = 16;
constexpr uint32_t SectionRawPointer = 20;
constexpr uint32_t SectionCharacteristics = 36;
static_assert(sizeof PayloadSectionName == 8, "a section name fills 8 bytes, unterminated");

// The payload section: initialised data, readable, and discardable (nothing in the program
// uses it through memory; the stub reads it from its file).
constexpr uint32_t PayloadCharacteristics = 0x00000040u | 0x40000000u | 0x02000000u;

constexpr uint8_t StubMarker[8] = {'Q', 'J', 'X', 0x01, 's', 'f', 'x', 0x02};
static_assert(sizeof StubMarker == sizeof StubHeaderRecord::marker, "marker of 8 bytes");

// The value of the completion word in a finished self-extractor (any non-zero value will do).
constexpr uint32_t CompletionValue = 1;

struct StubState {
    std::string path;              // the stub file, for messages
    std::vector<uint8_t> image;    // its bytes; becomes the head of the finished file
    uint32_t ntHeaders = 0;        // e_lfanew
    uint32_t sectionCount = 0;     // NumberOfSections of the stub
    uint32_t fileAlignment = 0;    // FileAlignment
    uint32_t sectionAlignment = 0; // SectionAlignment
    uint32_t virtualEnd = 0;       // highest end of a section's virtual extent, not rounded
    uint32_t headerOffset = 0;     // file offset of the StubHeader (its marker)
};
StubState Stub;

uint8_t *NtField(uint32_t offset) {
    return &Stub.image[Stub.ntHeaders + offset];
}
uint8_t *SectionHeader(uint32_t index) {
    return NtField(PeNtHeadersSize + index * SectionHeaderSize);
}
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}
bool IsPowerOfTwo(uint32_t value) {
    return value && (value & (value - 1)) == 0;
}

bool Refuse(const char *what) {
    ReportError("%s: %s", Stub.path.c_str(), what);
    return false;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *bytes) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t chunk[65536];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + count);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Checks the DOS and NT headers and takes the alignments.
bool CheckHeaders() {
    const std::vector<uint8_t> &image = Stub.image;
    if (image.size() < 64 || Get16(&image[0]) != MzSignature)
        return Refuse("not a Windows program (no MZ header)");
    Stub.ntHeaders = Get32(&image[PeLfanewOffset]);
    if (uint64_t(Stub.ntHeaders) + PeNtHeadersSize > image.size() ||
        Get32(NtField(0)) != PeSignature)
        return Refuse("not a PE program (no PE header at e_lfanew)");
    if (Get16(NtField(NtMachine)) != MachineI386 || Get16(NtField(NtMagic)) != Pe32Magic ||
        Get16(NtField(NtOptionalHeaderSize)) != Pe32OptionalHeaderSize ||
        Get32(NtField(NtDirectoryCount)) != Pe32DirectoryCount)
        return Refuse("not a PE32 program for i386 with the standard optional header");
    Stub.fileAlignment = Get32(NtField(NtFileAlignment));
    Stub.sectionAlignment = Get32(NtField(NtSectionAlignment));
    if (!IsPowerOfTwo(Stub.fileAlignment) || Stub.fileAlignment < 512 ||
        Stub.fileAlignment > 65536 || !IsPowerOfTwo(Stub.sectionAlignment) ||
        Stub.sectionAlignment < Stub.fileAlignment)
        return Refuse("FileAlignment or SectionAlignment out of range");
    return true;
}

// Checks the section table: room for one more header, nothing after the last section's raw
// data, an aligned file end.  Takes the virtual end of the image.
bool CheckSections() {
    Stub.sectionCount = Get16(NtField(NtSectionCount));
    uint64_t tableEnd = uint64_t(Stub.ntHeaders) + PeNtHeadersSize +
                        uint64_t(Stub.sectionCount) * SectionHeaderSize;
    if (Stub.sectionCount == 0 || tableEnd > Stub.image.size())
        return Refuse("section table missing or cut short");
    uint64_t firstRawData = UINT64_MAX;
    uint64_t rawEnd = 0;
    Stub.virtualEnd = 0;
    for (uint32_t i = 0; i < Stub.sectionCount; ++i) {
        const uint8_t *header = SectionHeader(i);
        uint32_t rawSize = Get32(header + SectionRawSize);
        uint32_t rawPointer = Get32(header + SectionRawPointer);
        uint32_t virtualSize = Get32(header + SectionVirtualSize);
        if (rawSize) {
            firstRawData = std::min<uint64_t>(firstRawData, rawPointer);
            rawEnd = std::max<uint64_t>(rawEnd, uint64_t(rawPointer) + rawSize);
        }
        uint64_t end =
            uint64_t(Get32(header + SectionVirtualAddress)) + (virtualSize ? virtualSize : rawSize);
        if (end > UINT32_MAX / 2) return Refuse("a section lies beyond 2 GiB of address space");
        Stub.virtualEnd = std::max(Stub.virtualEnd, uint32_t(end));
    }
    uint64_t newTableEnd = tableEnd + SectionHeaderSize;
    if (newTableEnd > Get32(NtField(NtSizeOfHeaders)) || newTableEnd > firstRawData)
        return Refuse("no room in the headers for one more section header");
    const uint8_t *slot = &Stub.image[tableEnd];
    if (std::any_of(slot, slot + SectionHeaderSize, [](uint8_t b) { return b != 0; }))
        return Refuse("the space after the section table is in use");
    if (rawEnd != Stub.image.size()) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "the file is %zu bytes but its sections end at %llu (appended data or a "
                      "signature after the last section)",
                      Stub.image.size(), static_cast<unsigned long long>(rawEnd));
        return Refuse(what);
    }
    if (Stub.image.size() % Stub.fileAlignment != 0)
        return Refuse("the file size is not a multiple of FileAlignment");
    return true;
}

// Finds the StubHeader: its marker must occur exactly once in the file, and the whole record must
// lie inside one section's raw data (so that the program sees the patched values in memory).
bool FindStubHeader() {
    const std::vector<uint8_t> &image = Stub.image;
    auto match = [&](size_t from) {
        return std::search(image.begin() + long(from), image.end(), std::begin(StubMarker),
                           std::end(StubMarker)) -
               image.begin();
    };
    size_t first = size_t(match(0));
    if (first == image.size()) return Refuse("no StubHeader marker in it");
    if (size_t(match(first + 1)) != image.size())
        return Refuse("the StubHeader marker occurs more than once");
    for (uint32_t i = 0; i < Stub.sectionCount; ++i) {
        const uint8_t *header = SectionHeader(i);
        uint64_t rawPointer = Get32(header + SectionRawPointer);
        uint64_t rawEnd = rawPointer + Get32(header + SectionRawSize);
        if (first >= rawPointer && first + sizeof(StubHeaderRecord) <= rawEnd) {
            Stub.headerOffset = uint32_t(first);
            return true;
        }
    }
    return Refuse("the StubHeader does not lie inside a section's raw data");
}

// The StubHeader fields that PatchImage writes: 32 bits each, the completion word 16.
static_assert(sizeof StubHeaderRecord::storedCrc == 4 && sizeof StubHeaderRecord::flags == 4 &&
                  sizeof StubHeaderRecord::firstLocalHeader == 4 &&
                  sizeof StubHeaderRecord::customizationOffset == 4 &&
                  sizeof StubHeaderRecord::endRecordOffset == 4 &&
                  sizeof StubHeaderRecord::totalUncompressed == 4 &&
                  sizeof StubHeaderRecord::entryPoint == 4,
              "32-bit StubHeader fields");
static_assert(sizeof StubHeaderRecord::completion == 2, "16-bit completion word");

// Writes one 32-bit StubHeader field, at its offset in the record.
void PutHeaderField(size_t fieldOffset, uint32_t value) {
    Put32(&Stub.image[Stub.headerOffset + fieldOffset], value);
}

// Appends the payload section's header and updates the NT headers that describe the image.
void AddPayloadSection(uint32_t rawPointer, uint32_t rawSize) {
    uint8_t *header = SectionHeader(Stub.sectionCount);
    std::memcpy(header, PayloadSectionName, sizeof PayloadSectionName);
    // Only the first SectionAlignment bytes are mapped: a payload of any size then claims one
    // page of the 32-bit address space, and the stub reads the rest from its file.
    uint32_t virtualAddress = AlignUp(Stub.virtualEnd, Stub.sectionAlignment);
    Put32(header + SectionVirtualSize, Stub.sectionAlignment);
    Put32(header + SectionVirtualAddress, virtualAddress);
    Put32(header + SectionRawSize, rawSize);
    Put32(header + SectionRawPointer, rawPointer);
    Put32(header + SectionCharacteristics, PayloadCharacteristics);
    Put16(NtField(NtSectionCount), Stub.sectionCount + 1);
    Put32(NtField(NtSizeOfImage), virtualAddress + Stub.sectionAlignment);
    Put32(NtField(NtInitializedData), Get32(NtField(NtInitializedData)) + rawSize);
    // The image checksum covers the whole file: it is computed when everything has been written
    // (StampPeChecksum), or left zero when the self-check covers it in turn.
    Put32(NtField(NtCheckSum), 0);
}

uint8_t *Directory(uint32_t index) {
    return NtField(NtDirectories + 8 * index);
}

// The index of the section whose virtual extent starts at `rva`, or sectionCount when none does.
uint32_t SectionStartingAt(uint32_t rva) {
    uint32_t i = 0;
    while (i < Stub.sectionCount && Get32(SectionHeader(i) + SectionVirtualAddress) != rva) ++i;
    return i;
}

uint32_t SectionVirtualExtent(const uint8_t *header) {
    uint32_t virtualSize = Get32(header + SectionVirtualSize);
    return virtualSize ? virtualSize : Get32(header + SectionRawSize);
}

// The highest end of a section's virtual extent, not rounded.
uint32_t VirtualEnd() {
    uint32_t end = 0;
    for (uint32_t i = 0; i < Stub.sectionCount; ++i) {
        const uint8_t *header = SectionHeader(i);
        end = std::max(end, Get32(header + SectionVirtualAddress) + SectionVirtualExtent(header));
    }
    return end;
}

// The section that holds the resources and the one that holds the base relocations (or
// sectionCount when the stub has none), when the resources are the last section but for the
// relocations, in the file and in memory.  False, with a message, otherwise.
bool FindMovableSections(uint32_t *resources, uint32_t *relocations) {
    *resources = SectionStartingAt(Get32(Directory(ResourceDirectory)));
    if (Get32(Directory(ResourceDirectory)) == 0 || *resources == Stub.sectionCount)
        return Refuse("its resources do not start a section of their own");
    *relocations = Get32(Directory(RelocationDirectory))
                       ? SectionStartingAt(Get32(Directory(RelocationDirectory)))
                       : Stub.sectionCount;
    const uint8_t *resourceHeader = SectionHeader(*resources);
    for (uint32_t i = 0; i < Stub.sectionCount; ++i) {
        if (i == *resources || i == *relocations) continue;
        const uint8_t *header = SectionHeader(i);
        bool after =
            Get32(header + SectionVirtualAddress) > Get32(resourceHeader + SectionVirtualAddress) ||
            Get32(header + SectionRawPointer) > Get32(resourceHeader + SectionRawPointer);
        if (after)
            return Refuse("a section other than the relocations follows its resources, so they "
                          "cannot be replaced (the stub must be linked with its resources last)");
    }
    if (Stub.headerOffset >= Get32(resourceHeader + SectionRawPointer))
        return Refuse("its StubHeader lies behind its resources");
    return true;
}

} // namespace

bool LoadStubImage(const std::string &path) {
    Stub = StubState();
    Stub.path = path;
    if (!ReadWholeFile(path, &Stub.image)) {
        ReportError("%s: cannot read the stub: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return CheckHeaders() && CheckSections() && FindStubHeader();
}

bool LoadEmbeddedStub() {
    Stub = StubState();
    Stub.path = "the built-in stub";
    Stub.image.assign(EmbeddedStub, EmbeddedStub + EmbeddedStubSize);
    return CheckHeaders() && CheckSections() && FindStubHeader();
}

const std::vector<uint8_t> &StubImage() {
    return Stub.image;
}

uint32_t StubFileAlignment() {
    return Stub.fileAlignment;
}

uint32_t CheckSumFieldOffset() {
    return Stub.ntHeaders + NtCheckSum;
}

bool ReadResourceSection(uint32_t *rva, std::vector<uint8_t> *bytes) {
    uint32_t resources = 0, relocations = 0;
    if (!FindMovableSections(&resources, &relocations)) return false;
    const uint8_t *header = SectionHeader(resources);
    uint32_t rawPointer = Get32(header + SectionRawPointer);
    uint32_t size = std::min(SectionVirtualExtent(header), Get32(header + SectionRawSize));
    *rva = Get32(header + SectionVirtualAddress);
    bytes->assign(Stub.image.begin() + rawPointer, Stub.image.begin() + rawPointer + size);
    return true;
}

void ReplaceResourceSection(const std::vector<uint8_t> &bytes) {
    uint32_t resources = 0, relocations = 0;
    FindMovableSections(&resources, &relocations);
    uint8_t *header = SectionHeader(resources);
    uint32_t rawPointer = Get32(header + SectionRawPointer);
    uint32_t oldRawSize = Get32(header + SectionRawSize);
    uint32_t newRawSize = AlignUp(uint32_t(bytes.size()), Stub.fileAlignment);
    std::vector<uint8_t> relocationData;
    if (relocations != Stub.sectionCount) {
        const uint8_t *moved = SectionHeader(relocations);
        auto from = Stub.image.begin() + Get32(moved + SectionRawPointer);
        relocationData.assign(from, from + Get32(moved + SectionRawSize));
    }
    Stub.image.resize(rawPointer);
    Stub.image.insert(Stub.image.end(), bytes.begin(), bytes.end());
    Stub.image.resize(rawPointer + newRawSize, 0);
    header = SectionHeader(resources);
    Put32(header + SectionVirtualSize, uint32_t(bytes.size()));
    Put32(header + SectionRawSize, newRawSize);
    Put32(Directory(ResourceDirectory) + 4, uint32_t(bytes.size()));
    if (relocations != Stub.sectionCount) {
        // The relocations describe places in the other sections, never in themselves, so the
        // section may move in the file and in memory; only the directory that finds it changes.
        uint8_t *moved = SectionHeader(relocations);
        uint32_t virtualAddress = AlignUp(
            Get32(header + SectionVirtualAddress) + uint32_t(bytes.size()), Stub.sectionAlignment);
        Put32(moved + SectionVirtualAddress, virtualAddress);
        Put32(moved + SectionRawPointer, uint32_t(Stub.image.size()));
        Put32(Directory(RelocationDirectory), virtualAddress);
        Stub.image.insert(Stub.image.end(), relocationData.begin(), relocationData.end());
    }
    Put32(NtField(NtInitializedData), Get32(NtField(NtInitializedData)) - oldRawSize + newRawSize);
    Stub.virtualEnd = VirtualEnd();
    Put32(NtField(NtSizeOfImage), AlignUp(Stub.virtualEnd, Stub.sectionAlignment));
}

void PatchImage(const PayloadLayout &layout, const std::vector<uint8_t> &block) {
    uint32_t stubSize = uint32_t(Stub.image.size());
    AddPayloadSection(stubSize, layout.fileEnd - stubSize);

    PutHeaderField(offsetof(StubHeaderRecord, storedCrc), 0);
    PutHeaderField(offsetof(StubHeaderRecord, firstLocalHeader), layout.firstLocalHeader);
    PutHeaderField(offsetof(StubHeaderRecord, customizationOffset), stubSize);
    PutHeaderField(offsetof(StubHeaderRecord, endRecordOffset), layout.endRecordOffset);
    PutHeaderField(offsetof(StubHeaderRecord, totalUncompressed), layout.totalUncompressed);
    PutHeaderField(offsetof(StubHeaderRecord, flags), layout.flags);
    Put16(&Stub.image[Stub.headerOffset + offsetof(StubHeaderRecord, completion)], CompletionValue);
    PutHeaderField(offsetof(StubHeaderRecord, entryPoint), Get32(NtField(PeEntryPointOffset)));
    if (!layout.storeCrc) return;

    // The CRC range runs from 0 (or from the section table) to the first local header: the
    // finished head, then the customization block.  The CRC field itself counts as zero.
    uint32_t start = (layout.flags & SfxCrcFromSections) ? Stub.ntHeaders + PeNtHeadersSize : 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, &Stub.image[start], stubSize - start);
    crc = crc32(crc, block.data(), uInt(block.size()));
    PutHeaderField(offsetof(StubHeaderRecord, storedCrc), uint32_t(crc));
}
