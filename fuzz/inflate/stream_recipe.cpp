// The recipe, after its first byte (and the two damage bytes when it asks for damage): blocks,
// until the recipe ends, the output budget is used up or 8 blocks are written; the last one
// carries the last-block bit.  Each block starts with a byte whose bits 0-1 give its type:
//   0 stored: a length byte L; below 0xF0, L bytes of the recipe follow; otherwise two bytes
//     give the length (up to 65,535) and one more seeds a pattern that fills it.
//   1 fixed codes: items (below).
//   2, 3 dynamic codes: a shape byte, with bit 7 one more byte, then items, then whatever the
//     shape reads for its code lengths (see ReadDynamicCodes).
// Items, until an op of 0xE0 or above (the block's end):
//   0x00-0x3F: op + 1 literals, the next bytes.
//   0x40-0x7F: ((op & 0x3F) + 1) * 16 literals of a pattern: an alphabet size, a base and a seed.
//   0x80-0xBF: a match: bits 0-4 choose the length (see ReadMatch), bit 5 sends it with symbol
//     285 in Deflate64; a distance byte, below 0xC0 the distance less 1, else with two more
//     bytes one of up to 65,536.
//   0xC0-0xDF: the last (op & 0x1F) + 1 items again, (next byte + 1) times.
#include "fuzz/inflate/stream_recipe.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

#include "tests/support/deflate_writer.h"

