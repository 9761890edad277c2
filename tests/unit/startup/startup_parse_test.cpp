/*
 * Tests three parsing steps on inputs built in memory: finding the range of a CRC in an image and
 * clearing the CRC stored there, measuring a block between two offsets, and inflating a block into
 * text fields. Most cases stand in tables that put values on both sides of a limit. A refusal is
 * expected where the start is -1, the flag is false or the list of fields is empty, and results
 * are compared only after the call reports success.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "sfxhead/startup_parse.h"
#include "tests/support/host_io.h"

namespace {

// Has no terminating NUL, so it is copied by its length of 8.
const uint8_t Marker[8] = {'Q', 'J', 'X', 0x01, 's', 'f', 'x', 0x02};

// An image of `size` bytes with e_lfanew = `lfanew` and the marker and a stored CRC of 0xFF
// bytes at each of `markers`.
std::vector<uint8_t> Image(size_t size, uint32_t lfanew, std::vector<size_t> markers) {
    // The filler is neither 0 nor 0xFF, so it differs from a cleared and from a stored CRC, and it
    // doesn't occur in the marker.
    std::vector<uint8_t> image(size, 0x11);
    // e_lfanew takes bytes 60 to 63, so an image shorter than 64 bytes has none.
    if (size >= 64) std::memcpy(&image[60], &lfanew, 4);
    for (size_t at : markers) {
        std::memcpy(&image[at], Marker, 8);
        // Bounded by the size for markers near the end: one at 388 leaves 4 bytes for the CRC, one
        // at 389 leaves 3.
        for (size_t i = at + 8; i < at + 12 && i < size; ++i) image[i] = 0xFF;
    }
    return image;
}

// Each case: the image, whether the CRC starts after the NT headers, and the start expected
// (-1: refused as a corrupt header).
TEST(PrepareCrcRange, FindsTheRangeOrRefusesIt) {
    struct Case {
        const char *what;
        std::vector<uint8_t> image;
        bool fromSections;
        // Signed, so that -1 can stand for a refusal. The NT headers count as 248 bytes: 0x80 +
        // 248 is 376, and 152 + 248 is 400, the very end, which is still accepted.
        long start;
    } cases[] = {
        {"from the file's start", Image(400, 0x80, {300}), false, 0},
        {"from the end of the NT headers", Image(400, 0x80, {300}), true, 0x80 + 248},
        {"NT headers ending at the range's end", Image(400, 400 - 248, {300}), true, 400},
        {"NT headers ending past it", Image(400, 400 - 247, {300}), true, -1},
        // 0xFFFFFF10 + 248 wraps around to 8.
        {"an e_lfanew whose end wraps around", Image(400, 0xFFFFFF10u, {300}), true, -1},
        {"no marker", Image(400, 0x80, {}), false, -1},
        {"a marker without the CRC's room after it", Image(400, 0x80, {389}), false, -1},
        {"a marker with just the CRC's room", Image(400, 0x80, {388}), false, 0},
        {"a range too short for e_lfanew", Image(40, 0, {20}), true, -1},
    };
    for (Case &c : cases) {
        // No case expects this value, so a call that succeeds without setting the start is
        // noticed.
        uint32_t start = 12345;
        const bool taken = PrepareCrcRange(c.image.data(), uint32_t(c.image.size()), Marker,
                                           c.fromSections, &start);
        EXPECT_EQ(taken, c.start >= 0) << c.what;
        if (taken) {
            EXPECT_EQ(start, uint32_t(c.start)) << c.what;
        }
    }
}

// The first marker is at 100, so bytes 108 to 111 become zero while those at 308 keep their 0xFF.
// Comparing whole images also shows that nothing else was written.
TEST(PrepareCrcRange, ClearsTheStoredCrcAfterTheFirstMarkerOnly) {
    std::vector<uint8_t> image = Image(400, 0x80, {100, 300});
    std::vector<uint8_t> expected = image;
    std::memset(&expected[108], 0, 4);
    uint32_t start;
    ASSERT_TRUE(PrepareCrcRange(image.data(), uint32_t(image.size()), Marker, false, &start));
    EXPECT_EQ(image, expected);
}

// 2256 - 1000 is exactly 1256 and passes, as does a length of 0. In the last case the difference
// wraps around to 0x110, or 272, which looks acceptable: checking the length alone wouldn't refuse
// it, the order of the offsets has to count too.
TEST(CustomizationBlockLength, TakesBlocksUpTo1256Bytes) {
    struct Case {
        uint32_t offset, firstLocal;
        bool placed;
    } cases[] = {{1000, 1000, true},
                 {1000, 2256, true},
                 {1000, 2257, false},
                 {1000, 999, false},
                 {0xFFFFFF00u, 0x10, false}};
    for (const Case &c : cases) {
        StubHeaderRecord header = {};
        header.customizationOffset = c.offset;
        header.firstLocalHeader = c.firstLocal;
        uint32_t length = 0;
        EXPECT_EQ(CustomizationBlockLength(header, &length), c.placed)
            << c.offset << " " << c.firstLocal;
        if (c.placed) {
            EXPECT_EQ(length, c.firstLocal - c.offset);
        }
    }
}

// Makes raw Deflate data, without header or checksum. The 64 extra bytes leave room for the
// stream's own overhead, which even an empty text has.
std::vector<uint8_t> Deflate(const std::string &text) {
    std::vector<uint8_t> out(text.size() + 64);
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Callers pass the vector's size as the packed length, so the unused room must go.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Each case: the inflated block and the eight fields expected, or none when it is refused.
TEST(UnpackCustomization, SplitsTheBlockIntoItsFields) {
    struct Case {
        const char *what;
        // Cases with NULs inside give their length explicitly, since a string made from the bare
        // literal would end at the first one.
        std::string text;
        // No entries at all means refused, unlike the empty block, which is accepted and gives
        // eight empty texts.
        std::vector<std::string> fields;
    } cases[] = {
        {"eight fields",
         std::string("a\0b\0c\0d\0e\0f\0g\0h\0", 16),
         {"a", "b", "c", "d", "e", "f", "g", "h"}},
        {"fields missing at the end",
         std::string("dir\0\0args\0", 10),
         {"dir", "", "args", "", "", "", "", ""}},
        {"a last field without its NUL",
         std::string("dir\0cmd", 7),
         {"dir", "cmd", "", "", "", "", "", ""}},
        {"an empty block", "", {"", "", "", "", "", "", "", ""}},
        {"the most the fields hold",
         std::string(4099, 'x') + '\0',
         {std::string(4099, 'x'), "", "", "", "", "", "", ""}},
        // A field of all 4,100 bytes ends at the area's terminator of its own.
        {"4,100 bytes without a NUL",
         std::string(4100, 'x'),
         {std::string(4100, 'x'), "", "", "", "", "", "", ""}},
        {"a byte more than the fields hold", std::string(4101, 'x'), {}},
    };
    HostInit();
    for (const Case &c : cases) {
        const std::vector<uint8_t> packed = Deflate(c.text);
        CustomizationTexts texts;
        // Nonzero bytes make a field that the call leaves unterminated or untouched show up as
        // wrong text; zeros would pass for an empty field.
        std::memset(&texts, 0x55, sizeof texts); // what an earlier use left
        const bool unpacked = UnpackCustomization(packed.data(), uint32_t(packed.size()), &texts);
        EXPECT_EQ(unpacked, !c.fields.empty()) << c.what;
        if (!unpacked) continue;
        for (int i = 0; i < CustomizationFieldCount; ++i)
            EXPECT_EQ(texts.field[i], c.fields[size_t(i)]) << c.what << ", field " << i + 1;
    }
}

} // namespace
