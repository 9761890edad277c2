// Block layer of the inflater: stream start and end, block headers, stored blocks, the fixed
// codes and the header of a dynamic block.  The symbol decoding is in codes.cpp.
#include "inflate/inflate.h"

#include <cstring>

#include "inflate/inflater.h"

InflaterState Inflater;
HuffmanEntry LiteralArena[ArenaBound(LiteralRootBits)];
HuffmanEntry DistanceArena[ArenaBound(DistanceRootBits)];
HuffmanEntry FixedLiteralArena[1u << LiteralRootBits];
HuffmanEntry FixedDistanceArena[1u << DistanceRootBits];
HuffmanEntry CodeLengthArena[1u << CodeLengthRootBits];

// Length bases and extra bits of symbols 257..287, Deflate (row 0) and Deflate64 (row 1).  Only
// symbol 285 differs: 258 in Deflate, 3 plus 16 extra bits in Deflate64.  Symbols 286 and 287
// are invalid codes (InvalidExtra).
// clang-format off
static const uint16_t LengthBases[2][LengthSymbols] = {
    {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
     131, 163, 195, 227, 258, 0, 0},
    {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
     131, 163, 195, 227, 3, 0, 0}};
static const uint8_t LengthExtras[2][LengthSymbols] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99}};
// clang-format on

// Distance bases and extra bits of symbols 0..31, the same in both modes.
static const uint16_t DistanceBases[DistanceSymbols] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
static const uint8_t DistanceExtras[DistanceSymbols] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                        4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                        10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The order in which a dynamic header stores the code-length code's lengths.
static const uint8_t CodeLengthOrder[CodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A stored block: LEN bytes after the next byte boundary, checked against NLEN.  Returns 0, or
// 1 for a failed check or (after flushing the window) input that ends inside the block.
static int InflateStored() {
    uint32_t bits = Inflater.bitBuffer, count = Inflater.bitCount;
    DropBits(bits, count, count & 7);
    NeedBits(bits, count, 16);
    uint32_t length = bits & 0xFFFF;
    DropBits(bits, count, 16);
    NeedBits(bits, count, 16);
    if ((~bits & 0xFFFF) != length) return 1;
    DropBits(bits, count, 16);
    // The bit buffer is empty now (a byte boundary, then whole bytes), so every stored byte is
    // one byte of the reader: take them in runs straight from the current chunk.
    uint32_t position = Inflater.windowPosition;
    while (length > 0) {
        if (InputExhausted) return EndExhausted(position);
        int32_t available =
            InputAvailable < CompressedRemaining ? InputAvailable : CompressedRemaining;
        if (available > 0) {
            uint32_t run = LapEnd - position;
            if (run > length) run = length;
            if (run > uint32_t(available)) run = uint32_t(available);
            std::memcpy(DecodeWindow + position, InputPointer, run);
            InputPointer += run;
            InputAvailable -= int32_t(run);
            CompressedRemaining -= int32_t(run);
            position += run;
            length -= run;
        } else {
            uint16_t cell = 0;
            NextByte(&cell);
            DecodeWindow[position++] = uint8_t(cell);
            --length;
        }
        position = FlushLapIfFull(position);
    }
    Inflater.bitBuffer = bits;
    Inflater.bitCount = count;
    Inflater.windowPosition = position;
    return 0;
}

// A block with the fixed codes, built on first use and cached while the Deflate64 switch stays
// the same.  Returns 0, or 1 for an invalid code or input that ends inside the block.
static int InflateFixed() {
    const bool deflate64 = Inflater.deflate64 != 0;
    if (Inflater.fixedCached && Inflater.fixedDeflate64 != deflate64) {
        FreeHuffmanTable(&Inflater.fixedLiteral);
        FreeHuffmanTable(&Inflater.fixedDistance);
        Inflater.fixedCached = false;
    }
    Inflater.fixedDeflate64 = deflate64;
    if (!Inflater.fixedCached) {
        uint8_t *lengths = Inflater.fixedLengths;
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 256 - 144);
        std::memset(lengths + 256, 7, 280 - 256);
        std::memset(lengths + 280, 8, MaxLiteralCount - 280);
        uint32_t width = LiteralRootBits;
        int result = BuildHuffmanTable(lengths, MaxLiteralCount, 257, LengthBases[deflate64],
                                       LengthExtras[deflate64], &Inflater.fixedLiteral, &width);
        if (result != 0) {
            FreeHuffmanTable(&Inflater.fixedLiteral);
            return result;
        }
        std::memset(lengths, 5, DistanceSymbols);
        width = DistanceRootBits;
        result = BuildHuffmanTable(lengths, DistanceSymbols, 0, DistanceBases, DistanceExtras,
                                   &Inflater.fixedDistance, &width);
        if (result > 1) {
            FreeHuffmanTable(&Inflater.fixedLiteral);
            return result;
        }
        Inflater.fixedCached = true;
    }
    return InflateCodes(true) != 0;
}

