// Multi-level lookup tables of one canonical Huffman code, as the inflater decodes with them.
// Portable.
//
// All tables of one code live in one growable array of 32-bit entries (the code's arena); the
// first-level table starts at index 0 and every subtable is reached through a link entry, so a
// reference to a table is an index into the arena.  Entry layout:
//   bits 0-7   the bits the entry consumes: a symbol entry its code bits at this level, a link
//              the width of the table that holds it
//   bits 8-15  op: 0..16 a length or distance base with that many extra bits, 17 end of block,
//              18 literal, 19..34 link to a subtable of op - 18 bits, 99 invalid code
//   bits 16-31 the value (literal, base or code-length symbol), or a link's subtable index
//
// Arena size bound (why 16-bit subtable indices suffice).  Code lengths are at most 15, and a
// table reached after w bits with width j has w + j <= 15.  A subtable that stops growing
// before its width limit is filled by the codes that follow in canonical order, so only a
// table held at the requested width or cut by the end-of-block rule has subtables below it;
// with requested widths of 9 (literal/length) and 6 (distance) that allows at most three
// levels.  Below one slot of a W-bit first level lie a second-level table (at most 2^(14-W)
// entries when it has subtables, else at most 2^(15-W)) and third-level tables of at most
// 2^(15-W) entries in all.  The arena thus holds at most 2^W + 2^W * (2^(14-W) + 2^(15-W)) =
// 2^W + 3 * 2^14 <= 57,344 entries for W <= 13, and at most 2^W + 2^15 <= 49,152 for W = 14
// (W = 15 leaves no subtables).
#pragma once

#include <cstdint>

using HuffmanEntry = uint32_t;

constexpr uint32_t OpEndOfBlock = 17;
constexpr uint32_t OpLiteral = 18;
constexpr uint32_t OpInvalid = 99;
constexpr uint32_t MaxCodeLength = 16; // lengths 0..16 are counted; the decoder stores <= 15
constexpr uint32_t MaxSymbols = 288;   // the largest code: fixed or dynamic literal/length
constexpr uint32_t MaxTableEntries = 1u << 16; // link entries hold 16-bit arena indices

inline uint32_t EntryBits(HuffmanEntry e) {
    return e & 0xFF;
}
inline uint32_t EntryOp(HuffmanEntry e) {
    return (e >> 8) & 0xFF;
}
inline uint32_t EntryValue(HuffmanEntry e) {
    return e >> 16;
}
inline uint32_t EntryLink(HuffmanEntry e) {
    return e >> 16;
}
inline bool EntryIsLink(HuffmanEntry e) {
    return EntryOp(e) - (OpLiteral + 1) < 16;
}
constexpr HuffmanEntry MakeEntry(uint32_t op, uint32_t bits, uint32_t value) {
    return bits | op << 8 | value << 16;
}

// The tables of one code.  Storage is kept when the code is freed, so that the next block's
// code of the same kind builds without allocating.
struct HuffmanTable {
    HuffmanEntry *entries; // the arena: first-level table at index 0, then the subtables
    uint32_t capacity;     // entries allocated in the arena
    uint32_t used;         // entries in use; 0 when the code has no table
};

// Builds the lookup tables for the `n` code lengths at `lengths` (each 0..15).  Symbols below
// `s` are simple (value = symbol; op 18 below 256, else 17); symbol s + i takes value bases[i]
// and op extras[i].  *width: the requested first-level width in, the actual one out (0 for an
// empty code).  Result: 0 complete code, a single 1-bit code, or all lengths zero (no table);
// 1 incomplete code (tables built, missing codes decode as op 99); 2 over-subscribed code (no
// table).  Never returns when the arena cannot grow: the code's storage is released and the
// run ends through FatalError("not enough memory").
int BuildHuffmanTable(const uint8_t *lengths, uint32_t n, uint32_t s, const uint16_t *bases,
                      const uint8_t *extras, HuffmanTable *table, uint32_t *width);

// Fills `flat` (2^flatWidth entries) with one-lookup entries for the code built in `table`
// with first-level width `width` (> 0): every code of at most flatWidth bits gets its final
// entry with the code's whole length as its bits; every longer code's slots get a link entry,
// which tells the decoder to walk `table` from its first level.  Decoding through
// `flat` therefore gives the same symbol and length as decoding through `table`.
void FlattenHuffmanTable(const HuffmanTable *table, uint32_t width, HuffmanEntry *flat,
                         uint32_t flatWidth);

// Forgets the code's tables (the storage stays for reuse).  An empty table is allowed.
void FreeHuffmanTable(HuffmanTable *table);

// Releases the code's storage altogether.
void ReleaseHuffmanTable(HuffmanTable *table);
