// Sample data for the decoders' tests, fuzzer seeds and benchmarks: real text and binaries found
// on the machine, random and highly repetitive bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// English text and C source: the licence texts and package copyright files of the machine, then
// its C headers, in a fixed order, cut to `size` bytes (shorter when the machine has less).
std::vector<uint8_t> SampleText(size_t size);
// Machine code and data: `size` bytes from the middle of installed programs laid end to end.
std::vector<uint8_t> SampleBinary(size_t size);
// Bytes from a fixed pseudo-random sequence.
std::vector<uint8_t> SampleRandom(size_t size, uint32_t seed = 1);
// Runs of one byte, short periodic patterns and long repeated phrases.
std::vector<uint8_t> SampleRepetitive(size_t size);

// Regular files under `folder` (recursively, in name order), each at most `largest` bytes,
// until `total` bytes are collected.
std::vector<std::string> CollectFiles(const std::string &folder, size_t total, size_t largest);
