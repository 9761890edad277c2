// The stub as a PE32 image: loading and checking it, and turning it into the head of the
// finished self-extractor (the payload section `_tarvek_` added to its section table, the
// StubHeader filled in, the stored CRC computed last).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the payload landed in the finished file and what the StubHeader must say about it.
struct PayloadLayout {
    uint32_t firstLocalHeader;  // offset of the first local header (end of the CRC range)
    uint32_t endRecordOffset;   // offset of the end-of-central-directory record
    uint32_t fileEnd;           // size of the finished file, a multiple of the file alignment
    uint32_t totalUncompressed; // sum of the entries' uncompressed sizes
    uint32_t flags;             // SfxFlags
    bool storeCrc;              // false: stored CRC 0, no self-check
};

// Reads the stub at `path` and checks everything the builder relies on: a PE32 program for
// i386, the StubHeader marker exactly once and inside a section's raw data, room for one more
// section header, nothing after the last section, and a file size that is a multiple of the
// file alignment.  False, with a message naming the stub, otherwise.
bool LoadStubImage(const std::string &path);

// The same for the stub built into mksfx (embedded_stub.h); messages call it "the built-in stub".
bool LoadEmbeddedStub();

// The stub's bytes: as read after LoadStubImage, the finished head after PatchImage.  The
// customization block starts right after them.
const std::vector<uint8_t> &StubImage();

// The stub's FileAlignment: the finished file, and so the payload section, ends on a multiple.
uint32_t StubFileAlignment();

// File offset of the optional header's CheckSum, which PatchImage sets to zero (for
// StampPeChecksum).
uint32_t CheckSumFieldOffset();

// The stub's resource section: its virtual address and its bytes (the resource directory at
// their start).  False, with a message naming the stub, when the section could not be replaced:
// the resources must start a section that only the base relocations follow, in the file and in
// memory.  Requires LoadStubImage.
bool ReadResourceSection(uint32_t *rva, std::vector<uint8_t> *bytes);

// Puts `bytes`, a resource section laid out for the same virtual address, in the place of the
// stub's resource section, and moves the relocations behind it.  Requires ReadResourceSection
// to have succeeded; comes before PatchImage.
void ReplaceResourceSection(const std::vector<uint8_t> &bytes);

// Adds the payload section (from the end of the stub to layout.fileEnd), updates the NT headers
// and fills the StubHeader; then computes the stored CRC over the CRC range of the finished
// head followed by `block`, the customization block.  Requires LoadStubImage.
void PatchImage(const PayloadLayout &layout, const std::vector<uint8_t> &block);
