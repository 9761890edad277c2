#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "crypt/crypt.h"
#include "base/stream.h"
#include "tests/support/host_io.h"

namespace {

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
    return v;
}

// Drains the current stream with NextByte.
std::vector<uint8_t> Drain() {
    std::vector<uint8_t> out;
    uint16_t cell = 0xABCD;
    while (NextByte(&cell) == 8) {
        EXPECT_LT(cell, 256);
        out.push_back(uint8_t(cell));
    }
    EXPECT_TRUE(InputExhausted);
    return out;
}

TEST(NextByte, ReadsChunksOfAtMost28672Bytes) {
    struct Case {
        size_t size;
        int refills;
    } cases[] = {{0, 0}, {1, 1}, {28672, 1}, {28673, 2}, {3 * 28672 + 5, 4}};
    for (const Case &c : cases) {
        auto data = Bytes(c.size);
        HostSetInput(data.data(), data.size());
        InputExhausted = false;
        EXPECT_EQ(Drain(), data) << c.size;
        EXPECT_EQ(HostRefills, c.refills) << c.size;
    }
}

TEST(NextByte, LeavesTheCellUnchangedAtTheEnd) {
    HostSetInput(nullptr, 0);
    uint16_t cell = 0x1234;
    EXPECT_EQ(NextByte(&cell), 0);
    EXPECT_EQ(cell, 0x1234);
    EXPECT_TRUE(InputExhausted);
}

// A decoder that stops early leaves bytes in the chunk; the next stream must not see them.
TEST(NextByte, NewStreamNeverGetsLeftoverBytes) {
    auto first = Bytes(100);
    HostSetInput(first.data(), first.size());
    uint16_t cell;
    ASSERT_EQ(NextByte(&cell), 8);
    std::vector<uint8_t> second = {9, 8, 7};
    HostSetInput(second.data(), second.size());
    EXPECT_EQ(Drain(), second);
}

TEST(NextByte, MemoryModeDeliversExactlyTheCount) {
    HostInit();
    auto data = Bytes(1856);
    uint8_t area[4];
    StartMemoryStream(data.data(), int32_t(data.size()), area, sizeof area);
    EXPECT_EQ(Drain(), data);
    EndMemoryStream();
}

// Decrypting chunk by chunk must give the same bytes as decrypting the whole stream at once.
TEST(NextByte, DecryptsEveryChunkOnceInOrder) {
    HostInit();
    auto plain = Bytes(70000);
    std::vector<uint8_t> cipher = plain;
    // Encrypt: c = p ^ keystream, keys updated with p.
    InitKeys("secret");
    for (auto &b : cipher) {
        uint8_t p = b;
        b = uint8_t(p ^ DecryptByte());
        UpdateKeys(p);
    }
    for (size_t chunk : {1u, 13u, 4096u, 28672u}) {
        InitKeys("secret");
        CurrentEntry.flags = EntryEncrypted;
        HostSetInput(cipher.data(), cipher.size(), chunk);
        EXPECT_EQ(Drain(), plain) << chunk;
        CurrentEntry.flags = 0;
    }
}

TEST(PutOutput, MemoryModeNeverWritesPastTheArea) {
    HostInit();
    std::vector<uint8_t> area(10, 0xEE);
    StartMemoryStream(nullptr, 0, area.data(), 8);
    auto bytes = Bytes(12);
    PutOutput(bytes.data(), 5);
    EXPECT_FALSE(OutputOverflow);
    PutOutput(bytes.data() + 5, 7);
    EXPECT_TRUE(OutputOverflow);
    EXPECT_EQ(OutputPointer, area.data() + 8);
    EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 8),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
    EXPECT_EQ(area[8], 0xEE);
    EndMemoryStream();
}

TEST(PutOutput, FileModeFlushesWhole28672ByteBlocks) {
    auto data = Bytes(70000);
    HostSetInput(nullptr, 0);
    PutOutput(data.data(), 1000);
    PutOutput(data.data() + 1000, 69000);
    FlushOutput();
    EXPECT_EQ(HostOutput, data);
    EXPECT_EQ(HostBlocks, (std::vector<size_t>{28672, 28672, 70000 - 2 * 28672}));
}

// The declared size bounds a file-mode stream: the bytes up to it are written, and the
// stream ends at the put that goes past it, whether the size falls on a block or inside one.
TEST(PutOutput, FileModeStopsAtTheDeclaredSize) {
    auto data = Bytes(70000);
    for (uint32_t declared : {0u, 1000u, 1001u, 28672u, 30000u, 69999u, 70000u, 80000u}) {
        HostOutputRoom = declared;
        HostSetInput(nullptr, 0);
        HostOutputRoom = UnboundedOutput;
        HostOutcome outcome = HostRun([&] {
            PutOutput(data.data(), 1000);
            PutOutput(data.data() + 1000, 69000);
            return FlushOutput();
        });
        size_t kept = std::min<size_t>(declared, data.size());
        EXPECT_EQ(outcome.fatalText, declared < data.size() ? HostPastSizeText : "") << declared;
        EXPECT_EQ(HostOutput, std::vector<uint8_t>(data.begin(), data.begin() + long(kept)))
            << declared;
        EXPECT_EQ(OutputRoom, declared - kept) << declared;
    }
}

} // namespace
