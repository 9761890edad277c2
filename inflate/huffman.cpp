#include "inflate/huffman.h"

#include <cstdlib>
#include <cstring>

#include "sfxhead/failure.h"

// Arena growth starts here: enough for a typical dynamic literal/length code.
constexpr uint32_t FirstArenaCapacity = 2048;

// Appends a zero-filled table of `size` entries to the code's arena and returns its index.
// On exhausted memory releases the code's storage and ends the run.
static uint32_t AllocateTable(HuffmanTable *table, uint32_t size) {
    uint32_t needed = table->used + size;
    if (needed > table->capacity) {
        uint32_t capacity = table->capacity ? table->capacity : FirstArenaCapacity;
        while (capacity < needed) capacity *= 2;
        void *grown = nullptr;
        if (capacity <= MaxTableEntries)
            grown = std::realloc(table->entries, size_t(capacity) * sizeof(HuffmanEntry));
        if (!grown) {
            ReleaseHuffmanTable(table);
            FatalError("not enough memory");
        }
        table->entries = static_cast<HuffmanEntry *>(grown);
        table->capacity = capacity;
    }
    std::memset(table->entries + table->used, 0, size_t(size) * sizeof(HuffmanEntry));
    uint32_t first = table->used;
    table->used = needed;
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

int BuildHuffmanTable(const uint8_t *lengths, uint32_t n, uint32_t s, const uint16_t *bases,
                      const uint8_t *extras, HuffmanTable *table, uint32_t *width) {
    table->used = 0;
    const uint32_t requested = *width;
    // The end-of-block code must end exactly at a table boundary, so that decoding it never
    // asks for bits beyond its own length.
    const uint32_t endOfBlockLength = n > 256 ? lengths[256] : MaxCodeLength;

    uint32_t count[MaxCodeLength + 1] = {};
    for (uint32_t i = 0; i < n; ++i) ++count[lengths[i]];
    if (count[0] == n) {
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

    // Symbols sorted by code length, in symbol order within a length.
    uint32_t offset[MaxCodeLength + 1];
    offset[1] = 0;
    for (uint32_t j = 1; j < MaxCodeLength; ++j) offset[j + 1] = offset[j] + count[j];
    uint16_t sorted[MaxSymbols];
    uint32_t placed = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (lengths[i] == 0) continue;
        sorted[offset[lengths[i]]++] = uint16_t(i);
        ++placed;
    }

    // Walk the codes in canonical order.  Level -1 is a virtual level of width 0.
    uint32_t levelWidth[MaxCodeLength + 1];  // bits indexed by the table of each level
    uint32_t levelTable[MaxCodeLength + 1];  // arena index of each level's current table
    uint32_t levelPrefix[MaxCodeLength + 1]; // the code under which each level's table opened
    int level = -1;
    uint32_t before = 0; // bits decoded before the current level's table
    uint32_t code = 0;   // the current code, bit-reversed
    uint32_t next = 0;   // next symbol to take from `sorted`
    uint32_t value = 0;  // value of the last symbol entry; an invalid code's entry keeps it
    for (uint32_t length = shortest; length <= longest; ++length) {
        for (uint32_t left = count[length]; left > 0; --left) {
            while (length > before + (level < 0 ? 0 : levelWidth[level])) {
                before += level < 0 ? 0 : levelWidth[level];
                ++level;
                uint32_t limit = longest - before < requested ? longest - before : requested;
                uint32_t j = SubtableWidth(count, length, left, before, limit);
                if (before + j > endOfBlockLength && before < endOfBlockLength)
                    j = endOfBlockLength - before;
                levelWidth[level] = j;
                levelTable[level] = AllocateTable(table, 1u << j);
                levelPrefix[level] = code;
                if (level > 0) {
                    uint32_t parentWidth = levelWidth[level - 1];
                    uint32_t slot = (code & ((1u << before) - 1)) >> (before - parentWidth);
                    table->entries[levelTable[level - 1] + slot] =
                        MakeEntry(OpLiteral + j, parentWidth, levelTable[level]);
                }
            }

            uint32_t op = OpInvalid;
            if (next < placed) {
                uint32_t symbol = sorted[next++];
                if (symbol < s) {
                    op = symbol < 256 ? OpLiteral : OpEndOfBlock;
                    value = symbol;
                } else {
                    op = extras[symbol - s];
                    value = bases[symbol - s];
                }
            }
            const uint32_t bits = length - before;
            const HuffmanEntry entry = MakeEntry(op, bits, value);
            HuffmanEntry *current = table->entries + levelTable[level];
            const uint32_t size = 1u << levelWidth[level];
            for (uint32_t slot = code >> before; slot < size; slot += 1u << bits)
                current[slot] = entry;

            // Next code of this length, counting with the bits reversed.
            uint32_t bit = 1u << (length - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code ^= bit;
            while ((code & ((1u << before) - 1)) != levelPrefix[level]) {
                --level;
                before -= levelWidth[level];
            }
        }
    }
    *width = levelWidth[0];
    return missing != 0 && longest != 1 ? 1 : 0;
}

// Marks "walk from the first level" in a flattened table: any link op does.
constexpr HuffmanEntry WalkEntry = MakeEntry(OpLiteral + 1, 0, 0);

// Writes the flattened entries of the table at arena index `at` (width `width`), reached after
// `before` bits whose value is `prefix`, into every slot of `flat` that starts with those bits.
// A table reaching past flatWidth bits (only a first level wider than the flat table) gives
// its codes of at most flatWidth bits; its other slots become walk entries.
static void FlattenLevel(const HuffmanEntry *arena, uint32_t at, uint32_t width, uint32_t before,
                         uint32_t prefix, HuffmanEntry *flat, uint32_t flatWidth) {
    const uint32_t reach = before + width;
    if (reach > flatWidth) {
        for (uint32_t slot = 0; slot < (1u << flatWidth); ++slot) {
            const HuffmanEntry entry = arena[at + slot];
            flat[slot] = !EntryIsLink(entry) && EntryBits(entry) <= flatWidth ? entry : WalkEntry;
        }
        return;
    }
    for (uint32_t slot = 0; slot < (1u << width); ++slot) {
        const HuffmanEntry entry = arena[at + slot];
        const uint32_t index = prefix | slot << before;
        HuffmanEntry flatEntry = entry + before; // the code's whole length
        if (EntryIsLink(entry)) {
            const uint32_t subWidth = EntryOp(entry) - OpLiteral;
            if (reach + subWidth <= flatWidth) {
                FlattenLevel(arena, EntryLink(entry), subWidth, reach, index, flat, flatWidth);
                continue;
            }
            flatEntry = WalkEntry;
        }
        for (uint32_t high = 0; high < (1u << (flatWidth - reach)); ++high)
            flat[index | high << reach] = flatEntry;
    }
}

void FlattenHuffmanTable(const HuffmanTable *table, uint32_t width, HuffmanEntry *flat,
                         uint32_t flatWidth) {
    const HuffmanEntry *arena = table->entries;
    if (width >= flatWidth) {
        FlattenLevel(arena, 0, width, 0, 0, flat, flatWidth);
        return;
    }
    // The first level's entries repeat in every run of 2^width slots: write one run, double
    // it up to the flat table's size, then write the subtables' slots over their links.
    for (uint32_t slot = 0; slot < (1u << width); ++slot)
        flat[slot] = EntryIsLink(arena[slot]) ? WalkEntry : arena[slot];
    for (uint32_t size = 1u << width; size < (1u << flatWidth); size *= 2)
        std::memcpy(flat + size, flat, size * sizeof(HuffmanEntry));
    for (uint32_t slot = 0; slot < (1u << width); ++slot) {
        const HuffmanEntry entry = arena[slot];
        if (!EntryIsLink(entry)) continue;
        const uint32_t subWidth = EntryOp(entry) - OpLiteral;
        if (width + subWidth <= flatWidth)
            FlattenLevel(arena, EntryLink(entry), subWidth, width, slot, flat, flatWidth);
    }
}

void FreeHuffmanTable(HuffmanTable *table) {
    table->used = 0;
}

void ReleaseHuffmanTable(HuffmanTable *table) {
    std::free(table->entries);
    table->entries = nullptr;
    table->capacity = 0;
    table->used = 0;
}