namespace {

constexpr unsigned MaxCodeBits = 15;      // literal/length and distance codes
constexpr unsigned MaxCodeLengthBits = 7; // the code-length code
constexpr size_t LiteralSymbols = 288;    // HLIT up to 31
constexpr size_t DistanceSymbols = 32;    // HDIST up to 31
constexpr size_t CodeLengthSymbols = 19;
constexpr uint32_t EndOfBlock = 256;
constexpr uint32_t MinLiteralCount = 257;
constexpr uint32_t Symbol285 = 285;
constexpr size_t MaxBlocks = 8;
constexpr size_t MaxItems = 40000; // literals and matches in one block
constexpr uint32_t LongestDeflateMatch = 258;
const uint8_t CodeLengthOrder[CodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
// Match lengths chosen by length selectors 16-23: the ends of the ranges of each mode.
const uint32_t EdgeLengths[8] = {3, 4, 258, 259, 32768, 65535, 65537, 65538};

// Hands out the recipe's bytes, and zeros once it has run out.
struct RecipeReader {
    const uint8_t *at;
    const uint8_t *end;
    bool Empty() const { return at == end; }
    uint32_t Byte() { return at < end ? *at++ : 0; }
    uint32_t Word() {
        const uint32_t low = Byte();
        return low | Byte() << 8;
    }
};

// Pseudo-random bytes for the patterns.
struct Pattern {
    uint32_t state;
    uint8_t Next() {
        state = state * 1103515245u + 12345u;
        return uint8_t(state >> 23);
    }
};

// A literal (length 0) or a match.
struct Item {
    uint32_t length;
    uint32_t value; // the literal, or the distance
    bool symbol285; // sent with symbol 285 and 16 extra bits (Deflate64)
};

// One block as read from the recipe, before it is written.
struct Block {
    uint32_t type = 0;                 // 0 stored, 1 fixed, 2 dynamic
    std::vector<uint8_t> stored;       // a stored block's bytes
    std::vector<Item> items;           // a coded block's literals and matches
    std::vector<uint8_t> literal;      // a dynamic block's literal/length lengths (HLIT + 257)
    std::vector<uint8_t> distance;     // its distance lengths (HDIST + 1)
    std::vector<CodeLengthStep> steps; // how they are sent
    std::vector<uint8_t> codeLengths;  // the code-length code's 19 lengths
    uint32_t codeLengthCount = 0;      // HCLEN + 4
};

Item ReadMatch(RecipeReader &in, uint32_t op, bool deflate64) {
    const uint32_t selector = op & 0x1F;
    uint32_t length;
    if (selector < 16)
        length = 3 + selector * 16 + (in.Byte() & 15); // 3..258
    else if (selector < 24)
        length = EdgeLengths[selector - 16];
    else
        length = 3 + (deflate64 ? in.Word() : in.Byte());
    if (!deflate64) length = std::min(length, LongestDeflateMatch);
    const uint32_t near = in.Byte();
    const uint32_t distance =
        near < 0xC0 ? 1 + near : 1 + ((near & 0x3F) << 10 | (in.Word() & 0x3FF));
    return {length, distance, deflate64 && (op & 0x20) != 0};
}

// Reads a coded block's items; adds only those that fit in `room` more output bytes, and sets
// *full when one did not.
std::vector<Item> ReadItems(RecipeReader &in, bool deflate64, size_t room, bool *full) {
    std::vector<Item> items;
    size_t size = 0;
    auto add = [&](const Item &item) {
        const size_t grows = item.length ? item.length : 1;
        if (size + grows > room || items.size() >= MaxItems) {
            *full = true;
            return false;
        }
        size += grows;
        items.push_back(item);
        return true;
    };
    while (!in.Empty() && !*full) {
        const uint32_t op = in.Byte();
        if (op >= 0xE0) break;
        if (op < 0x40) {
            for (uint32_t i = 0; i <= op && add({0, in.Byte(), false}); ++i) {
            }
        } else if (op < 0x80) {
            const uint32_t count = ((op & 0x3F) + 1) * 16;
            const uint32_t alphabet = in.Byte() + 1, base = in.Byte();
            Pattern pattern{in.Byte() + 1};
            for (uint32_t i = 0;
                 i < count && add({0, (base + pattern.Next() % alphabet) & 0xFF, false}); ++i) {
            }
        } else if (op < 0xC0) {
            add(ReadMatch(in, op, deflate64));
        } else {
            const size_t run = std::min<size_t>((op & 0x1F) + 1, items.size());
            const uint32_t times = in.Byte() + 1;
            const size_t from = items.size() - run;
            for (uint32_t t = 0; t < times && !*full; ++t)
                for (size_t k = 0; k < run; ++k) {
                    const Item again = items[from + k]; // add() may move the items
                    if (!add(again)) break;
                }
        }
    }
    return items;
}

// Lengthens codes while `lengths` (0: no code) are over-subscribed, all of them at most `limit`
// bits; with `complete`, then shortens the longest codes while room is left, so that the code is
// complete or a single 1-bit code.
void FitCode(std::vector<uint8_t> &lengths, unsigned limit, bool complete) {
    const uint32_t full = 1u << limit;
    auto share = [limit](unsigned length) { return 1u << (limit - length); };
    uint32_t sum = 0;
    for (uint8_t &length : lengths)
        if (length) {
            length = uint8_t(std::min<unsigned>(length, limit));
            sum += share(length);
        }
    // Over-subscribed: the shortest code below the limit gets a bit more (no alphabet here has
    // more symbols than 2^limit, so there is one).
    while (sum > full) {
        uint8_t *shortest = nullptr;
        for (uint8_t &length : lengths)
            if (length && length < limit && (!shortest || length < *shortest)) shortest = &length;
        sum -= share(*shortest) / 2;
        ++*shortest;
    }
    // Room left: the longest code loses a bit.  The room is a multiple of that code's share, so
    // the code never becomes over-subscribed.
    while (complete && sum < full) {
        uint8_t *longest = nullptr;
        for (uint8_t &length : lengths)
            if (length > 1 && (!longest || length > *longest)) longest = &length;
        if (!longest) break;
        sum += share(*longest);
        --*longest;
    }
}

// Huffman code lengths of the counts (no code for a count of 0), at most `limit` bits.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t> &counts, unsigned limit) {
    std::vector<uint8_t> lengths(counts.size(), 0);
    std::vector<size_t> parent;
    using Node = std::pair<uint64_t, size_t>; // weight, node
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    for (size_t symbol = 0; symbol < counts.size(); ++symbol)
        if (counts[symbol]) {
            queue.push({counts[symbol], parent.size()});
            parent.push_back(0);
        }
    const size_t leaves = parent.size();
    if (leaves == 0) return lengths;
    if (leaves == 1) parent.push_back(0); // a single symbol still gets a 1-bit code
    while (queue.size() > 1) {
        const Node a = queue.top();
        queue.pop();
        const Node b = queue.top();
        queue.pop();
        parent[a.second] = parent[b.second] = parent.size();
        queue.push({a.first + b.first, parent.size()});
        parent.push_back(0);
    }
    const size_t root = parent.size() - 1;
    size_t leaf = 0;
    for (size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (!counts[symbol]) continue;
        unsigned depth = leaves == 1 ? 1 : 0;
        for (size_t node = leaf++; node != root && leaves > 1; node = parent[node]) ++depth;
        lengths[symbol] = uint8_t(std::min(depth, limit));
    }
    FitCode(lengths, limit, true);
    return lengths;
}

// The code lengths of one alphabet as `shape` chooses them: Huffman lengths of the counts (0),
// lengths from the recipe (1), equal lengths (2), or lengths from the recipe with codes for some
// unused symbols too (3).  Complete (or a single 1-bit code) unless `incomplete` (which leaves
// shapes 1 to 3 only without over-subscription).
std::vector<uint8_t> ShapeCode(RecipeReader &in, unsigned shape,
                               const std::vector<uint32_t> &counts, unsigned limit,
                               bool incomplete) {
    if (shape == 0) return HuffmanLengths(counts, limit);
    std::vector<uint8_t> lengths(counts.size(), 0);
    for (size_t symbol = 0; symbol < counts.size(); ++symbol)
        if (counts[symbol]) lengths[symbol] = uint8_t(shape == 2 ? limit : 1 + in.Byte() % limit);
    if (shape == 3)
        for (uint32_t extra = in.Byte() % 16; extra > 0; --extra) {
            const size_t symbol = in.Word() % counts.size();
            if (!lengths[symbol]) lengths[symbol] = uint8_t(1 + in.Byte() % limit);
        }
    FitCode(lengths, limit, !incomplete);
    return lengths;
}

// The steps that send `lengths` with the code-length code: each length plainly (style 0); or
// with 16 for a length said again and 17 or 18 for runs of zeros, runs as long as they go (1)
// or at most 3 at a time (2); or with 16 wherever the length repeats the one before, zeros
// included, so also at the very start, where it repeats 0 (3).
std::vector<CodeLengthStep> LengthSteps(const std::vector<uint8_t> &lengths, unsigned style) {
    std::vector<CodeLengthStep> steps;
    uint32_t previous = 0; // what a 16 repeats: the last length sent, 0 at the start
    const size_t cap = style == 2 ? 3 : 138;
    for (size_t i = 0; i < lengths.size();) {
        const uint32_t length = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length) ++run;
        run = std::min(run, cap);
        const bool repeat = length == previous && run >= 3 && (style == 3 || length != 0);
        if (style != 0 && repeat) {
            run = std::min<size_t>(run, 6);
            steps.push_back({16, uint32_t(run - 3)});
        } else if (style != 0 && length == 0 && run >= 11) {
            steps.push_back({18, uint32_t(run - 11)});
        } else if (style != 0 && length == 0 && run >= 3) {
            run = std::min<size_t>(run, 10);
            steps.push_back({17, uint32_t(run - 3)});
        } else {
            run = 1;
            steps.push_back({length, 0});
        }
        previous = length;
        i += run;
    }
    return steps;
}

