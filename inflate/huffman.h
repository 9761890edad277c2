// Lookup tables of one canonical Huffman code, as the inflater decodes with them.  Portable.
//
// All tables of one code live in one growable array of 32-bit entries (the code's arena): the
// root table of a fixed width starts at index 0, and every code longer than the root is found
// in a subtable reached through a link entry in the root slot of its first bits.  Entry layout:
//   bits 0-7   the bits the entry consumes: a symbol entry its code bits at this level, a link
//              the root's width
//   bits 8-15  op: 0..16 a length or distance base with that many extra bits, 17 end of block,
//              18 literal, 19..34 link to a subtable of op - 18 bits, 99 invalid code
//   bits 16-31 the value (literal, base or code-length symbol), or a link's subtable index
//
// Arena size bound (why 16-bit subtable indices suffice).  A root of W bits has 2^W slots, and
// each slot links to at most one subtable of at most 2^(15-W) entries (codes are at most 15
// bits), so the arena holds at most 2^W + 2^15 entries: 34,816 for the widest root in use
// (11 bits).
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
    HuffmanEntry *entries; // the arena: root table at index 0, then the subtables
    uint32_t capacity;     // entries allocated in the arena
    uint32_t used;         // entries in use; 0 when the code has no table
};

// Builds the lookup tables for the `n` code lengths at `lengths` (each 0..15).  Symbols below
// `s` are simple (value = symbol; op 18 below 256, else 17); symbol s + i takes value bases[i]
// and op extras[i].  *width: the root's width in (1..15), the same out, or 0 for an empty code.
// Every root slot holds the entry of the code its bits start with (a code shorter than the
// root repeats in every slot that starts with it) or, for a longer code, the link to its
// subtable; no subtable holds a link.  Result: 0 complete code, a single 1-bit code, or all
// lengths zero (no table); 1 incomplete code (tables built, missing codes decode as op 99);
// 2 over-subscribed code (no table).  Never returns when the arena cannot grow: the code's
// storage is released and the run ends through FatalError("not enough memory").
int BuildHuffmanTable(const uint8_t *lengths, uint32_t n, uint32_t s, const uint16_t *bases,
                      const uint8_t *extras, HuffmanTable *table, uint32_t *width);

// Forgets the code's tables (the storage stays for reuse).  An empty table is allowed.
void FreeHuffmanTable(HuffmanTable *table);

// Releases the code's storage altogether.
void ReleaseHuffmanTable(HuffmanTable *table);
