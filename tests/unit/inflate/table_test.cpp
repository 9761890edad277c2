// The lookup tables of one code: build results, what every code decodes to, what every bit
// pattern decodes to, and the arena size bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "inflate/huffman.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/host_io.h"

namespace {

// Builds a literal/length-style code (symbols below 256 literal, 256 end of block, the rest base
// symbol + 1000 with 2 extra bits) or a distance-style code (every symbol base symbol with 2
// extra bits), in an arena of the widest root's bound.
struct Built {
    std::vector<HuffmanEntry> storage = std::vector<HuffmanEntry>(ArenaBound(11));
    HuffmanTable table = {storage.data(), uint32_t(storage.size()), 0};
    uint32_t width = 0;
    int result = -1;
};

void Build(Built &b, const std::vector<uint8_t> &lengths, uint32_t requested) {
    static uint16_t bases[288];
    static uint8_t extras[288];
    const bool literal = lengths.size() > 256;
    for (uint32_t i = 0; i < 288; ++i) {
        bases[i] = uint16_t(literal ? i + 257 + 1000 : i);
        extras[i] = 2;
    }
    b.width = requested;
    HostOutcome outcome = HostRun([&] {
        return BuildHuffmanTable(lengths.data(), uint32_t(lengths.size()), literal ? 257 : 0, bases,
                                 extras, &b.table, &b.width);
    });
    ASSERT_FALSE(outcome.failed) << outcome.fatalText;
    b.result = outcome.result;
}

// Decodes `bits` (code bits first, least significant first) the way the decoder does: the root
// slot of the first bits, and for a link the subtable slot of the bits after the root.
struct Walk {
    HuffmanEntry entry;
    uint32_t consumed; // bits of the code
    uint32_t reach;    // bits the lookups looked at
    uint32_t levels;   // tables looked at; a link below the root counts one more
};
Walk WalkCode(const Built &b, uint32_t bits) {
    const uint32_t root = b.width;
    HuffmanEntry entry = b.table.entries[bits & ((1u << root) - 1)];
    uint32_t reach = root, levels = 1;
    if (EntryIsLink(entry)) {
        EXPECT_EQ(EntryCodeBits(entry), root);
        const uint32_t width = EntrySubtableBits(entry);
        entry = b.table.entries[EntryLink(entry) + ((bits >> root) & ((1u << width) - 1))];
        reach = root + width;
        levels = EntryIsLink(entry) ? 3 : 2;
    }
    return {entry, EntryCodeBits(entry), reach, levels};
}

// What an entry decodes to, as a text to compare: the kind, the value, and the bits it takes
// with its extra bits.
std::string Describe(HuffmanEntry e) {
    const std::string takes = " takes " + std::to_string(EntryTakes(e));
    if (EntryIsInvalid(e)) return "invalid";
    if (EntryIsLink(e)) return "link";
    if (EntryIsEnd(e)) return "end of block" + takes;
    if (EntryIsLiteral(e)) return "literal " + std::to_string(EntryLiteral(e)) + takes;
    return "base " + std::to_string(EntryBase(e)) + takes;
}

uint32_t Reverse(uint32_t code, uint32_t length) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < length; ++i) r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

// A random complete code: leaves split at random (deep-first when `deep`) until there are
// `leaves` of them, dealt to random symbols.
std::vector<uint8_t> RandomCode(std::mt19937 &rng, uint32_t symbols, uint32_t leaves, bool deep) {
    std::vector<uint32_t> depth = {0};
    while (depth.size() < leaves) {
        std::vector<size_t> open;
        for (size_t i = 0; i < depth.size(); ++i)
            if (depth[i] < 15) open.push_back(i);
        if (open.empty()) break;
        size_t pick = open[rng() % open.size()];
        if (deep)
            pick = *std::max_element(open.begin(), open.end(),
                                     [&](size_t a, size_t c) { return depth[a] < depth[c]; });
        ++depth[pick];
        depth.push_back(depth[pick]);
    }
    std::vector<uint8_t> lengths(symbols, 0);
    std::vector<uint32_t> order(symbols);
    for (uint32_t i = 0; i < symbols; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 0; i < depth.size() && i < symbols; ++i) lengths[order[i]] = uint8_t(depth[i]);
    return lengths;
}

TEST(HuffmanTable, BuildResults) {
    const struct {
        const char *name;
        std::vector<uint8_t> lengths;
        int result;
    } cases[] = {
        {"complete", {2, 2, 2, 3, 3}, 0},
        {"incomplete", {2, 2, 2, 3}, 1},
        {"over-subscribed", {1, 1, 2}, 2},
        {"over-subscribed at the longest length", {1, 2, 3, 3, 3}, 2},
        {"all lengths zero", {0, 0, 0, 0}, 0},
        {"a single 1-bit code", {0, 1, 0}, 0},
        {"a single 2-bit code is incomplete", {0, 2, 0}, 1},
        {"codes longer than the root only", {0, 15, 12}, 1},
    };
    for (const auto &c : cases) {
        Built b;
        Build(b, c.lengths, 6);
        EXPECT_EQ(b.result, c.result) << c.name;
        if (c.result == 2) continue; // no table, no width
        const bool empty = c.name == std::string("all lengths zero");
        EXPECT_EQ(b.width, empty ? 0u : 6u) << c.name; // the root keeps the asked width
    }
}

