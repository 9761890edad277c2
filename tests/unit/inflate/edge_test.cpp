// Hand-built streams for the decoder's results, its edge cases and what reaches the output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "inflate/inflate.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/host_io.h"
#include "tests/support/inflate_runner.h"
#include "tests/unit/inflate/inflate_check.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 23);
    }
    return bytes;
}

// Stored blocks (not last) holding `data`, each at most 65,535 bytes.
void PutStoredRun(BitWriter &w, ExpectedOutput &out, const std::vector<uint8_t> &data) {
    for (size_t at = 0; at < data.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, data.size() - at);
        PutStored(w, false,
                  std::vector<uint8_t>(data.begin() + long(at), data.begin() + long(at + n)));
    }
    out.Literals(data);
}

const PrefixCode FixedLiteral = FixedLiteralCode();
const PrefixCode FixedDistance = FixedDistanceCode();

void PutFixedLiterals(BitWriter &w, ExpectedOutput &out, const std::string &text) {
    for (char c : text) {
        PutSymbol(w, FixedLiteral, uint8_t(c));
        out.Literal(uint8_t(c));
    }
}

void PutFixedMatch(BitWriter &w, ExpectedOutput &out, uint32_t length, uint32_t back,
                   bool deflate64) {
    PutMatch(w, FixedLiteral, FixedDistance, length, back, deflate64);
    out.Match(length, back);
}

// A literal/length code: the given symbols get the given lengths, all others none.
std::vector<uint8_t> Lengths(size_t count, std::initializer_list<std::pair<int, int>> coded) {
    std::vector<uint8_t> lengths(count, 0);
    for (auto [symbol, length] : coded) lengths[size_t(symbol)] = uint8_t(length);
    return lengths;
}

// A dynamic block of matches whose distance codes are the longest (15 bits) and carry the
// most extra bits (12 and 13, or 14 in Deflate64), after literals and length codes of varied
// sizes, so that they start at every bit offset of the fast path's buffer.  Guards the 32-bit
// buffer, which can never hold such a distance code together with its extra bits.
void PutLongDistanceCodes(BitWriter &w, ExpectedOutput &out, bool deflate64) {
    PutStoredRun(w, out, Pattern(65536, 11));
    // Literals 9 bits, end of block 2, one length symbol of each size from 3 to 8 bits.
    std::vector<uint8_t> literal(286, 0);
    for (int i = 0; i < 256; ++i) literal[size_t(i)] = 9;
    literal[256] = 2;
    const uint32_t lengthSymbols[] = {257, 265, 269, 273, 277, 281, deflate64 ? 285u : 284u};
    for (uint8_t i = 0; i < 7; ++i) literal[lengthSymbols[i]] = uint8_t(3 + i - (i == 6));
    const uint32_t lengths[] = {3, 12, 22, 42, 82, 162, deflate64 ? 40000u : 257u};
    // Distance symbols 14..29 (16..31 in Deflate64) with lengths 1..15, the last two 15.
    const uint32_t firstDistance = deflate64 ? 16 : 14;
    std::vector<uint8_t> distance(firstDistance + 16, 0);
    for (uint32_t i = 0; i < 16; ++i) distance[firstDistance + i] = uint8_t(i < 15 ? i + 1 : 15);
    PutDynamicHeader(w, true, literal, distance);
    const PrefixCode literalCode = MakeCode(literal);
    const PrefixCode distanceCode = MakeCode(distance);
    // The two 15-bit distance symbols' ranges: 16,385..32,768, or 32,769..65,536.
    const uint32_t longBase = deflate64 ? 32769 : 16385, longSpan = deflate64 ? 32768 : 16384;
    for (uint32_t k = 0; k < 300; ++k) {
        for (uint32_t i = 0; i < k % 4; ++i) {
            PutSymbol(w, literalCode, (k * 7 + i) & 0xFF);
            out.Literal(uint8_t((k * 7 + i) & 0xFF));
        }
        const uint32_t length = lengths[k % 7];
        const uint32_t back =
            k % 5 == 0 ? longBase + longSpan - 1 : longBase + (k * 2749) % longSpan;
        PutMatch(w, literalCode, distanceCode, length, back, deflate64);
        out.Match(length, back);
    }
    PutSymbol(w, literalCode, 256);
}

