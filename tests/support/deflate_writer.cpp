/*
 * Builds Deflate streams from the bottom up: code lengths become canonical codes, and headers,
 * symbols and extra bits all pass through one BitWriter. For a fixed or dynamic block the caller
 * writes the header, then symbols with the codes that header announces, then symbol 256 to end it;
 * a stored block is complete in one call. Feeding the same literals and matches to ExpectedOutput
 * gives the bytes to compare a decoder with.
 */
#include "tests/support/deflate_writer.h"

#include <algorithm>
#include <cstring>

// Bits of value above count are dropped. With used at 6, Put(5, 3) places 01 in the last byte's
// top two bits and the remaining 1 in a new byte.
void BitWriter::Put(uint32_t value, uint32_t count) {
    while (count > 0) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        // As many bits as the last byte has room for, at once.
        const uint32_t take = std::min(count, 8 - used);
        bytes.back() = uint8_t(bytes.back() | (value & ((1u << take) - 1)) << used);
        used += take;
        value >>= take;
        count -= take;
    }
}

void BitWriter::PutCode(uint32_t code, uint32_t length) {
    // Put sends the lowest bit first, so the code goes out one bit at a time from its top: code 6
    // of length 3 becomes 1, 1, 0.
    for (uint32_t i = length; i-- > 0;) Put((code >> i) & 1, 1);
}

void BitWriter::Align() {
    // Put starts each byte at zero, so the padding is already there; marking the byte full is
    // enough, and a second call adds nothing.
    used = 8;
}

PrefixCode MakeCode(const std::vector<uint8_t> &lengths) {
    PrefixCode code;
    code.lengths = lengths;
    code.codes.assign(lengths.size(), 0);
    uint32_t count[16] = {};
    for (uint8_t length : lengths) ++count[length];
    // Symbols of length 0 have no code and must not shift the others. Lengths {2, 1, 3, 3} give
    // the codes 10, 0, 110 and 111. Lengths must be below 16, the size of these arrays.
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t value = 0;
    for (uint32_t bits = 1; bits < 16; ++bits) {
        value = (value + count[bits - 1]) << 1;
        next[bits] = value;
    }
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol]) code.codes[symbol] = next[lengths[symbol]]++;
    return code;
}

PrefixCode FixedLiteralCode() {
    std::vector<uint8_t> lengths(288, 8);
    for (int i = 144; i < 256; ++i) lengths[size_t(i)] = 9;
    for (int i = 256; i < 280; ++i) lengths[size_t(i)] = 7;
    return MakeCode(lengths);
}

PrefixCode FixedDistanceCode() {
    return MakeCode(std::vector<uint8_t>(32, 5));
}

static const uint16_t LengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                        15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                        67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint32_t DistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                          17,   25,   33,   49,    65,    97,    129,   193,
                                          257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                          4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};

CodedValue EncodeLength(uint32_t length, bool deflate64) {
    // Deflate64 counts these 16 extra bits from 3, so 300 is sent as 297. Its length 258 falls
    // through to symbol 284 with extra 31.
    if (deflate64 && length > 258) return {285, 16, length - 3};
    if (!deflate64 && length == 258) return {285, 0, 0};
    // Starting at 27 keeps 258's own entry out of the search. Length 20 stops at base 19: symbol
    // 269 with two extra bits holding 1.
    uint32_t i = 27;
    while (LengthBase[i] > length) --i;
    return {257 + i, LengthExtra[i], length - LengthBase[i]};
}

CodedValue EncodeDistance(uint32_t distance) {
    uint32_t i = 31;
    while (DistanceBase[i] > distance) --i;
    // Distance 100 stops at base 97, index 13, which has 13 / 2 - 1 = 5 extra bits, here holding
    // 3.
    return {i, i < 4 ? 0 : i / 2 - 1, distance - DistanceBase[i]};
}

void PutStored(BitWriter &w, bool last, const std::vector<uint8_t> &data) {
    w.Put(last, 1);
    w.Put(0, 2);
    w.Align();
    w.Put(uint32_t(data.size()), 16);
    // The complement lets a decoder check the length: five bytes of data give 05 00 FA FF. The
    // field holds at most 65,535.
    w.Put(~uint32_t(data.size()) & 0xFFFF, 16);
    for (uint8_t b : data) w.Put(b, 8);
}

void PutFixedHeader(BitWriter &w, bool last) {
    w.Put(last, 1);
    w.Put(1, 2);
}

// The order of the code-length code's lengths in a dynamic header.
static const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

void PutDynamicHeader(BitWriter &w, bool last, const std::vector<uint8_t> &literalLengths,
                      const std::vector<uint8_t> &distanceLengths,
                      const std::vector<CodeLengthStep> *steps,
                      const std::vector<uint8_t> *codeLengthLengths) {
    std::vector<uint8_t> clLengths(19, 5);
    for (int i = 0; i < 13; ++i) clLengths[size_t(i)] = 4; // 13/16 + 6/32: a complete code
    if (codeLengthLengths) clLengths = *codeLengthLengths;
    const PrefixCode clCode = MakeCode(clLengths);
    w.Put(last, 1);
    w.Put(2, 2);
    w.Put(uint32_t(literalLengths.size() - 257), 5);
    w.Put(uint32_t(distanceLengths.size() - 1), 5);
    w.Put(19 - 4, 4);
    for (uint8_t symbol : CodeLengthOrder) w.Put(clLengths[symbol], 3);
    std::vector<CodeLengthStep> plain;
    if (!steps) {
        for (uint8_t l : literalLengths) plain.push_back({l, 0});
        for (uint8_t l : distanceLengths) plain.push_back({l, 0});
        steps = &plain;
    }
    // Steps are not compared with the lengths given, and the counts sent above still come from
    // those vectors. Symbols 16, 17 and 18 are repeats, so each carries its repeat count in extra
    // bits.
    for (const CodeLengthStep &step : *steps) {
        PutSymbol(w, clCode, step.symbol);
        if (step.symbol == 16) w.Put(step.extra, 2);
        if (step.symbol == 17) w.Put(step.extra, 3);
        if (step.symbol == 18) w.Put(step.extra, 7);
    }
}

void PutSymbol(BitWriter &w, const PrefixCode &code, uint32_t symbol) {
    w.PutCode(code.codes[symbol], code.lengths[symbol]);
}

void PutMatch(BitWriter &w, const PrefixCode &literal, const PrefixCode &distance, uint32_t length,
              uint32_t back, bool deflate64) {
    CodedValue l = EncodeLength(length, deflate64);
    PutSymbol(w, literal, l.symbol);
    w.Put(l.extra, l.extraBits);
    CodedValue d = EncodeDistance(back);
    PutSymbol(w, distance, d.symbol);
    w.Put(d.extra, d.extraBits);
}

ExpectedOutput::ExpectedOutput() : ring(65536, 0) {}

ExpectedOutput::ExpectedOutput(const uint8_t *window) : ring(window, window + 65536) {}

void ExpectedOutput::Literal(uint8_t byte) {
    ring[bytes.size() & 0xFFFF] = byte;
    bytes.push_back(byte);
}

void ExpectedOutput::Literals(const std::vector<uint8_t> &data) {
    for (uint8_t b : data) Literal(b);
}

void ExpectedOutput::Match(uint32_t length, uint32_t back) {
    // Copying byte by byte lets a match read what it has just written, so back 1 repeats one byte.
    // After two bytes, back 5 wraps to ring index 65,533, in the initial window.
    for (uint32_t i = 0; i < length; ++i) Literal(ring[(bytes.size() - back) & 0xFFFF]);
}
