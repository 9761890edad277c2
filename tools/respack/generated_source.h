// The packer's output: the raw Deflate streams and the generated C++ file that defines the data
// declared in base/resource_data.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Everything the generated file defines, before compression.
struct PackedResources {
    std::vector<uint32_t> stringOffsets;   // StringCount + 1 entries
    std::vector<uint8_t> blockContent;     // strings, then the main template
    std::vector<uint8_t> passwordTemplate; // the password dialog template
    std::string closingNotice;             // the report's closing notice
};

// Raw Deflate (no wrapper) of `data` at zlib's maximum level.  False when zlib fails.
bool RawDeflate(const std::vector<uint8_t> &data, std::vector<uint8_t> *compressed);

// Compresses both streams and writes the generated C++ file to `path`.  False, with the reason
// printed, when compression or writing fails.
bool WriteGeneratedSource(const char *path, const PackedResources &packed);
