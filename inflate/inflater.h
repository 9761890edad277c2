// The inflater's module state and the pieces its source files share.  Portable.
#pragma once

#include <cstdint>
#include <cstring>

#include "inflate/huffman.h"
#include "base/stream.h"

// DecodeWindow holds the sliding window and, after it, the lap being decoded.  Output is written
// into the lap, DecodeWindow[WindowSize..LapEnd), a 64 KiB lap at a time; when the lap fills
// (or the stream ends) its bytes go to the output stage and are copied into the window,
// DecodeWindow[0..WindowSize), at the same offsets.  Between streams the window therefore holds
// at index i the last byte written at a position congruent to i modulo 65,536, which a distance
// reaching before a stream's start reads.  Within a lap, the byte `distance` back of lap index p
// is DecodeWindow[p - distance] for every distance up to 65,536: a byte of the lap, or the
// window's byte at that offset, which is the previous lap's (or an earlier stream's).  So a
// match never wraps, and what a copy writes past its end lies in the lap ahead of the output,
// which is written before it is ever read.
constexpr uint32_t WindowSize = DecodeWindowSize; // 65,536: the sliding window of Deflate64
constexpr uint32_t LapStart = WindowSize;
constexpr uint32_t LapEnd = 2 * WindowSize;
static_assert(LapEnd <= DecodeBufferSize, "the lap lies inside DecodeWindow");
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

// The codes' arenas, at fixed places: the fast path's loop is compiled once for the fixed codes'
// tables and once for the dynamic codes', and addresses each table directly, without a register
// for it.  The fixed codes' lengths (at most 9 bits) and the code-length code's (at most 7) fit
// their roots.
extern HuffmanEntry LiteralArena[ArenaBound(LiteralRootBits)];
extern HuffmanEntry DistanceArena[ArenaBound(DistanceRootBits)];
extern HuffmanEntry FixedLiteralArena[1u << LiteralRootBits];
extern HuffmanEntry FixedDistanceArena[1u << DistanceRootBits];
extern HuffmanEntry CodeLengthArena[1u << CodeLengthRootBits];

// One instance; reset at every Inflate call except the cached fixed tables.
struct InflaterState {
    uint32_t bitBuffer;      // bits fetched and not yet consumed, least significant bit first
    uint32_t bitCount;       // valid bits in bitBuffer; the bits above them are zero
    uint32_t windowPosition; // next write index in DecodeWindow, LapStart..LapEnd - 1
    uint8_t deflate64;       // nonzero: the Deflate64 length tables (the switch of this stream)

    // The cached fixed literal/length and distance codes, empty until first needed.
    HuffmanTable fixedLiteral = {FixedLiteralArena, 1u << LiteralRootBits, 0};
    HuffmanTable fixedDistance = {FixedDistanceArena, 1u << DistanceRootBits, 0};
    bool fixedCached;    // both fixed codes are built
    bool fixedDeflate64; // the Deflate64 switch the fixed codes were built with

    // The codes of the dynamic block being read and decoded.
    HuffmanTable codeLengthCode = {CodeLengthArena, 1u << CodeLengthRootBits, 0};
    HuffmanTable literalCode = {LiteralArena, ArenaBound(LiteralRootBits), 0};
    HuffmanTable distanceCode = {DistanceArena, ArenaBound(DistanceRootBits), 0};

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

// Copies the first `count` bytes of the lap into the window at the same offsets.
inline void KeepLap(uint32_t count) {
    std::memcpy(DecodeWindow, DecodeWindow + LapStart, count);
}

// Moves the first `count` bytes of the lap to the output stage and keeps them in the window.
inline void FlushLap(uint32_t count) {
    PutOutput(DecodeWindow + LapStart, count);
    KeepLap(count);
}

// The position after a write that ended at lap index `position`: when the lap is full, its
// bytes go out and the next lap starts.
inline uint32_t FlushLapIfFull(uint32_t position) {
    if (position != LapEnd) return position;
    FlushLap(WindowSize);
    return LapStart;
}

// Input ran out inside a block at lap index `position`: the lap's bytes so far go to the output
// stage (a stream cut short gives what it decoded), and none is left pending.  Returns 1.
inline int EndExhausted(uint32_t position) {
    FlushLap(position - LapStart);
    Inflater.windowPosition = LapStart;
    return 1;
}

// Copies a match of `length` bytes from `distance` (1..65,536) bytes back to index `position`
// of the lap, flushing the lap whenever it fills; returns the new position.  Exact for every
// distance and length: an overlapping source repeats its pattern.
uint32_t CopyMatch(uint32_t length, uint32_t distance, uint32_t position);

// Decodes literals and matches with the fixed codes (`fixedCodes`) or the dynamic block's until
// the end-of-block code (0), or until an invalid code or the end of the input (1).
int InflateCodes(bool fixedCodes);