// Reads the shape of a dynamic block's codes and fits them to its items.  Shape byte: bits 0-1
// the literal/length code's shape, bits 2-3 the distance code's, bit 4 leaves the distance code
// incomplete, bits 5-6 the style of the code-length steps; bit 7 reads a byte more: bits 0-2
// more literal/length lengths than needed, bits 3-4 more distance lengths, bits 5-6 more
// code-length lengths (5 each), bit 7 the code-length code's lengths from the recipe.
void ReadDynamicCodes(RecipeReader &in, uint32_t shape, uint32_t more, Block *block,
                      bool deflate64) {
    std::vector<uint32_t> literalCounts(LiteralSymbols, 0), distanceCounts(DistanceSymbols, 0);
    literalCounts[EndOfBlock] = 1;
    for (const Item &item : block->items) {
        if (!item.length) {
            ++literalCounts[item.value];
            continue;
        }
        const CodedValue length = item.symbol285 ? CodedValue{Symbol285, 16, item.length - 3}
                                                 : EncodeLength(item.length, deflate64);
        ++literalCounts[length.symbol];
        ++distanceCounts[EncodeDistance(item.value).symbol];
    }
    std::vector<uint8_t> literal = ShapeCode(in, shape & 3, literalCounts, MaxCodeBits, false);
    std::vector<uint8_t> distance =
        ShapeCode(in, shape >> 2 & 3, distanceCounts, MaxCodeBits, (shape & 0x10) != 0);
    auto used = [](const std::vector<uint8_t> &lengths, size_t least) {
        size_t count = least;
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol]) count = std::max(count, symbol + 1);
        return count;
    };
    const size_t literalCount =
        std::min(LiteralSymbols, used(literal, MinLiteralCount) + (more & 7));
    // Without distance codes only a block whose HLIT is 0 is valid.
    if (literalCount > MinLiteralCount && used(distance, 0) == 0) distance[0] = 1;
    const size_t distanceCount = std::min(DistanceSymbols, used(distance, 1) + (more >> 3 & 3));
    literal.resize(literalCount);
    distance.resize(distanceCount);

    std::vector<uint8_t> all(literal);
    all.insert(all.end(), distance.begin(), distance.end());
    block->steps = LengthSteps(all, shape >> 5 & 3);
    std::vector<uint32_t> stepCounts(CodeLengthSymbols, 0);
    for (const CodeLengthStep &step : block->steps) ++stepCounts[step.symbol];
    block->codeLengths = ShapeCode(in, (more & 0x80) ? 1 : 0, stepCounts, MaxCodeLengthBits, false);
    uint32_t count = 4;
    for (uint32_t i = 0; i < CodeLengthSymbols; ++i)
        if (block->codeLengths[CodeLengthOrder[i]]) count = std::max(count, i + 1);
    block->codeLengthCount = std::min<uint32_t>(CodeLengthSymbols, count + (more >> 5 & 3) * 5);
    block->literal = std::move(literal);
    block->distance = std::move(distance);
}