// A Deflate64 block of matches coded with length symbol 285 and its 16 extra bits, after 0 to 2
// literals of 9 bits, so that the codes start at varied bit offsets.  With `fixedCodes`, a fixed
// block, where 285 takes 8 + 16 bits of the 32-bit buffer and leaves 8, in which the distance
// code's root is looked up; otherwise a dynamic block where 285 has a 15-bit code and takes 31
// bits, more than the 32-bit buffer is sure to hold after a refill.  Guards the 32-bit buffer's
// handling of both.
void PutLongLengthCodes(BitWriter &w, ExpectedOutput &out, bool fixedCodes) {
    // Literals 9 bits, end of block 2, length symbols 257..269 of 3..15 bits and 285 of 15 bits:
    // a complete code.
    std::vector<uint8_t> literal(286, 0);
    for (int i = 0; i < 256; ++i) literal[size_t(i)] = 9;
    literal[256] = 2;
    for (uint8_t i = 0; i < 13; ++i) literal[257u + i] = uint8_t(3 + i);
    literal[285] = 15;
    const std::vector<uint8_t> distance = {1, 1}; // distances 1 and 2
    if (fixedCodes)
        PutFixedHeader(w, true);
    else
        PutDynamicHeader(w, true, literal, distance);
    const PrefixCode literalCode = fixedCodes ? FixedLiteral : MakeCode(literal);
    const PrefixCode distanceCode = fixedCodes ? FixedDistance : MakeCode(distance);
    for (uint32_t k = 0; k < 300; ++k) {
        for (uint32_t i = 0; i < 2 - k % 3; ++i) {
            const uint8_t byte = uint8_t(144 + (k * 5 + i) % 112); // 9 bits in the fixed code
            PutSymbol(w, literalCode, byte);
            out.Literal(byte);
        }
        const uint32_t length = 259 + (k * 131) % 200, back = 1 + k % 2;
        PutMatch(w, literalCode, distanceCode, length, back, true);
        out.Match(length, back);
    }
    PutSymbol(w, literalCode, 256);
}

// A dynamic block whose distance code has 30 symbols (so neither 30 nor 31) ending in a match
// of `length` at distance 1, then a fixed block that starts with a match of `farLength` at
// distance `back`.  That match reads the bytes just past the first one, which are the previous
// round's until the output reaches them.
void PutOverrunThenFarMatch(BitWriter &w, ExpectedOutput &out, bool deflate64, uint32_t length,
                            uint32_t back, uint32_t farLength, bool last) {
    std::vector<uint8_t> literal(286, 0);
    for (int i = 0; i < 256; ++i) literal[size_t(i)] = 9;
    literal[256] = 2;
    literal[EncodeLength(length, deflate64).symbol] = 2;
    std::vector<uint8_t> distance(30, 5);
    distance[0] = distance[1] = 4; // a complete code
    PutDynamicHeader(w, false, literal, distance);
    const PrefixCode literalCode = MakeCode(literal), distanceCode = MakeCode(distance);
    PutSymbol(w, literalCode, 'q');
    out.Literal('q');
    PutMatch(w, literalCode, distanceCode, length, 1, deflate64);
    out.Match(length, 1);
    PutSymbol(w, literalCode, 256);
    PutFixedHeader(w, last);
    PutFixedMatch(w, out, farLength, back, deflate64);
    // Enough input after the match for the fast path to decode it in large chunks.
    PutFixedLiterals(w, out, "literals after the far match keep the fast path going a while");
    PutSymbol(w, FixedLiteral, 256);
}

// 70,000 stored bytes, then the bytes past a match in a block that cannot reach back so far
// itself, read by the next block: past a length-10 match at distance 65,534 (from the third
// byte on), and past a length-3 match, which a fast copy overruns the most, at 65,536 (from the
// first byte, 16 of them).  Guards against a fast copy that leaves its overrun there, or part
// of it, because its own block's distances stop below 32,768.
void PutOverrunsReadFromAfar(BitWriter &w, ExpectedOutput &out, bool deflate64) {
    PutStoredRun(w, out, Pattern(70000, 12));
    PutOverrunThenFarMatch(w, out, deflate64, 10, 65534, 10, false);
    PutOverrunThenFarMatch(w, out, deflate64, 3, 65536, 16, true);
}

