// The declared size as a bound on the inflater's output in file mode: a decompression bomb is
// cut at that size and stopped within a window of it, and a stream of exactly that size is
// untouched.
#include <gtest/gtest.h>

#include <vector>

#include "base/stream.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/host_io.h"
#include "tests/support/inflate_runner.h"

namespace {

// One dynamic block: the literal "a", then `matches` matches of the longest length at distance
// 1, each in 2 bits (Deflate, 258 bytes) or 18 bits (Deflate64, 65,538 bytes), then one match
// of `lastLength` (0: none; 3; or in Deflate64 259 to 65,538), then the end of the block: a
// ratio of about 1,000 or 29,000 to 1.  *total is the number of bytes "a" it decodes to.
std::vector<uint8_t> Bomb(uint32_t matches, bool deflate64, uint32_t lastLength, size_t *total) {
    const uint32_t longest = deflate64 ? 65538 : 258;
    std::vector<uint8_t> literal(286, 0);
    literal[285] = 1;
    literal['a'] = 2;
    literal[256] = 3;
    literal[257] = 3; // length 3
    const std::vector<uint8_t> distance = {1};
    BitWriter w;
    PutDynamicHeader(w, true, literal, distance);
    const PrefixCode literalCode = MakeCode(literal);
    const PrefixCode distanceCode = MakeCode(distance);
    PutSymbol(w, literalCode, 'a');
    for (uint32_t i = 0; i < matches; ++i)
        PutMatch(w, literalCode, distanceCode, longest, 1, deflate64);
    if (lastLength != 0) PutMatch(w, literalCode, distanceCode, lastLength, 1, deflate64);
    PutSymbol(w, literalCode, 256);
    *total = 1 + size_t(matches) * longest + lastLength;
    return w.bytes;
}

InflateRun InflateBounded(const std::vector<uint8_t> &stream, bool deflate64, uint32_t size) {
    HostOutputRoom = size;
    InflateRun run = InflateFileMode(stream, deflate64);
    HostOutputRoom = UnboundedOutput;
    return run;
}

TEST(InflateOutputSize, BombStopsAtTheDeclaredSize) {
    constexpr uint32_t Declared = 1000000;
    for (bool deflate64 : {false, true}) {
        size_t total = 0;
        // Over 100 MB of output either way.
        std::vector<uint8_t> stream = Bomb(deflate64 ? 1600 : 400000, deflate64, 0, &total);
        ASSERT_GT(total, 100000000u);
        InflateRun run = InflateBounded(stream, deflate64, Declared);
        EXPECT_EQ(run.fatalText, HostPastSizeText) << deflate64;
        EXPECT_TRUE(run.output == std::vector<uint8_t>(Declared, 'a'))
            << deflate64 << ": " << run.output.size() << " bytes";
        // Stopped at the first window flush past the size: it took the block header and the
        // compressed bytes of at most two windows more than the size.
        size_t one = 0;
        size_t header = Bomb(0, deflate64, 0, &one).size();
        size_t taken = stream.size() - size_t(run.remaining);
        size_t perWindow = (stream.size() - header) * DecodeWindowSize / total + 1;
        EXPECT_LE(taken, header + (Declared / DecodeWindowSize + 2) * perWindow + 16) << deflate64;
    }
}

// The last byte allowed, on a full window or inside one, is no overflow; one more byte is.
TEST(InflateOutputSize, ExactSizeDecodesAndOneByteLessIsCut) {
    struct Case {
        bool deflate64;
        uint32_t matches, lastLength;
    } cases[] = {{false, 1, 0}, {false, 254, 3},  {false, 1016, 0}, // 259; 65,536; 262,129
                 {true, 1, 0},  {true, 0, 65535}, {true, 16, 0}};   // 65,539; 65,536; 1,048,609
    for (const Case &c : cases) {
        size_t total = 0;
        std::vector<uint8_t> stream = Bomb(c.matches, c.deflate64, c.lastLength, &total);
        InflateRun exact = InflateBounded(stream, c.deflate64, uint32_t(total));
        EXPECT_EQ(exact.result, 0) << c.deflate64 << " " << total;
        EXPECT_TRUE(exact.output == std::vector<uint8_t>(total, 'a'))
            << c.deflate64 << " " << total;
        InflateRun less = InflateBounded(stream, c.deflate64, uint32_t(total - 1));
        EXPECT_EQ(less.fatalText, HostPastSizeText) << c.deflate64 << " " << total;
        EXPECT_TRUE(less.output == std::vector<uint8_t>(total - 1, 'a'))
            << c.deflate64 << " " << total;
    }
}

} // namespace
