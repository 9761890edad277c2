// Raw Deflate streams made with zlib from the sample data, for the inflate unit tests, fuzzer
// seeds and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/samples.h"

// Raw Deflate (no header) with zlib.  `flushEvery` > 0 flushes with `flush` after every that
// many input bytes, making extra block boundaries.
std::vector<uint8_t> DeflateRaw(const std::vector<uint8_t> &data, int level, int strategy,
                                int windowBits = 15, size_t flushEvery = 0, int flush = 0);