// One case of the table: the stream and the output it must produce.
struct EdgeCase {
    const char *name;
    bool deflate64;
    int result;
    std::function<void(BitWriter &, ExpectedOutput &)> build;
};

const EdgeCase EdgeCases[] = {
    {"stored block of length 0 is valid", false, 0,
     [](BitWriter &w, ExpectedOutput &) { PutStored(w, true, {}); }},
    {"stored length check failure, nothing flushed", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         PutFixedHeader(w, false);
         for (char c : std::string("abc")) PutSymbol(w, FixedLiteral, uint8_t(c));
         PutSymbol(w, FixedLiteral, 256);
         w.Put(1, 1);
         w.Put(0, 2);
         w.Align();
         w.Put(5, 16);
         w.Put(5, 16); // not the complement
     }},
    {"block type 3 after a decoded block, nothing flushed", false, 2,
     [](BitWriter &w, ExpectedOutput &) {
         PutFixedHeader(w, false);
         PutSymbol(w, FixedLiteral, 'a');
         PutSymbol(w, FixedLiteral, 256);
         w.Put(1, 1);
         w.Put(3, 2);
     }},
    {"length symbol 285 is 258 in Deflate", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutFixedHeader(w, true);
         PutFixedLiterals(w, out, "x");
         PutFixedMatch(w, out, 258, 1, false);
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"length symbol 285 with 16 extra bits in Deflate64, 3 and 65,538", true, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutFixedHeader(w, true);
         PutFixedLiterals(w, out, "xy");
         PutSymbol(w, FixedLiteral, 285);
         w.Put(0, 16);
         PutSymbol(w, FixedDistance, 1);
         out.Match(3, 2);
         PutFixedMatch(w, out, 65538, 1, true);
         PutFixedLiterals(w, out, "z");
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"length symbol 286 is invalid in Deflate", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         PutFixedHeader(w, true);
         PutSymbol(w, FixedLiteral, 'a');
         PutSymbol(w, FixedLiteral, 286);
         PutSymbol(w, FixedDistance, 0);
     }},
    {"length symbol 287 is invalid in Deflate64", true, 1,
     [](BitWriter &w, ExpectedOutput &) {
         PutFixedHeader(w, true);
         PutSymbol(w, FixedLiteral, 'a');
         PutSymbol(w, FixedLiteral, 287);
         PutSymbol(w, FixedDistance, 0);
     }},
    {"distance symbols 30 and 31 in Deflate", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutStoredRun(w, out, Pattern(65536, 1));
         PutFixedHeader(w, true);
         for (uint32_t back : {32769u, 49152u, 49153u, 65536u, 65535u})
             PutFixedMatch(w, out, 20, back, false);
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"distance symbols 30 and 31 in Deflate64", true, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutStoredRun(w, out, Pattern(65536, 2));
         PutFixedHeader(w, true);
         for (uint32_t back : {32769u, 49153u, 65536u}) PutFixedMatch(w, out, 300, back, true);
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"matches across the window wrap, straddling source and destination", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutStoredRun(w, out, Pattern(65536 - 50, 3));
         PutFixedHeader(w, true);
         PutFixedMatch(w, out, 200, 1000, false);  // destination crosses the window end
         PutFixedMatch(w, out, 100, 200, false);   // source crosses the window end
         PutFixedMatch(w, out, 258, 65536, false); // the byte 64 KiB back: itself
         PutFixedMatch(w, out, 258, 30000, false); // source above the destination
         PutFixedMatch(w, out, 258, 3, false);     // short period
         PutFixedLiterals(w, out, "end");
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"fast copies near the window's end and their overrun read back 64 KiB later", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutStoredRun(w, out, Pattern(2 * 65536 - 300, 9));
         PutFixedHeader(w, true);
         PutFixedMatch(w, out, 258, 5000, false); // ends 42 bytes before the end
         PutFixedMatch(w, out, 26, 700, false);   // ends 16 bytes before the end
         PutFixedMatch(w, out, 4, 900, false);    // ends 12 bytes before the end
         PutFixedMatch(w, out, 12, 900, false);   // reaches the end
         for (int i = 0; i < 40; ++i) PutFixedMatch(w, out, 3, 1000 + i, false);
         // Each short match above wrote past its end; these read those bytes 64 KiB back.
         PutFixedMatch(w, out, 3, 65533, false);
         PutFixedMatch(w, out, 10, 65530, false);
         PutFixedLiterals(w, out, "and some literals to keep the fast path going");
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"15-bit distance codes with 12 and 13 extra bits at every bit offset", false, 0,
     [](BitWriter &w, ExpectedOutput &out) { PutLongDistanceCodes(w, out, false); }},
    {"15-bit distance codes with 14 extra bits after 16-bit length extras", true, 0,
     [](BitWriter &w, ExpectedOutput &out) { PutLongDistanceCodes(w, out, true); }},
    {"15-bit Deflate64 length codes with 16 extra bits at varied bit offsets", true, 0,
     [](BitWriter &w, ExpectedOutput &out) { PutLongLengthCodes(w, out, false); }},
    {"fixed Deflate64 length code 285 with 16 extra bits at varied bit offsets", true, 0,
     [](BitWriter &w, ExpectedOutput &out) { PutLongLengthCodes(w, out, true); }},
    {"bytes past a match read from afar by the next block, Deflate", false, 0,
     [](BitWriter &w, ExpectedOutput &out) { PutOverrunsReadFromAfar(w, out, false); }},
    {"bytes past a match read from afar by the next block, Deflate64", true, 0,
     [](BitWriter &w, ExpectedOutput &out) { PutOverrunsReadFromAfar(w, out, true); }},
    {"long Deflate64 matches crossing the window end", true, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutStoredRun(w, out, Pattern(40000, 4));
         PutFixedHeader(w, true);
         PutFixedMatch(w, out, 65000, 7, true);
         PutFixedMatch(w, out, 65538, 65536, true);
         PutFixedMatch(w, out, 30000, 40001, true);
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"all distance lengths zero is valid when HLIT is 0", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         auto literal = Lengths(257, {{'a', 1}, {256, 1}});
         PutDynamicHeader(w, true, literal, {0});
         PrefixCode code = MakeCode(literal);
         for (int i = 0; i < 3; ++i) PutSymbol(w, code, 'a');
         out.Literals({'a', 'a', 'a'});
         PutSymbol(w, code, 256);
     }},
    {"all distance lengths zero fails when HLIT is above 0", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         auto literal = Lengths(258, {{'a', 1}, {256, 1}});
         PutDynamicHeader(w, true, literal, {0, 0});
     }},
    {"literal/length counts of 288 and 32 are accepted", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         auto literal = Lengths(288, {{'q', 1}, {256, 2}, {257, 2}});
         auto distance = std::vector<uint8_t>(32, 5);
         PutDynamicHeader(w, true, literal, distance);
         PrefixCode l = MakeCode(literal), d = MakeCode(distance);
         PutSymbol(w, l, 'q');
         out.Literal('q');
         PutSymbol(w, l, 257);
         PutSymbol(w, d, 0);
         out.Match(3, 1);
         PutSymbol(w, l, 256);
     }},
    {"incomplete literal/length code", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         PutDynamicHeader(w, true, Lengths(257, {{'a', 1}, {256, 2}}), {1});
     }},
    {"over-subscribed literal/length code", false, 2,
     [](BitWriter &w, ExpectedOutput &) {
         PutDynamicHeader(w, true, Lengths(257, {{'a', 1}, {'b', 1}, {256, 1}}), {1});
     }},
    {"incomplete code-length code", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         std::vector<uint8_t> cl(19, 0);
         cl[1] = 2;
         cl[0] = 2;
         PutDynamicHeader(w, true, Lengths(257, {{'a', 1}, {256, 1}}), {0}, nullptr, &cl);
     }},
    {"over-subscribed code-length code", false, 2,
     [](BitWriter &w, ExpectedOutput &) {
         std::vector<uint8_t> cl(19, 0);
         cl[0] = cl[1] = cl[2] = 1;
         PutDynamicHeader(w, true, Lengths(257, {{'a', 1}, {256, 1}}), {0}, nullptr, &cl);
     }},
    {"a single 1-bit code-length code is accepted (the lengths then over-subscribe)", false, 2,
     [](BitWriter &w, ExpectedOutput &) {
         std::vector<uint8_t> cl(19, 0);
         cl[1] = 1;
         PutDynamicHeader(w, true, std::vector<uint8_t>(257, 1), {1}, nullptr, &cl);
     }},
    {"incomplete distance code is accepted", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         auto literal = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
         PutDynamicHeader(w, true, literal, {1, 2});
         PrefixCode l = MakeCode(literal), d = MakeCode({1, 2});
         PutSymbol(w, l, 'a');
         PutSymbol(w, l, 'a');
         out.Literals({'a', 'a'});
         PutSymbol(w, l, 257);
         PutSymbol(w, d, 1); // distance 2
         out.Match(3, 2);
         PutSymbol(w, l, 256);
     }},
    {"a missing code of an incomplete distance code is invalid, nothing flushed", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         auto literal = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
         PutDynamicHeader(w, true, literal, {1, 2});
         PrefixCode l = MakeCode(literal);
         PutSymbol(w, l, 'a');
         PutSymbol(w, l, 257);
         w.PutCode(3, 2); // the code "11" that the distance code lacks
     }},
    {"over-subscribed distance code", false, 2,
     [](BitWriter &w, ExpectedOutput &) {
         PutDynamicHeader(w, true, Lengths(258, {{'a', 1}, {256, 2}, {257, 2}}), {1, 1, 1});
     }},
    {"single 1-bit literal/length and distance codes", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         // The first block holds only its end-of-block code; the second matches at distance 1
         // through a one-code distance code.
         PutDynamicHeader(w, false, Lengths(257, {{256, 1}}), {0});
         PutSymbol(w, MakeCode(Lengths(257, {{256, 1}})), 256);
         auto literal = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
         PutDynamicHeader(w, true, literal, {1});
         PrefixCode l = MakeCode(literal), d = MakeCode({1});
         PutSymbol(w, l, 'a');
         out.Literal('a');
         PutSymbol(w, l, 257);
         PutSymbol(w, d, 0);
         out.Match(3, 1);
         PutSymbol(w, l, 256);
     }},
    {"repeat code 16 first repeats length 0", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         auto literal = Lengths(257, {{'a', 1}, {256, 1}});
         std::vector<CodeLengthStep> steps = {{16, 0}, {18, 83}, {1, 0}, {18, 127},
                                              {18, 9}, {1, 0},   {0, 0}};
         PutDynamicHeader(w, true, literal, {0}, &steps);
         PrefixCode code = MakeCode(literal);
         PutSymbol(w, code, 'a');
         PutSymbol(w, code, 'a');
         out.Literals({'a', 'a'});
         PutSymbol(w, code, 256);
     }},
    {"repeat 18 past the last length", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         std::vector<CodeLengthStep> steps = {{18, 127}, {18, 127}};
         PutDynamicHeader(w, true, Lengths(257, {{256, 1}}), {0}, &steps);
     }},
    {"repeat 16 past the last length", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         std::vector<CodeLengthStep> steps = {{18, 127}, {18, 107}, {1, 0}, {16, 0}};
         PutDynamicHeader(w, true, Lengths(257, {{256, 1}}), {0}, &steps);
     }},
    {"stream ends exactly after the end-of-block code", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutFixedHeader(w, true);
         PutFixedLiterals(w, out, "done");
         PutSymbol(w, FixedLiteral, 256);
     }},
    {"short end-of-block code of the last block at the very end", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         auto literal = Lengths(257, {{'k', 1}, {256, 1}});
         PutDynamicHeader(w, true, literal, {0});
         PrefixCode code = MakeCode(literal);
         PutSymbol(w, code, 'k');
         out.Literal('k');
         PutSymbol(w, code, 256);
     }},
    {"block-start check after a block that ran dry, nothing flushed", false, 1,
     [](BitWriter &w, ExpectedOutput &) {
         // Cut inside the end-of-block code: the zero bits read past the end complete it, and
         // the next block's start check ends the stream without flushing "abc".
         PutFixedHeader(w, false);
         for (char c : std::string("abc")) PutSymbol(w, FixedLiteral, uint8_t(c));
         PutSymbol(w, FixedLiteral, 256);
         w.bytes.resize(4);
     }},
    {"a last end-of-block code cut short is completed by the zero bits", false, 0,
     [](BitWriter &w, ExpectedOutput &out) {
         PutFixedHeader(w, true);
         PutFixedLiterals(w, out, "abc");
         PutSymbol(w, FixedLiteral, 256);
         w.bytes.resize(4);
     }},
};

