// Test data for the inflater: real text and binaries found on the machine, random and highly
// repetitive bytes, and raw Deflate streams made with zlib.  Shared by the inflate unit tests,
// fuzzer seeds and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// English text: the licence texts and package copyright files of the machine, in a fixed order,
// cut to `size` bytes (shorter when the machine has less).
std::vector<uint8_t> SampleText(size_t size);
// Machine code and data: a slice of `size` bytes from the middle of an installed program.
std::vector<uint8_t> SampleBinary(size_t size, const char *path = "/usr/bin/bash");
// Bytes from a fixed pseudo-random sequence.
std::vector<uint8_t> SampleRandom(size_t size, uint32_t seed);
// Runs of one byte, short periodic patterns and long repeated phrases.
std::vector<uint8_t> SampleRepetitive(size_t size);

// Regular files under `folder` (recursively, in name order), each at most `largest` bytes,
// until `total` bytes are collected.
std::vector<std::string> CollectFiles(const std::string &folder, size_t total, size_t largest);

// Raw Deflate (no header) with zlib.  `flushEvery` > 0 flushes with `flush` after every that
// many input bytes, making extra block boundaries.
std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t> &data, int level, int strategy,
                                int windowBits = 15, size_t flushEvery = 0, int flush = 0);
