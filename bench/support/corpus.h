// The benchmarks' corpus files: compressed entries with their decoded size and CRC-32, made once
// by a native preparation program and read by the timing programs of both platforms.
#pragma once

#include <cstdint>
#include <vector>

struct CorpusEntry {
    std::vector<uint8_t> stream; // the compressed data as a decoder takes it
    uint32_t size;               // decoded size
    uint32_t crc;                // CRC-32 of the decoded bytes
};

// Writes `entries` to `path` (per entry its decoded size, CRC-32, stream length and stream,
// little-endian).  False when the file cannot be written.
bool SaveCorpus(const char *path, const std::vector<CorpusEntry> &entries);

// The entries of the corpus file at `path`; empty when it cannot be read or holds none.
std::vector<CorpusEntry> LoadCorpus(const char *path);