TEST(InflateEdgeCases, ResultAndOutputInEveryMode) {
    for (const EdgeCase &c : EdgeCases) {
        BitWriter w;
        ExpectedOutput out;
        c.build(w, out);
        InflateRun run = InflateAllWays(w.bytes, c.deflate64, out.bytes.size() + 1024, c.name);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_TRUE(run.output == out.bytes)
            << c.name << ": " << run.output.size() << " bytes, expected " << out.bytes.size();
        EXPECT_FALSE(run.overflow) << c.name;
    }
}

// A stream may end a few bits after its last code length: a code-length code with 7-bit codes
// whose last symbol is 1 bit long, then k 1-bit literals and a 1-bit end of block.  Guards
// against decoding a code-length symbol by fetching the longest code-length code's bits first,
// which takes a byte past the end and fails the valid stream at its next symbol; with bytes
// after the stream, against keeping bytes taken ahead for the code lengths that the stream
// never uses (every way must take the same input).
TEST(InflateEdgeCases, StreamEndingJustAfterTheCodeLengthsDecodes) {
    // 0: 1 bit, 18: 2 bits, then 1..6 with 3 to 7 bits (a complete code).
    std::vector<uint8_t> codeLengths(19, 0);
    codeLengths[0] = 1;
    codeLengths[18] = 2;
    for (uint8_t symbol = 1; symbol <= 6; ++symbol)
        codeLengths[symbol] = uint8_t(symbol + 2 - (symbol == 6));
    // Literal 'a' and the end of block with 1-bit codes; no distance code.  The last length
    // sent is the distance code's single 0, with the 1-bit code-length symbol 0.
    const std::vector<CodeLengthStep> steps = {{18, 'a' - 11}, {1, 0}, {18, 127},
                                               {18, 9},        {1, 0}, {0, 0}};
    const auto literal = Lengths(257, {{'a', 1}, {256, 1}});
    const PrefixCode code = MakeCode(literal);
    for (uint32_t k = 0; k < 8; ++k) {
        BitWriter w;
        ExpectedOutput out;
        PutDynamicHeader(w, true, literal, {0}, &steps, &codeLengths);
        for (uint32_t i = 0; i < k; ++i) {
            PutSymbol(w, code, 'a');
            out.Literal('a');
        }
        PutSymbol(w, code, 256);
        for (size_t after : {0, 8}) {
            std::vector<uint8_t> stream = w.bytes;
            stream.insert(stream.end(), after, 0xA5);
            const std::string label =
                std::to_string(k) + " literals, " + std::to_string(after) + " bytes after";
            InflateRun run = InflateAllWays(stream, false, 64, label.c_str());
            EXPECT_EQ(run.result, 0) << label;
            EXPECT_TRUE(run.output == out.bytes) << label;
            EXPECT_FALSE(run.exhausted) << label;
            EXPECT_EQ(run.remaining, int32_t(after)) << label;
        }
    }
}