// Tops the bit buffer (holding count < 24 bits) up to at least 24 with whole bytes of the
// current chunk, in one word load, when the chunk holds a word; otherwise leaves it.  The bits
// above `count` then hold the input that follows them, which a fetch of one byte ORs in again
// unchanged; the caller gives back the whole bytes it did not use (GiveBackBytes).
static inline void TopUpFromChunk(uint32_t &bits, uint32_t &count) {
    if (InputAvailable < 4) return;
    uint32_t word;
    std::memcpy(&word, InputPointer, sizeof word);
    bits |= word << count;
    const int32_t taken = int32_t((31 - count) >> 3);
    InputPointer += taken;
    InputAvailable -= taken;
    CompressedRemaining -= taken;
    count += uint32_t(taken) * 8;
}

// Gives the whole bytes of the bit buffer back to the current chunk, and clears the bits above
// the count, as if the bits used had been fetched a byte at a time when needed.  The buffer's
// whole bytes are always bytes TopUpFromChunk took from the current chunk: a fetch of one byte
// happens only with fewer bits at hand than the step needs, so that the step leaves less than
// a byte of it.
static inline void GiveBackBytes(uint32_t &bits, uint32_t &count) {
    const uint32_t unused = count >> 3;
    InputPointer -= unused;
    InputAvailable += int32_t(unused);
    CompressedRemaining += int32_t(unused);
    count -= unused * 8;
    bits &= LowMask(count);
}

// Reads the literal/length and distance code lengths of a dynamic block with the code-length
// code.  Returns 0, or 1 for a repeat that runs past the end of the lengths (the input taken
// as far as the repeat's bits).
static int ReadCodeLengths(uint32_t total) {
    uint32_t bits = Inflater.bitBuffer, count = Inflater.bitCount;
    const HuffmanEntry *table = Inflater.codeLengthCode.entries;
    uint8_t *lengths = Inflater.lengths;
    uint32_t last = 0;
    uint32_t done = 0;
    // A code and its extra bits take at most 7 + 7 bits.
    constexpr uint32_t LongestStep = CodeLengthRootBits + 7;
    while (done < total) {
        if (count < LongestStep) TopUpFromChunk(bits, count);
        // The code-length code is complete and its codes fit the root: every entry is a
        // symbol's.  A byte is fetched only while the entry claims more bits than there are,
        // as the symbols' exact path does.
        HuffmanEntry entry = table[bits & LowMask(CodeLengthRootBits)];
        while (EntryCodeBits(entry) > count) {
            NeedBits(bits, count, count + 1);
            entry = table[bits & LowMask(CodeLengthRootBits)];
        }
        DropBits(bits, count, EntryCodeBits(entry));
        const uint32_t symbol = EntryLiteral(entry);
        if (symbol < 16) {
            lengths[done++] = uint8_t(symbol);
            last = symbol;
            continue;
        }
        uint32_t repeat;
        uint32_t fill = 0;
        if (symbol == 16) {
            NeedBits(bits, count, 2);
            repeat = 3 + (bits & 3);
            DropBits(bits, count, 2);
            fill = last;
        } else if (symbol == 17) {
            NeedBits(bits, count, 3);
            repeat = 3 + (bits & 7);
            DropBits(bits, count, 3);
        } else {
            NeedBits(bits, count, 7);
            repeat = 11 + (bits & 127);
            DropBits(bits, count, 7);
        }
        if (done + repeat > total) break;
        std::memset(lengths + done, int(fill), repeat);
        done += repeat;
        last = fill;
    }
    GiveBackBytes(bits, count);
    Inflater.bitBuffer = bits;
    Inflater.bitCount = count;
    return done < total;
}

