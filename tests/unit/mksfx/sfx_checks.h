// Checks on finished self-extractor files shared by the builder's tests: reading the archive the
// way the program does, the customization block, the stored CRC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_reader.h"
#include "tests/support/zip_fixture.h"

// A finished file read back: its bytes, PE headers and StubHeader.
struct FinishedFile {
    std::vector<uint8_t> bytes;
    PeFile pe;
    StubFields header;
};

// Reads and parses a finished file; false (with a reason) when its headers are not there.
bool ReadFinished(const std::string &path, FinishedFile *file, std::string *error);

// Walks the archive front to back from the first local header as the program does: local
// headers with their real sizes, each followed by its data and, with flag bit 3, a 16-byte data
// descriptor with signature that repeats CRC and sizes; then central headers; then the end record
// at the StubHeader's offset, its comment ending exactly at the end of the file.  Fills
// *entries from the local headers; false with a reason on the first thing that does not fit.
bool WalkLikeTheProgram(const FinishedFile &file, std::vector<ZipFixtureEntry> *entries,
                        std::string *error);

// The CRC-32 (the program's own routine) of [start, end) of `bytes` with the 4 bytes at
// `zeroAt` taken as zero.
uint32_t RangeCrc(const std::vector<uint8_t> &bytes, size_t start, size_t end, size_t zeroAt);

// Inflates the raw Deflate stream at [offset, offset + length) of `bytes` with zlib; false unless
// the stream ends exactly at the end of that range.
bool InflateExactly(const std::vector<uint8_t> &bytes, size_t offset, size_t length,
                    std::string *text);

// Splits a block of NUL-terminated fields; a block not ending in NUL gets a last partial field.
std::vector<std::string> SplitFields(const std::string &block);

// Expects that two entry lists describe the same entries with the same data, byte for byte.
void ExpectSameEntries(const std::vector<ZipFixtureEntry> &expected,
                       const std::vector<ZipFixtureEntry> &actual);