// A stored block cut short: every byte read reaches the output, and the one byte asked for
// after the end reads as zero before the next end-of-input check stops the block.
TEST(InflateEdgeCases, StoredBlockCutShortFlushesWhatItRead) {
    BitWriter w;
    PutStored(w, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::vector<uint8_t> stream(w.bytes.begin(), w.bytes.end() - 6);
    InflateRun run = InflateAllWays(stream, false, 100, "stored cut");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output, (std::vector<uint8_t>{1, 2, 3, 4, 0}));
    EXPECT_TRUE(run.exhausted);
}

// A Huffman block cut short: result 1 at the next symbol, and every symbol decoded from real
// input has reached the output (the window flushes before that result).  The literals all have
// 9-bit codes starting with 1, and no cut falls on a code boundary, so the zero bits read past
// the end complete one more literal or match, never an end-of-block code.
TEST(InflateEdgeCases, FixedBlockCutShortFlushesEverythingDecoded) {
    BitWriter w;
    PutFixedHeader(w, true);
    auto data = Pattern(70000, 5);
    for (auto &b : data) b = uint8_t(144 + b % 112);
    for (uint8_t b : data) PutSymbol(w, FixedLiteral, b);
    PutSymbol(w, FixedLiteral, 256);
    for (size_t cut : {size_t(1), size_t(2), size_t(100), size_t(65536 + 18), w.bytes.size() / 2,
                       w.bytes.size() - 2}) {
        if ((cut * 8 - 3) % 9 == 0) ++cut;
        std::vector<uint8_t> stream(w.bytes.begin(), w.bytes.begin() + long(cut));
        std::string label = "cut at " + std::to_string(cut);
        InflateRun run = InflateAllWays(stream, false, 80000, label.c_str());
        EXPECT_EQ(run.result, 1) << label;
        const size_t decoded = (cut * 8 - 3) / 9;
        ASSERT_GE(run.output.size(), decoded) << label;
        EXPECT_LE(run.output.size(), decoded + 258) << label;
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + long(decoded), run.output.begin()))
            << label;
    }
}

