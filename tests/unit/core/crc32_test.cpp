#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "base/crc32.h"

namespace {

uint32_t Crc(const std::vector<uint8_t> &data, size_t offset, size_t count) {
    RunningCrc = 0xFFFFFFFFu;
    UpdateCrc(data.data() + offset, count);
    return ~RunningCrc;
}

TEST(Crc32, StandardTableEntries) {
    BuildCrcTable();
    EXPECT_EQ(CrcTable[0], 0u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[128], 0xEDB88320u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, CheckValueAndEmpty) {
    BuildCrcTable();
    std::vector<uint8_t> check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc(check, 0, check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc(check, 0, 0), 0u);
}

// The eight-byte steps must agree with zlib at every length and alignment, or a block whose
// size is not a multiple of eight would get a wrong CRC.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
    BuildCrcTable();
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300);
    for (auto &b : data) b = uint8_t(rng());
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t count = 0; offset + count <= data.size(); count += 1 + count / 16)
            ASSERT_EQ(Crc(data, offset, count),
                      crc32(0, data.data() + offset, static_cast<uInt>(count)))
                << "offset " << offset << " count " << count;
}

// The carry-less folding path against zlib: lengths around its 64-byte minimum and its 16- and
// 64-byte steps, at every alignment within a vector, with the register carried in from an
// earlier piece.  A wrong folding constant or a lost tail shows at once.
TEST(Crc32, FoldingAgreesWithZlibAtEveryLengthAndAlignment) {
    BuildCrcTable();
    if (!CrcFolding) GTEST_SKIP() << "this processor has no carry-less multiplication";
    std::mt19937 rng(11);
    std::vector<uint8_t> data(70000);
    for (auto &b : data) b = uint8_t(rng());
    std::vector<size_t> counts;
    for (size_t count = 60; count <= 400; ++count) counts.push_back(count);
    for (size_t count : {1000u, 4096u, 28672u, 65535u, 65536u}) counts.push_back(count);
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t count : counts) {
            const uint8_t *at = data.data() + offset;
            RunningCrc = 0x12345678u; // as if an earlier piece had left it
            UpdateCrc(at, count);
            const uint32_t folded = RunningCrc;
            CrcFolding = false;
            RunningCrc = 0x12345678u;
            UpdateCrc(at, count);
            CrcFolding = true;
            ASSERT_EQ(folded, RunningCrc) << "offset " << offset << " count " << count;
            ASSERT_EQ(Crc(data, offset, count), crc32(0, at, static_cast<uInt>(count)))
                << "offset " << offset << " count " << count;
        }
}

TEST(Crc32, PiecewiseEqualsWhole) {
    BuildCrcTable();
    std::vector<uint8_t> data(100000);
    std::mt19937 rng(3);
    for (auto &b : data) b = uint8_t(rng());
    uint32_t whole = Crc(data, 0, data.size());
    RunningCrc = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 5000);
        UpdateCrc(data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(~RunningCrc, whole);
}

} // namespace
