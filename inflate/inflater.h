// The inflater's module state and the pieces its source files share.  Portable.
#pragma once

#include <cstdint>

#include "inflate/huffman.h"
#include "base/stream.h"

constexpr uint32_t WindowSize = DecodeWindowSize; // 65,536: the sliding window of Deflate64
constexpr uint32_t WindowMask = WindowSize - 1;
constexpr uint32_t LengthSymbols = 31;   // length symbols 257..287 (286 and 287 invalid)
constexpr uint32_t DistanceSymbols = 32; // distance symbols 0..31 (30 and 31 in both modes)
constexpr uint32_t CodeLengthSymbols = 19;
constexpr uint32_t MaxLiteralCount = 288; // HLIT up to 31: 257 + 31
constexpr uint32_t MaxDistanceCount = 32; // HDIST up to 31: 1 + 31

// Root widths of the codes' tables.  The fast path decodes every literal/length code of up to
// 11 bits and every distance code of up to 9 bits with one lookup; the code-length code has
// codes of at most 7 bits.
constexpr uint32_t LiteralRootBits = 11;
constexpr uint32_t DistanceRootBits = 9;
constexpr uint32_t CodeLengthRootBits = 7;

// The tables one block is decoded with (roots at index 0, LiteralRootBits and DistanceRootBits
// wide).
struct BlockCodes {
    const HuffmanEntry *literal;  // literal/length tables
    const HuffmanEntry *distance; // distance tables; unused when the block has no distance code
};

// One instance; reset at every Inflate call except the cached fixed tables and the scratch
// storage of the dynamic codes.
struct InflaterState {
    uint32_t bitBuffer;      // bits fetched and not yet consumed, least significant bit first
    uint32_t bitCount;       // valid bits in bitBuffer; the bits above them are zero
    uint32_t windowPosition; // next write index in DecodeWindow, 0..65535
    uint8_t deflate64;       // nonzero: the Deflate64 length tables (the switch of this stream)

    HuffmanTable fixedLiteral;  // cached fixed literal/length code, empty until first needed
    HuffmanTable fixedDistance; // cached fixed distance code
    bool fixedCached;           // both fixed codes are built
    bool fixedDeflate64;        // the Deflate64 switch the fixed codes were built with

    BlockCodes fixedCodes; // the fixed codes' tables, valid while fixedCached

    HuffmanTable codeLengthCode; // code-length code of the dynamic block being read
    HuffmanTable literalCode;    // literal/length code of the dynamic block being decoded
    HuffmanTable distanceCode;   // distance code of the dynamic block being decoded

    uint8_t fixedLengths[MaxLiteralCount]; // code lengths of the fixed codes
    // Code lengths of a dynamic block: literal/length then distance lengths, back to back.
    uint8_t lengths[MaxLiteralCount + MaxDistanceCount];
};
extern InflaterState Inflater;

// 2^n - 1 for n = 0..16.
inline uint32_t LowMask(uint32_t n) {
    return (1u << n) - 1;
}

// Fetches bytes until `count` >= n (n <= 16).  A byte asked for after the stream has run dry
// reads as zero; NextByte has set InputExhausted, and the decoder stops at its next check.
inline void NeedBits(uint32_t &bits, uint32_t &count, uint32_t n) {
    while (count < n) {
        uint16_t cell = 0;
        NextByte(&cell);
        bits |= uint32_t(cell) << count;
        count += 8;
    }
}

inline void DropBits(uint32_t &bits, uint32_t &count, uint32_t n) {
    bits >>= n;
    count -= n;
}

// Moves the first `count` bytes of DecodeWindow to the output stage.
inline void FlushWindow(uint32_t count) {
    PutOutput(DecodeWindow, count);
}

// Copies a match of `length` bytes from window index `start` to window index `position`,
// flushing the window whenever it fills; returns the new position.  Exact for every distance,
// the window wrap included.
uint32_t CopyMatch(uint32_t length, uint32_t start, uint32_t position);

// Decodes literals and matches with the given codes until the end-of-block code (0), or until
// an invalid code or the end of the input (1).
int InflateCodes(const BlockCodes &codes);