// Output reaches OutputBuffer in 64 KiB window units and leaves it in 28,672-byte blocks; an
// invalid code returns without flushing the window.
TEST(InflateEdgeCases, InvalidCodeLeavesTheWindowUnflushed) {
    BitWriter w;
    PutFixedHeader(w, true);
    auto data = Pattern(70000, 6);
    for (uint8_t b : data) PutSymbol(w, FixedLiteral, b);
    PutSymbol(w, FixedLiteral, 286);
    w.Put(0, 5);
    InflateRun run = InflateFileMode(w.bytes, false);
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.output.size(), 65536u);
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin()));
    EXPECT_EQ(run.flushed, 2u * 28672); // the rest of the window waits in OutputBuffer
    EXPECT_EQ(run.blocks, (std::vector<size_t>{28672, 28672}));
}

std::vector<uint8_t> FixedStreamWith285(bool deflate64, ExpectedOutput &out) {
    BitWriter w;
    PutFixedHeader(w, true);
    PutFixedLiterals(w, out, "x");
    PutSymbol(w, FixedLiteral, 285);
    if (deflate64) w.Put(97, 16);
    PutSymbol(w, FixedDistance, 0);
    out.Match(deflate64 ? 100 : 258, 1);
    PutSymbol(w, FixedLiteral, 256);
    return w.bytes;
}