// A block with its own codes: the header, the code-length code, the lengths, then the
// symbols.  Returns 0, 1 for invalid data or input that ends inside the block, or 2 for an
// over-subscribed code.
static int InflateDynamic() {
    uint32_t bits = Inflater.bitBuffer, count = Inflater.bitCount;
    NeedBits(bits, count, 5);
    const uint32_t literalCount = 257 + (bits & 31);
    DropBits(bits, count, 5);
    NeedBits(bits, count, 5);
    const uint32_t distanceCount = 1 + (bits & 31);
    DropBits(bits, count, 5);
    NeedBits(bits, count, 4);
    const uint32_t codeLengthCount = 4 + (bits & 15);
    DropBits(bits, count, 4);
    if (literalCount > MaxLiteralCount || distanceCount > MaxDistanceCount) return 1;

    uint8_t *lengths = Inflater.lengths;
    for (uint32_t i = 0; i < codeLengthCount; ++i) {
        NeedBits(bits, count, 3);
        lengths[CodeLengthOrder[i]] = uint8_t(bits & 7);
        DropBits(bits, count, 3);
    }
    for (uint32_t i = codeLengthCount; i < CodeLengthSymbols; ++i) lengths[CodeLengthOrder[i]] = 0;
    Inflater.bitBuffer = bits;
    Inflater.bitCount = count;

    uint32_t width = CodeLengthRootBits;
    int result = BuildHuffmanTable(lengths, CodeLengthSymbols, CodeLengthSymbols, nullptr, nullptr,
                                   &Inflater.codeLengthCode, &width);
    if (width == 0) result = 1;
    if (result != 0) {
        FreeHuffmanTable(&Inflater.codeLengthCode);
        return result;
    }
    result = ReadCodeLengths(literalCount + distanceCount);
    FreeHuffmanTable(&Inflater.codeLengthCode);
    if (result != 0) return result;

    uint32_t literalWidth = LiteralRootBits;
    const bool deflate64 = Inflater.deflate64 != 0;
    result = BuildHuffmanTable(lengths, literalCount, 257, LengthBases[deflate64],
                               LengthExtras[deflate64], &Inflater.literalCode, &literalWidth);
    if (literalWidth == 0) result = 1;
    if (result != 0) {
        FreeHuffmanTable(&Inflater.literalCode);
        return result;
    }
    uint32_t distanceWidth = DistanceRootBits;
    result = BuildHuffmanTable(lengths + literalCount, distanceCount, 0, DistanceBases,
                               DistanceExtras, &Inflater.distanceCode, &distanceWidth);
    if (result == 1) result = 0; // an incomplete distance code is accepted
    if (distanceWidth == 0 && literalCount > 257) result = 1;
    if (result != 0) {
        FreeHuffmanTable(&Inflater.distanceCode);
        FreeHuffmanTable(&Inflater.literalCode);
        return result;
    }
    result = InflateCodes(false);
    FreeHuffmanTable(&Inflater.literalCode);
    FreeHuffmanTable(&Inflater.distanceCode);
    return result != 0;
}

// Decodes one block; *last tells whether it carried the last-block bit.
static int InflateBlock(bool *last) {
    if (InputExhausted) return 1;
    uint32_t bits = Inflater.bitBuffer, count = Inflater.bitCount;
    NeedBits(bits, count, 1);
    *last = (bits & 1) != 0;
    DropBits(bits, count, 1);
    NeedBits(bits, count, 2);
    const uint32_t type = bits & 3;
    DropBits(bits, count, 2);
    Inflater.bitBuffer = bits;
    Inflater.bitCount = count;
    switch (type) {
    case 0:
        return InflateStored();
    case 1:
        return InflateFixed();
    case 2:
        return InflateDynamic();
    default:
        return 2;
    }
}

int Inflate(uint8_t deflate64) {
    Inflater.deflate64 = deflate64;
    InputExhausted = false;
    Inflater.windowPosition = LapStart;
    Inflater.bitCount = 0;
    Inflater.bitBuffer = 0;
    bool last = false;
    int result;
    do result = InflateBlock(&last);
    while (result == 0 && !last);
    // The bytes of a failed stream are not put out, but the window keeps them as decoded.
    const uint32_t pending = Inflater.windowPosition - LapStart;
    if (result == 0)
        FlushLap(pending);
    else
        KeepLap(pending);
    return result;
}
