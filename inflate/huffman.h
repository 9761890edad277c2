// Lookup tables of one canonical Huffman code, as the inflater decodes with them.  Portable.
//
// All tables of one code live in one array of 32-bit entries (the code's arena): the
// root table of a fixed width starts at index 0, and every code longer than the root is found
// in a subtable reached through a link entry in the root slot of its first bits.  An entry
// tells at once what the fast path needs: the bits a symbol takes together with its extra bits
// (one shift consumes both), the code's own bits (where the extra bits start), and its kind in
// bits a single test reads.  Entry layout:
//   bits 0-7   symbols: the bits the symbol takes, its code and its extra bits (at most 15 + 16);
//              a link: its subtable's width
//   bits 8-11  symbols: the code's length, the root's part included (1..15); a link: the
//              root's width
//   bit 12     link to a subtable
//   bit 13     end of block
//   bit 14     invalid code (one the code lacks)
//   bits 16-31 a length or distance symbol: its base; a literal: its value in bits 16-23;
//              a link: its subtable's index in the arena
//   bit 31     literal (no length or distance base reaches it: length bases are below 259,
//              and distance entries never meet the literal test)
// A length or distance symbol has none of the flags; a symbol of a code without bases (the
// code-length code) is a literal.
//
// Arena size bound (ArenaBound; why 16-bit subtable indices suffice).  A root of W bits has 2^W
// slots, and each slot links to at most one subtable of at most 2^(15-W) entries (codes are at
// most 15 bits), so the arena holds at most 2^W + 2^15 entries: 34,816 for the widest root in
// use (11 bits).  A code whose lengths all fit its root has no subtable: 2^W entries.
#pragma once

#include <cstdint>

using HuffmanEntry = uint32_t;

constexpr uint32_t MaxCodeLength = 16;   // lengths 0..16 are counted; the decoder stores <= 15
constexpr uint32_t MaxSymbols = 288;     // the largest code: fixed or dynamic literal/length
constexpr uint32_t MaxStoredLength = 15; // the longest code a stream can give

// Entries of the largest arena a code with a root of `rootBits` bits can need.
constexpr uint32_t ArenaBound(uint32_t rootBits) {
    return (1u << rootBits) + (1u << MaxStoredLength);
}
constexpr uint8_t InvalidExtra = 99; // in a builder's extra-bit list: the symbol is invalid

constexpr HuffmanEntry LinkFlag = 1u << 12;
constexpr HuffmanEntry EndOfBlockFlag = 1u << 13;
constexpr HuffmanEntry InvalidFlag = 1u << 14;
constexpr HuffmanEntry LiteralFlag = 1u << 31;
// The flags of the entries that are neither a literal nor a length or distance symbol.
constexpr HuffmanEntry SpecialFlags = LinkFlag | EndOfBlockFlag | InvalidFlag;

inline bool EntryIsLiteral(HuffmanEntry e) {
    return int32_t(e) < 0;
}
inline bool EntryIsSpecial(HuffmanEntry e) {
    return (e & SpecialFlags) != 0;
}
inline bool EntryIsLink(HuffmanEntry e) {
    return (e & LinkFlag) != 0;
}
inline bool EntryIsEnd(HuffmanEntry e) {
    return (e & EndOfBlockFlag) != 0;
}
inline bool EntryIsInvalid(HuffmanEntry e) {
    return (e & InvalidFlag) != 0;
}
// Bits a symbol takes, its extra bits included.
inline uint32_t EntryTakes(HuffmanEntry e) {
    return e & 0xFF;
}
// The code's length (a link: the root's width).
inline uint32_t EntryCodeBits(HuffmanEntry e) {
    return (e >> 8) & 0xF;
}
inline uint32_t EntryExtraBits(HuffmanEntry e) {
    return EntryTakes(e) - EntryCodeBits(e);
}
inline uint32_t EntryLiteral(HuffmanEntry e) {
    return (e >> 16) & 0xFF;
}
inline uint32_t EntryBase(HuffmanEntry e) {
    return e >> 16;
}
inline uint32_t EntryLink(HuffmanEntry e) {
    return e >> 16;
}
inline uint32_t EntrySubtableBits(HuffmanEntry e) {
    return e & 0xFF;
}
constexpr HuffmanEntry MakeEntry(HuffmanEntry flags, uint32_t codeBits, uint32_t takes,
                                 uint32_t value) {
    return flags | takes | codeBits << 8 | value << 16;
}

// The tables of one code, in storage of a fixed place that the owner provides (so that the
// decoder's loop addresses the tables directly).
struct HuffmanTable {
    HuffmanEntry *entries; // the arena: root table at index 0, then the subtables
    uint32_t capacity;     // entries in the arena: ArenaBound(root) or, for lengths that all
                           // fit the root, 2^root
    uint32_t used;         // entries in use; 0 when the code has no table
};

// Builds the lookup tables for the `n` code lengths at `lengths` (each 0..15) in the table's
// arena.  Symbols below `s` are simple (literals below 256, the end of block at 256); symbol
// s + i has base bases[i] and extras[i] extra bits, or is invalid when extras[i] is
// InvalidExtra.  *width: the root's width in (1..15), the same out, or 0 for an empty code.
// Every root slot holds the entry of the code its bits start with (a code shorter than the root
// repeats in every slot that starts with it) or, for a longer code, the link to its subtable; no
// subtable holds a link.  Result: 0 complete code, a single 1-bit code, or all lengths zero (no
// table); 1 incomplete code (tables built, missing codes decode as invalid entries); 2
// over-subscribed code (no table).
int BuildHuffmanTable(const uint8_t *lengths, uint32_t n, uint32_t s, const uint16_t *bases,
                      const uint8_t *extras, HuffmanTable *table, uint32_t *width);

// Forgets the code's tables (the storage stays for reuse).  An empty table is allowed.
void FreeHuffmanTable(HuffmanTable *table);