// The fixed tables are cached; a stream of the other mode must rebuild them, or symbol 285
// keeps the meaning of the mode they were built for.
TEST(InflateEdgeCases, FixedTablesFollowTheDeflate64Switch) {
    for (bool deflate64 : {true, false, true, false, false, true}) {
        ExpectedOutput out;
        std::vector<uint8_t> stream = FixedStreamWith285(deflate64, out);
        InflateRun run = InflateMemoryMode(stream, deflate64, 1000);
        EXPECT_EQ(run.result, 0) << deflate64;
        EXPECT_EQ(run.output, out.bytes) << deflate64;
    }
}

// What a stream leaves in the window, which the next stream reads before its start: at index i
// the last byte it wrote at a position congruent to i modulo 65,536, the older bytes elsewhere,
// whether the stream decodes, fails at an invalid code or is cut short.  Guards against a
// window that keeps only full 64 KiB laps, or only the output of streams that decode.
TEST(InflateEdgeCases, WindowAfterAStreamHoldsItsLastBytes) {
    const struct {
        const char *name;
        size_t literals; // fixed-code literals after a stored run of `stored` bytes
        size_t stored;
        int ending; // 0: end of block; 1: an invalid code; 2: the stream cut short
        int result;
    } cases[] = {
        {"1,000 bytes", 1000, 0, 0, 0},
        {"70,000 bytes, past one lap", 1000, 69000, 0, 0},
        {"1,000 bytes, then an invalid code", 1000, 0, 1, 1},
        {"70,000 bytes, then an invalid code", 1000, 69000, 1, 1},
        {"1,000 bytes, cut short", 1000, 0, 2, 1},
    };
    HostInit();
    const std::vector<uint8_t> old = Pattern(65536, 21);
    for (const auto &c : cases)
        for (bool fileMode : {false, true}) {
            std::copy(old.begin(), old.end(), DecodeWindow);
            BitWriter w;
            ExpectedOutput out;
            PutStoredRun(w, out, Pattern(c.stored, 22));
            PutFixedHeader(w, true);
            const std::vector<uint8_t> text = Pattern(c.literals, 23);
            for (uint8_t byte : text) {
                PutSymbol(w, FixedLiteral, byte);
                out.Literal(byte);
            }
            if (c.ending == 0) PutSymbol(w, FixedLiteral, 256);
            if (c.ending == 1) PutSymbol(w, FixedLiteral, 286);
            std::vector<uint8_t> stream = w.bytes;
            if (c.ending == 1) stream.resize(stream.size() + 32); // the fast path meets the code
            if (c.ending == 2) stream.resize(stream.size() - 1);
            InflateRun run = fileMode ? InflateFileMode(stream, false, 4099)
                                      : InflateMemoryMode(stream, false, 80000);
            const std::string label = std::string(c.name) + (fileMode ? ", file mode" : "");
            EXPECT_EQ(run.result, c.result) << label;
            // A stream with an invalid code puts out its full laps only, one cut short every
            // byte it decoded (the last from the zero bits past the end); the window holds
            // every byte decoded.
            ASSERT_LE(run.output.size(), out.bytes.size()) << label;
            if (c.ending != 2) {
                EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), out.bytes.begin()))
                    << label;
                EXPECT_EQ(run.output.size() == out.bytes.size(), c.ending == 0) << label;
            }
            const std::vector<uint8_t> &decoded = c.ending == 2 ? run.output : out.bytes;
            std::vector<uint8_t> ring = old;
            for (size_t k = 0; k < decoded.size(); ++k) ring[k & 0xFFFF] = decoded[k];
            EXPECT_TRUE(std::equal(ring.begin(), ring.end(), DecodeWindow)) << label;
        }
}

