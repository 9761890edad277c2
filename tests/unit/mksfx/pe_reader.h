// A small reader of finished self-extractor files for the tests: the PE headers the builder
// changes, the section table, and the StubHeader found by its marker.  Written independently of
// the builder so that the tests do not share its mistakes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeSection {
    std::string name;         // up to 8 characters
    uint32_t virtualSize;     // VirtualSize
    uint32_t virtualAddress;  // VirtualAddress
    uint32_t rawSize;         // SizeOfRawData
    uint32_t rawPointer;      // PointerToRawData
    uint32_t characteristics; // Characteristics
};

struct PeFile {
    uint32_t ntHeaders;        // e_lfanew
    uint32_t characteristics;  // file header: Characteristics
    uint32_t entryPoint;       // AddressOfEntryPoint
    uint32_t sectionAlignment; // SectionAlignment
    uint32_t fileAlignment;    // FileAlignment
    uint32_t sizeOfImage;      // SizeOfImage
    uint32_t sizeOfHeaders;    // SizeOfHeaders
    uint32_t checkSum;         // CheckSum
    uint32_t directoryRva[16]; // data directories
    uint32_t directorySize[16];
    std::vector<PeSection> sections;
};

// The StubHeader as the program reads it.
struct StubFields {
    size_t offset;          // where the marker lies in the file
    uint32_t storedCrc;     // stored CRC
    uint32_t firstLocal;    // first local header offset
    uint32_t customization; // customization block offset
    uint32_t endRecord;     // end record offset
    uint32_t totalSize;     // total uncompressed size
    uint32_t flags;         // SfxFlags
    uint16_t completion;    // completion word
    uint32_t entryPoint;    // stored entry point
};

uint32_t Read16(const std::vector<uint8_t> &bytes, size_t at);
uint32_t Read32(const std::vector<uint8_t> &bytes, size_t at);

// Parses the headers of a PE32 file held in memory; false when they are not there.
bool ReadPe(const std::vector<uint8_t> &bytes, PeFile *pe);

// The PE image checksum of a whole file, word by word as the platform's image helper computes
// it: each 16-bit little-endian word (an odd last byte alone) added with the carry folded back
// in at once, the CheckSum field of `pe` read as zero, and the file's length added at the end.
uint32_t PeChecksum(const std::vector<uint8_t> &bytes, const PeFile &pe);

// Finds the marker "QJX" 1 "sfx" 2 and reads the fields after it; false without a marker.
bool ReadStubFields(const std::vector<uint8_t> &bytes, StubFields *fields);

// Number of places where the StubHeader marker occurs in `bytes`.
size_t CountMarkers(const std::vector<uint8_t> &bytes);

// One resource found by walking the resource tree: numbered type, name and language.
struct PeResource {
    uint32_t type, id, language;
    std::vector<uint8_t> data;
};

// The resources of a parsed PE file, in the order of its tree; false when the tree cannot be
// walked (an offset outside the file, a named entry, a tree that is not three levels deep).
bool ReadResources(const std::vector<uint8_t> &bytes, const PeFile &pe,
                   std::vector<PeResource> *resources);

// The file offset of relative address `rva`, or 0 when no section's raw data holds it.
size_t RvaToOffset(const PeFile &pe, uint32_t rva);
