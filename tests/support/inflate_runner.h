// Runs the inflater over a stream held in memory, in file mode (through the host reader in
// chunks of a chosen size) or in memory mode (into a bounded area), and records everything a
// caller can observe afterwards.  Shared by the inflate unit tests, fuzzer and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct InflateRun {
    int result = -1;             // Inflate's result; -1 when FatalError ended the run
    std::string fatalText;       // FatalError's text, empty otherwise
    std::vector<uint8_t> output; // every byte that reached the output stage
    size_t flushed = 0;          // file mode: bytes FlushOutput had written at the return
    std::vector<size_t> blocks;  // file mode: sizes of the blocks FlushOutput wrote
    uint32_t crc = 0;            // file mode: CRC-32 of the output, after a final flush
    bool exhausted = false;      // InputExhausted after the call
    int refills = 0;             // file mode: RefillInput calls
    int32_t remaining = 0;       // CompressedRemaining after the call
    bool overflow = false;       // memory mode: the stream produced more than the area holds
};

// File mode: compressed bytes come in chunks of at most `chunk` bytes; the output is what
// FlushOutput wrote followed by the bytes still waiting in OutputBuffer, which are then flushed
// too (as the end of an entry does) for the CRC.
InflateRun InflateFileMode(const std::vector<uint8_t> &stream, bool deflate64,
                           size_t chunk = 28672);

// Memory mode into an area of `capacity` bytes placed in a larger buffer whose guard bytes
// around the area are checked afterwards; `guardIntact` reports whether they survived.
InflateRun InflateMemoryMode(const std::vector<uint8_t> &stream, bool deflate64, size_t capacity,
                             bool *guardIntact = nullptr);