// A distance reaching before the stream's start reads what the window holds from the stream
// before (the window is never cleared).
TEST(InflateEdgeCases, DistanceBeforeTheStartReadsTheOldWindow) {
    BitWriter first;
    ExpectedOutput ignored;
    PutStoredRun(first, ignored, Pattern(65536, 7));
    PutStored(first, true, {});
    ASSERT_EQ(InflateMemoryMode(first.bytes, false, 65536).result, 0);

    BitWriter second;
    ExpectedOutput out(DecodeWindow);
    PutFixedHeader(second, true);
    PutFixedMatch(second, out, 10, 100, false);
    PutFixedMatch(second, out, 258, 40000, false);
    PutSymbol(second, FixedLiteral, 256);
    InflateRun run = InflateFileMode(second.bytes, false, 1);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, out.bytes);
}

std::vector<uint8_t> LongStream(ExpectedOutput &out) {
    BitWriter w;
    PutStoredRun(w, out, Pattern(40000, 8));
    PutFixedHeader(w, true);
    for (int i = 0; i < 300; ++i) PutFixedMatch(w, out, 258, 39000, false);
    PutSymbol(w, FixedLiteral, 256);
    return w.bytes;
}

// Memory mode: more than one output block lands contiguously in the caller's area, and an area
// too small keeps every byte that fits, marks the overflow and writes nothing past its end.
TEST(InflateEdgeCases, MemoryModeAreaIsFilledAndNeverOverrun) {
    ExpectedOutput out;
    std::vector<uint8_t> stream = LongStream(out);
    ASSERT_GT(out.bytes.size(), 3u * 28672);
    struct {
        size_t capacity;
        bool overflow;
    } cases[] = {{out.bytes.size(), false},
                 {out.bytes.size() - 1, true},
                 {50000, true},
                 {28672, true},
                 {1, true},
                 {0, true}};
    for (auto c : cases) {
        bool guardIntact = false;
        InflateRun run = InflateMemoryMode(stream, false, c.capacity, &guardIntact);
        EXPECT_EQ(run.result, 0) << c.capacity;
        EXPECT_EQ(run.overflow, c.overflow) << c.capacity;
        EXPECT_TRUE(guardIntact) << c.capacity;
        ASSERT_EQ(run.output.size(), std::min(c.capacity, out.bytes.size()));
        EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), out.bytes.begin()))
            << c.capacity;
    }
}

} // namespace
