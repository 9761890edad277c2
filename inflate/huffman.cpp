#include "inflate/huffman.h"

#include <cstring>

#include "base/failure.h"

// Appends a table of `size` entries to the code's arena and returns its index.  The entries
// are left as they are: the builder writes every slot, since it makes every code complete.  The
// arena's capacity covers every code its owner builds in it (see ArenaBound); a table beyond it
// is a fault of the decoder.
static uint32_t AllocateTable(HuffmanTable *table, uint32_t size) {
    const uint32_t first = table->used;
    if (size > table->capacity - first) InternalError(__FILE__, __LINE__);
    table->used = first + size;
    return first;
}

// Width of the first-level table of a new level: starts with the bits the current code needs
// beyond `before`, and grows while the codes of the following lengths leave slots open, up to
// `limit` bits.  `left` is the number of codes of length `length` not yet placed, the current
// one included.
static uint32_t SubtableWidth(const uint32_t *count, uint32_t length, uint32_t left,
                              uint32_t before, uint32_t limit) {
    uint32_t width = length - before;
    uint32_t open = 1u << width;
    if (open <= left) return width;
    open -= left;
    while (width + 1 < limit) {
        ++width;
        open <<= 1;
        if (open <= count[before + width]) return width;
        open -= count[before + width];
    }
    return width < limit ? limit : width;
}

// The low `length` bits of the canonical code `code` in reverse order: the code as the decoder
// sees it, first bit lowest.  Without branches, since the codes of a table come in no order a
// predictor could learn.
static inline uint32_t Reversed(uint32_t code, uint32_t length) {
    code = (code & 0x5555) << 1 | (code >> 1 & 0x5555);
    code = (code & 0x3333) << 2 | (code >> 2 & 0x3333);
    code = (code & 0x0F0F) << 4 | (code >> 4 & 0x0F0F);
    code = (code & 0x00FF) << 8 | (code >> 8 & 0x00FF);
    return code >> (16 - length);
}

int BuildHuffmanTable(const uint8_t *lengths, uint32_t n, uint32_t s, const uint16_t *bases,
                      const uint8_t *extras, HuffmanTable *table, uint32_t *width) {
    table->used = 0;
    const uint32_t rootBits = *width;

    uint32_t count[MaxCodeLength + 1] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
    const uint32_t unused = count[0];
    if (unused == n) {
        *width = 0;
        return 0;
    }
    uint32_t shortest = 1;
    while (count[shortest] == 0) ++shortest;
    uint32_t longest = MaxCodeLength;
    while (count[longest] == 0) --longest;

    // Over-subscription check; `missing` ends as the number of codes of the longest length
    // that the code lacks.  They are added as invalid codes, which makes the code complete.
    int32_t missing = int32_t(1) << shortest;
    for (uint32_t j = shortest; j < longest; ++j) {
        missing -= int32_t(count[j]);
        if (missing < 0) return 2;
        missing *= 2;
    }
    missing -= int32_t(count[longest]);
    if (missing < 0) return 2;
    count[longest] += uint32_t(missing);

    // Symbols sorted by code length, in symbol order within a length; the unused symbols (length
    // 0) go after them all, where nothing reads them, so that the loop has no branch.
    uint32_t offset[MaxCodeLength + 1];
    offset[0] = MaxSymbols;
    offset[1] = 0;
    for (uint32_t j = 1; j < MaxCodeLength; ++j) offset[j + 1] = offset[j] + count[j];
    uint16_t sorted[2 * MaxSymbols];
    for (uint32_t i = 0; i < n; ++i) sorted[offset[lengths[i]]++] = uint16_t(i);
    const uint32_t placed = n - unused;

    // The entry of the next code in canonical order, of `length` bits: the next sorted symbol,
    // or once they are used up one of the missing codes.
    uint32_t next = 0;
    auto nextEntry = [&](uint32_t length) {
        if (next == placed) return MakeEntry(InvalidFlag, length, length, 0);
        const uint32_t symbol = sorted[next++];
        if (symbol < s) {
            if (symbol < 256) return MakeEntry(LiteralFlag, length, length, symbol);
            return MakeEntry(EndOfBlockFlag, length, length, 0);
        }
        if (extras[symbol - s] == InvalidExtra) return MakeEntry(InvalidFlag, length, length, 0);
        return MakeEntry(0, length, length + extras[symbol - s], bases[symbol - s]);
    };

    // Codes of at most rootBits bits, shortest first.  While codes of length L are placed, the
    // first 2^L root slots are the whole table for the codes so far: each code takes the one
    // slot of its bits.  Before the next length the filled part is copied once above itself
    // (every code repeats in each run of 2^L slots), so no slot is written twice per length.
    AllocateTable(table, 1u << rootBits);
    HuffmanEntry *root = table->entries;
    // The current code, first bit highest: the next code of a length is one more, and the first
    // of the next length the same value with a zero bit below.
    uint32_t canonical = 0;
    uint32_t filled = shortest < rootBits ? shortest : rootBits; // log2 of the slots in use
    uint32_t length = shortest;
    for (; length <= longest && length <= rootBits; ++length, canonical <<= 1) {
        for (; filled < length; ++filled)
            std::memcpy(root + (1u << filled), root, (size_t(1) << filled) * sizeof(HuffmanEntry));
        for (uint32_t left = count[length]; left > 0; --left, ++canonical)
            root[Reversed(canonical, length)] = nextEntry(length);
    }
    for (; filled < rootBits; ++filled)
        std::memcpy(root + (1u << filled), root, (size_t(1) << filled) * sizeof(HuffmanEntry));

    // Longer codes: the root slot of their first rootBits bits links to a subtable that the
    // codes under that slot fill completely, each code in every slot that starts with its
    // remaining bits (its entry counts the code's whole length).  A subtable is at most longest -
    // rootBits bits wide, enough for every code under its slot, so there is one level of subtables
    // and no link below the root.
    const uint32_t rootMask = (1u << rootBits) - 1;
    uint32_t prefix = ~0u; // root slot of the current subtable
    uint32_t subtable = 0; // its arena index
    uint32_t subWidth = 0; // its width
    for (; length <= longest; ++length, canonical <<= 1) {
        for (uint32_t left = count[length]; left > 0; --left, ++canonical) {
            const uint32_t code = Reversed(canonical, length);
            if ((code & rootMask) != prefix) {
                prefix = code & rootMask;
                subWidth = SubtableWidth(count, length, left, rootBits, longest - rootBits);
                subtable = AllocateTable(table, 1u << subWidth);
                table->entries[prefix] = MakeEntry(LinkFlag, rootBits, subWidth, subtable);
            }
            const uint32_t bits = length - rootBits;
            const HuffmanEntry entry = nextEntry(length);
            HuffmanEntry *current = table->entries + subtable;
            for (uint32_t slot = code >> rootBits; slot < (1u << subWidth); slot += 1u << bits)
                current[slot] = entry;
        }
    }
    *width = rootBits;
    return missing != 0 && longest != 1 ? 1 : 0;
}

void FreeHuffmanTable(HuffmanTable *table) {
    table->used = 0;
}