Block ReadBlock(RecipeReader &in, bool deflate64, size_t room, bool *full) {
    Block block;
    const uint32_t kind = in.Byte() & 3;
    block.type = std::min<uint32_t>(kind, 2);
    if (block.type == 0) {
        const uint32_t first = in.Byte();
        if (first < 0xF0) {
            for (uint32_t i = 0; i < first; ++i) block.stored.push_back(uint8_t(in.Byte()));
        } else {
            block.stored.resize(in.Word());
            Pattern pattern{in.Byte() + 1};
            for (uint8_t &b : block.stored) b = pattern.Next();
        }
        if (block.stored.size() > room) {
            block.stored.resize(room);
            *full = true;
        }
        return block;
    }
    uint32_t shape = 0, more = 0;
    if (block.type == 2) {
        shape = in.Byte();
        if (shape & 0x80) more = in.Byte();
    }
    block.items = ReadItems(in, deflate64, room, full);
    if (block.type == 2) ReadDynamicCodes(in, shape, more, &block, deflate64);
    return block;
}

void PutItems(BitWriter &w, ExpectedOutput &model, const std::vector<Item> &items,
              const PrefixCode &literal, const PrefixCode &distance, bool deflate64) {
    for (const Item &item : items) {
        if (!item.length) {
            PutSymbol(w, literal, item.value);
            model.Literal(uint8_t(item.value));
            continue;
        }
        const CodedValue length = item.symbol285 ? CodedValue{Symbol285, 16, item.length - 3}
                                                 : EncodeLength(item.length, deflate64);
        PutSymbol(w, literal, length.symbol);
        w.Put(length.extra, length.extraBits);
        const CodedValue back = EncodeDistance(item.value);
        PutSymbol(w, distance, back.symbol);
        w.Put(back.extra, back.extraBits);
        model.Match(item.length, item.value);
    }
    PutSymbol(w, literal, EndOfBlock);
}

void PutBlock(BitWriter &w, ExpectedOutput &model, const Block &block, bool last, bool deflate64) {
    if (block.type == 0) {
        PutStored(w, last, block.stored);
        model.Literals(block.stored);
    } else if (block.type == 1) {
        static const PrefixCode literal = FixedLiteralCode(), distance = FixedDistanceCode();
        PutFixedHeader(w, last);
        PutItems(w, model, block.items, literal, distance, deflate64);
    } else {
        w.Put(last, 1);
        w.Put(2, 2);
        w.Put(uint32_t(block.literal.size() - MinLiteralCount), 5);
        w.Put(uint32_t(block.distance.size() - 1), 5);
        w.Put(block.codeLengthCount - 4, 4);
        for (uint32_t i = 0; i < block.codeLengthCount; ++i)
            w.Put(block.codeLengths[CodeLengthOrder[i]], 3);
        const PrefixCode codeLength = MakeCode(block.codeLengths);
        for (const CodeLengthStep &step : block.steps) {
            PutSymbol(w, codeLength, step.symbol);
            if (step.symbol >= 16)
                w.Put(step.extra, step.symbol == 16 ? 2 : step.symbol == 17 ? 3 : 7);
        }
        PutItems(w, model, block.items, MakeCode(block.literal), MakeCode(block.distance),
                 deflate64);
    }
}

} // namespace

RecipeStream WriteRecipeStream(const uint8_t *recipe, size_t size, bool deflate64,
                               const uint8_t *window) {
    RecipeReader in{recipe, recipe + size};
    const uint32_t damage = in.Byte() & 7;
    const uint32_t damageAt = damage >= 6 ? in.Word() : 0;
    BitWriter w;
    ExpectedOutput model(window);
    bool full = false;
    for (size_t blocks = 1;; ++blocks) {
        Block block = ReadBlock(in, deflate64, RecipeOutputBudget - model.bytes.size(), &full);
        const bool last = full || in.Empty() || blocks == MaxBlocks;
        PutBlock(w, model, block, last, deflate64);
        if (last) break;
    }
    RecipeStream result;
    result.stream = std::move(w.bytes);
    result.output = std::move(model.bytes);
    if (damage == 6) {
        const size_t bit = size_t(damageAt) * result.stream.size() * 8 / 65536;
        result.stream[bit / 8] ^= uint8_t(1u << (bit % 8));
        result.damaged = true;
    } else if (damage == 7) {
        result.stream.resize(size_t(damageAt) * result.stream.size() / 65536);
        result.damaged = true;
    }
    return result;
}