// The expected description of a symbol's entry (see Build): literals and the end of block take
// their code's bits, the other symbols their 2 extra bits too.
std::string Expected(bool literal, uint32_t symbol, uint32_t length) {
    const std::string takes = " takes " + std::to_string(length);
    if (literal && symbol < 256) return "literal " + std::to_string(symbol) + takes;
    if (literal && symbol == 256) return "end of block" + takes;
    return "base " + std::to_string(symbol + (literal ? 1000 : 0)) + " takes " +
           std::to_string(length + 2);
}

// Every code decodes to its symbol with its own length whatever bits follow it, and every bit
// pattern of 15 bits decodes either to the one code it starts with or, for a code an
// incomplete code lacks, to an invalid entry.  A fault in how the root's filled part repeats
// for longer lengths, or in where a subtable's codes go, shows as a pattern that decodes to
// the wrong code.
TEST(HuffmanTable, EveryBitPatternDecodesToTheCodeItStartsWith) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const bool literal = round % 2 == 0;
        const uint32_t symbols = literal ? 257 + rng() % 32 : 1 + rng() % 32;
        std::vector<uint8_t> lengths =
            RandomCode(rng, symbols, 1 + rng() % symbols, round % 5 == 0);
        if (round % 3 == 0) // drop some codes: incomplete
            for (auto &l : lengths)
                if (rng() % 4 == 0) l = 0;
        if (std::count(lengths.begin(), lengths.end(), 0) == long(lengths.size())) continue;
        const uint32_t root = literal ? (round % 4 == 0 ? 11 : 9) : (round % 4 == 1 ? 9 : 7);
        Built b;
        Build(b, lengths, root);
        ASSERT_NE(b.result, 2);
        ASSERT_EQ(b.width, root);
        PrefixCode code = MakeCode(lengths);
        for (uint32_t symbol = 0; symbol < symbols; ++symbol) {
            if (!lengths[symbol]) continue;
            const uint32_t length = lengths[symbol];
            const uint32_t bits = Reverse(code.codes[symbol], length);
            const uint32_t after = uint32_t(rng()) << length;
            Walk walk = WalkCode(b, bits | after);
            EXPECT_EQ(walk.consumed, length) << "round " << round << " symbol " << symbol;
            EXPECT_LE(walk.levels, 2u);
            EXPECT_EQ(Describe(walk.entry), Expected(literal, symbol, length))
                << "round " << round << " symbol " << symbol;
        }
        // The symbol whose code each pattern starts with, or -1 when no code is its prefix.
        bool invalidSeen = false;
        for (uint32_t pattern = 0; pattern < (1u << 15); ++pattern) {
            int owner = -1;
            for (uint32_t symbol = 0; symbol < symbols && owner < 0; ++symbol)
                if (lengths[symbol] && (pattern & ((1u << lengths[symbol]) - 1)) ==
                                           Reverse(code.codes[symbol], lengths[symbol]))
                    owner = int(symbol);
            Walk walk = WalkCode(b, pattern);
            if (owner < 0) {
                ASSERT_EQ(Describe(walk.entry), "invalid") << "round " << round << " " << pattern;
                invalidSeen = true;
                continue;
            }
            ASSERT_EQ(Describe(walk.entry), Expected(literal, uint32_t(owner), lengths[owner]))
                << "round " << round << " pattern " << pattern;
            ASSERT_EQ(walk.consumed, lengths[owner]) << "round " << round << " " << pattern;
        }
        // Only an incomplete code, or a single 1-bit code, lacks codes.
        const bool single = std::count(lengths.begin(), lengths.end(), 0) == long(symbols) - 1;
        EXPECT_EQ(invalidSeen, b.result == 1 || single) << "round " << round;
    }
}

// The arena never outgrows the bound stated in inflate/huffman.h: crafted worst shapes and
// random deep codes, with and without missing codes.
TEST(HuffmanTable, ArenaStaysWithinItsBound) {
    std::vector<std::vector<uint8_t>> codes;
    for (uint32_t shortest = 1; shortest <= 15; ++shortest) {
        codes.push_back({uint8_t(shortest), 15}); // one short code, the rest missing
        std::vector<uint8_t> literal(288, 0);
        literal[0] = uint8_t(shortest);
        literal[256] = uint8_t(std::min(15u, shortest + 1));
        literal[257] = 15;
        codes.push_back(literal);
    }
    std::mt19937 rng(13);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> lengths = RandomCode(rng, round % 2 ? 288 : 32, 2 + rng() % 287, true);
        for (auto &l : lengths)
            if (rng() % 3 == 0) l = 0;
        codes.push_back(lengths);
    }
    uint32_t largest = 0;
    for (const auto &lengths : codes)
        for (uint32_t root : {7u, 9u, 11u}) {
            Built b;
            Build(b, lengths, root);
            if (b.result == 2) continue;
            EXPECT_LE(b.table.used, ArenaBound(root));
            if (root == 11) largest = std::max(largest, b.table.used);
        }
    EXPECT_EQ(largest, ArenaBound(11)); // the crafted shapes reach the bound
}

} // namespace
