// Writes Deflate streams bit by bit, for tests that need streams no compressor makes: stored,
// fixed and dynamic blocks with chosen codes, symbols and extra bits, and a reference model of
// what such a stream decodes to.
#pragma once

#include <cstdint>
#include <vector>

// Appends bits least significant first, as Deflate packs them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t used = 8; // bits used in the last byte (8: a new byte starts)

    void Put(uint32_t value, uint32_t count);
    void PutCode(uint32_t code, uint32_t length); // a Huffman code, most significant bit first
    void Align();                                 // pads with zero bits to a byte boundary
};

// A canonical prefix code given by its code lengths (RFC 1951, 3.2.2).
struct PrefixCode {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};
PrefixCode MakeCode(const std::vector<uint8_t> &lengths);
PrefixCode FixedLiteralCode();
PrefixCode FixedDistanceCode();

// Symbol and extra bits of a length (3..258, or up to 65,538 with deflate64) or a distance
// (1..65,536).
struct CodedValue {
    uint32_t symbol;
    uint32_t extraBits;
    uint32_t extra;
};
CodedValue EncodeLength(uint32_t length, bool deflate64);
CodedValue EncodeDistance(uint32_t distance);

// One step of a code-length sequence: a symbol 0..18 and its extra bits' value.
struct CodeLengthStep {
    uint32_t symbol;
    uint32_t extra;
};

// Writes block headers and symbols.
void PutStored(BitWriter &w, bool last, const std::vector<uint8_t> &data);
void PutFixedHeader(BitWriter &w, bool last);
// A dynamic header for the given lengths.  The code-length code gives every one of its 19
// symbols a code (lengths 4 and 5) unless `codeLengthLengths` is given; the lengths are sent as
// plain symbols unless `steps` is given.
void PutDynamicHeader(BitWriter &w, bool last, const std::vector<uint8_t> &literalLengths,
                      const std::vector<uint8_t> &distanceLengths,
                      const std::vector<CodeLengthStep> *steps = nullptr,
                      const std::vector<uint8_t> *codeLengthLengths = nullptr);
void PutSymbol(BitWriter &w, const PrefixCode &code, uint32_t symbol);
void PutMatch(BitWriter &w, const PrefixCode &literal, const PrefixCode &distance, uint32_t length,
              uint32_t back, bool deflate64);

// Reference model of the decoder's output: a 65,536-byte ring that starts as a copy of the
// decoder's window, and the bytes produced.
struct ExpectedOutput {
    std::vector<uint8_t> ring;
    std::vector<uint8_t> bytes;

    ExpectedOutput();                               // a ring of zeros
    explicit ExpectedOutput(const uint8_t *window); // a ring copied from a window
    void Literal(uint8_t byte);
    void Literals(const std::vector<uint8_t> &data);
    void Match(uint32_t length, uint32_t back);
};
