// Differential tests against zlib's compressor on real data: every level and strategy, in
// memory mode and in file mode with large, small and odd chunk sizes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/inflate_corpus.h"
#include "tests/support/inflate_runner.h"
#include "tests/unit/inflate/inflate_check.h"

namespace {

struct Sample {
    const char *name;
    std::vector<uint8_t> data;
};

const std::vector<Sample> &Samples() {
    static const std::vector<Sample> samples = {
        {"text", SampleText(300000)},
        {"binary", SampleBinary(300000)},
        {"random", SampleRandom(100000, 1)},
        {"repetitive", SampleRepetitive(300000)},
        {"empty", {}},
        {"one byte", {'x'}},
    };
    return samples;
}

uint32_t Crc(const std::vector<uint8_t> &data) {
    return uint32_t(crc32(0, data.data(), uInt(data.size())));
}

void ExpectDecodes(const std::vector<uint8_t> &stream, const std::vector<uint8_t> &data,
                   const std::string &label) {
    InflateRun memory = InflateMemoryMode(stream, false, data.size());
    EXPECT_EQ(memory.result, 0) << label;
    EXPECT_FALSE(memory.overflow) << label;
    EXPECT_TRUE(memory.output == data) << label;
    // 48: the fast path runs for a few symbols after every refill.
    for (size_t chunk : {size_t(28672), size_t(1237), size_t(48), size_t(13)}) {
        if (chunk < 1000 && stream.size() > 200000) continue;
        InflateRun file = InflateFileMode(stream, false, chunk);
        EXPECT_EQ(file.result, 0) << label << ", chunk " << chunk;
        EXPECT_EQ(file.output.size(), data.size()) << label << ", chunk " << chunk;
        EXPECT_EQ(file.crc, Crc(data)) << label << ", chunk " << chunk;
    }
}

TEST(InflateAgainstZlib, EveryLevelAndStrategy) {
    const struct {
        const char *name;
        int strategy;
    } strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                      {"filtered", Z_FILTERED},
                      {"huffman-only", Z_HUFFMAN_ONLY},
                      {"rle", Z_RLE},
                      {"fixed", Z_FIXED}};
    for (const Sample &sample : Samples())
        for (int level = 0; level <= 9; ++level)
            for (auto strategy : strategies) {
                std::string label = std::string(sample.name) + " level " + std::to_string(level) +
                                    " " + strategy.name;
                ExpectDecodes(DeflateRaw(sample.data, level, strategy.strategy), sample.data,
                              label);
            }
}

TEST(InflateAgainstZlib, SmallWindowsAndManyBlockBoundaries) {
    const std::vector<uint8_t> &text = Samples()[0].data;
    for (int windowBits : {9, 12})
        ExpectDecodes(DeflateRaw(text, 9, Z_DEFAULT_STRATEGY, windowBits), text,
                      "window " + std::to_string(windowBits));
    // Full flushes add empty stored blocks, partial flushes empty fixed blocks, sync flushes
    // both; blocks then end at every place in the window.
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK})
        for (size_t every : {size_t(1), size_t(777), size_t(65536)}) {
            std::vector<uint8_t> data(text.begin(), text.begin() + (every == 1 ? 3000 : 200000));
            ExpectDecodes(DeflateRaw(data, 6, Z_DEFAULT_STRATEGY, 15, every, flush), data,
                          "flush " + std::to_string(flush) + " every " + std::to_string(every));
        }
}

// Compressed streams that are cut short or damaged must end the same way in every mode: the
// fast path may not change a result, the output or when the input counts as used up.
TEST(InflateAgainstZlib, DamagedStreamsEndAlikeInEveryMode) {
    std::vector<uint8_t> data = SampleText(50000);
    std::vector<uint8_t> binary = SampleBinary(30000);
    data.insert(data.end(), binary.begin(), binary.end());
    uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int level : {1, 6, 9}) {
        std::vector<uint8_t> stream = DeflateRaw(data, level, Z_DEFAULT_STRATEGY);
        ASSERT_LE(stream.size(), OneByteChunkLimit);
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> damaged = stream;
            if (round % 3 == 0) damaged.resize(next() % damaged.size());
            for (int flips = round % 3; flips > 0; --flips)
                damaged[next() % damaged.size()] ^= uint8_t(1u << (next() % 8));
            std::string label =
                "level " + std::to_string(level) + " round " + std::to_string(round);
            InflateAllWays(damaged, false, data.size() + 70000, label.c_str());
        }
    }
}

// Refills happen on the same bytes whatever the chunk size: a chunk of the host reader is
// refilled only when the decoder needs a byte beyond it, however early the fast path took
// bytes from it.
TEST(InflateAgainstZlib, RefillsFollowTheBytesTheDecoderNeeds) {
    std::vector<uint8_t> data = SampleText(100000);
    std::vector<uint8_t> stream = DeflateRaw(data, 6, Z_DEFAULT_STRATEGY);
    for (size_t cut : {stream.size(), stream.size() - 1, stream.size() / 3}) {
        std::vector<uint8_t> part(stream.begin(), stream.begin() + long(cut));
        // One-byte chunks: every byte the decoder asked for is one refill.
        InflateRun exact = InflateFileMode(part, false, 1);
        for (size_t chunk : {size_t(28672), size_t(4096), size_t(1001), size_t(64)}) {
            InflateRun run = InflateFileMode(part, false, chunk);
            EXPECT_EQ(size_t(run.refills), (size_t(exact.refills) + chunk - 1) / chunk)
                << "cut " << cut << ", chunk " << chunk;
            EXPECT_EQ(run.exhausted, exact.exhausted) << "cut " << cut << ", chunk " << chunk;
        }
    }
}

} // namespace
