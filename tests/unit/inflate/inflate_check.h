// Runs one stream through the inflater in memory mode and in file mode with several chunk
// sizes, and checks that every way gives the same result, output, input taken and end-of-input
// state: the fast path (large chunks, memory mode) must be invisible next to the byte-at-a-time
// path (one-byte chunks).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/stream.h"
#include "tests/support/host_io.h"
#include "tests/support/inflate_runner.h"
#include "tests/support/zip_fixture.h"

// Streams up to this size are also decoded in one-byte chunks (a refill per byte, so larger ones
// would take long); it takes in the streams that run a little past one full window.
constexpr size_t OneByteChunkLimit = 80000;

// When the environment variable TARVEK_INFLATE_STREAMS names a folder, writes `stream` there as
// one file named by its mode and contents (the inflate fuzzer's seeds are made this way).
inline void KeepStreamForFuzzing(const std::vector<uint8_t> &stream, bool deflate64) {
    const char *folder = std::getenv("TARVEK_INFLATE_STREAMS");
    if (!folder || !*folder) return;
    uint32_t hash = 2166136261u; // FNV-1a
    for (uint8_t b : stream) hash = (hash ^ b) * 16777619u;
    char name[64];
    std::snprintf(name, sizeof name, "/unit-%08x.%s", hash, deflate64 ? "deflate64" : "deflate");
    WriteFileBytes(folder + std::string(name), stream);
}

// Returns the memory-mode run (into an area of `capacity` bytes); any difference between the
// ways is a test failure labelled with `label`.  Every way starts from the same window
// contents, which a distance reaching before the stream's start reads.
inline InflateRun InflateAllWays(const std::vector<uint8_t> &stream, bool deflate64,
                                 size_t capacity, const char *label) {
    KeepStreamForFuzzing(stream, deflate64);
    HostInit();
    const std::vector<uint8_t> window(DecodeWindow, DecodeWindow + DecodeWindowSize);
    InflateRun memory = InflateMemoryMode(stream, deflate64, capacity);
    // 48: the fast path runs for a few symbols after every refill; 7 and 3: never.
    std::vector<size_t> chunks = {28672, 4099, 97, 48, 7, 3};
    if (stream.size() <= OneByteChunkLimit) chunks.push_back(1);
    for (size_t chunk : chunks) {
        std::copy(window.begin(), window.end(), DecodeWindow);
        InflateRun file = InflateFileMode(stream, deflate64, chunk);
        EXPECT_EQ(file.result, memory.result) << label << ", chunk " << chunk;
        EXPECT_EQ(file.exhausted, memory.exhausted) << label << ", chunk " << chunk;
        // The input taken: bits are fetched whole bytes at a time, only as far as the decoder
        // has used them.
        EXPECT_EQ(file.remaining, memory.remaining) << label << ", chunk " << chunk;
        EXPECT_TRUE(file.output == memory.output)
            << label << ", chunk " << chunk << ": " << file.output.size() << " bytes against "
            << memory.output.size();
    }
    return memory;
}
