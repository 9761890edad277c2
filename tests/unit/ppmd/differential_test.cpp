// Our decoder against the two compressors at hand, on real data: raw streams from the python
// `ppmd` package (restart and cut-off, orders 2 to 16, 1 to 256 MiB) and Zip entries from 7-Zip,
// many of them long enough to run the model out of memory again and again, plus the PPMd
// entries of archives from other projects.  Every byte must come out as it went in.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/support/ppmd_fixture.h"

namespace {

const std::vector<uint8_t> &Sample(const std::string &kind) {
    static std::map<std::string, std::vector<uint8_t>> samples;
    auto found = samples.find(kind);
    if (found != samples.end()) return found->second;
    std::vector<uint8_t> data;
    if (kind == "text")
        data = SampleText(4 << 20);
    else if (kind == "binary")
        data = SampleBinary(3 << 20);
    else if (kind == "random")
        data = SampleRandom(1 << 20);
    else if (kind == "repetitive")
        data = SampleRepetitive(4 << 20);
    return samples[kind] = data;
}

struct PythonCase {
    const char *kind; // sample data
    size_t bytes;     // how much of it
    int order;        // model order
    int megabytes;    // model memory
    int method;       // 0 restart, 1 cut off
};

std::ostream &operator<<(std::ostream &os, const PythonCase &c) {
    return os << c.kind << " " << c.bytes << " B, order " << c.order << ", " << c.megabytes
              << " MiB, method " << c.method;
}

class PpmdAgainstPython : public ::testing::TestWithParam<PythonCase> {};

// At 1 MiB the text area holds 131,128 bytes: text and binaries of megabytes, and random data
// (almost every byte of which is learned), run the model out of memory many times.
const PythonCase PythonCases[] = {
    {"text", 4 << 20, 2, 1, 0},
    {"text", 4 << 20, 3, 1, 1},
    {"text", 2 << 20, 4, 2, 0},
    {"binary", 2 << 20, 5, 1, 1},
    {"binary", 3 << 20, 6, 1, 0},
    {"random", 1 << 20, 7, 1, 1},
    {"random", 1 << 20, 8, 1, 0},
    {"text", 3 << 20, 9, 3, 1},
    {"repetitive", 4 << 20, 10, 1, 0},
    {"text", 2 << 20, 11, 16, 1},
    {"binary", 2 << 20, 12, 1, 1},
    {"text", 1 << 20, 13, 64, 0},
    {"random", 600000, 14, 1, 1},
    {"text", 4 << 20, 15, 1, 0},
    {"text", 4 << 20, 16, 1, 1},
    {"binary", 1 << 20, 16, 2, 0},
    {"text", 1 << 20, 16, 256, 1},
    {"repetitive", 1 << 20, 6, 256, 0},
    {"text", 0, 6, 1, 0},
};

TEST_P(PpmdAgainstPython, DecodesTheStreamByteForByte) {
    const PythonCase &c = GetParam();
    std::vector<uint8_t> data(Sample(c.kind).begin(),
                              Sample(c.kind).begin() +
                                  long(std::min(c.bytes, Sample(c.kind).size())));
    std::vector<uint8_t> stream = PythonPpmdStream(data, c.order, c.megabytes, c.method);
    ASSERT_GE(stream.size(), 2u);
    PpmdRunResult r = RunPpmd(stream);
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.outcome.failed) << r.outcome.fatalText << r.outcome.internalSource;
    ASSERT_EQ(r.output.size(), data.size());
    EXPECT_TRUE(r.output == data);
}

INSTANTIATE_TEST_SUITE_P(Streams, PpmdAgainstPython, ::testing::ValuesIn(PythonCases));

// The reader hands the stream over in chunks of any size, also one byte at a time.
TEST(PpmdAgainstPythonChunks, ChunkBoundariesDoNotMatter) {
    std::vector<uint8_t> data(Sample("text").begin(), Sample("text").begin() + 200000);
    std::vector<uint8_t> stream = PythonPpmdStream(data, 6, 1, 1);
    for (size_t chunk : {size_t(1), size_t(3), size_t(4096), size_t(28672)}) {
        PpmdRunResult r = RunPpmd(stream, chunk);
        EXPECT_EQ(r.code, 0) << chunk;
        EXPECT_TRUE(r.output == data) << chunk;
    }
}

struct SevenZipCase {
    const char *options; // 7zz switches
    int method;          // the restoration method 7-Zip chooses for them
};

class PpmdAgainstSevenZip : public ::testing::TestWithParam<SevenZipCase> {};

const SevenZipCase SevenZipCases[] = {
    {"-mo=2 -mmem=1m", 0},
    {"-mo=6 -mmem=1m", 0},
    {"-mx=9 -mo=16 -mmem=1m", 1},
    {"-mx=9 -mo=4 -mmem=2m", 1},
    {"-mx=9", 1},
    {"-mo=8 -mmem=64m", 0},
    {"-mx=9 -mo=10 -mmem=1m -psecret", 1},
};

TEST_P(PpmdAgainstSevenZip, DecodesEveryEntry) {
    const SevenZipCase &c = GetParam();
    std::vector<SampleFile> files = {{"text", Sample("text")},
                                     {"binary", Sample("binary")},
                                     {"random", Sample("random")},
                                     {"repetitive", Sample("repetitive")},
                                     {"short.txt", SampleText(3000)}};
    std::vector<ZipFixtureEntry> entries;
    ASSERT_TRUE(SevenZipPpmdEntries(files, c.options, &entries));
    int decoded = 0;
    for (const ZipFixtureEntry &e : entries) {
        if (e.method != 98) continue; // 7-Zip stores what does not shrink
        const char *password = (e.flags & 1) ? "secret" : nullptr;
        uint8_t check = (e.flags & 8) ? uint8_t(e.time >> 8) : uint8_t(e.crc >> 24);
        PpmdRunResult r = RunPpmd(e.data, 28672, password, check);
        EXPECT_EQ(r.code, 0) << e.name;
        EXPECT_EQ(r.output.size(), e.uncompressedSize) << e.name;
        EXPECT_EQ(r.crc, e.crc) << e.name;
        if (!password) {
            EXPECT_EQ(e.data[1] >> 4, c.method) << e.name;
        }
        ++decoded;
    }
    EXPECT_GE(decoded, 4);
}

INSTANTIATE_TEST_SUITE_P(Archives, PpmdAgainstSevenZip, ::testing::ValuesIn(SevenZipCases));

TEST(PpmdOutsideArchives, DecodesThePpmdEntriesOfOtherProjects) {
    struct Case {
        const char *file;
        int entries; // method 98 entries in it
    } cases[] = {{"infozip-testmake_ppmd.zip", 2},
                 {"libarchive-ppmd8.zipx", 1},
                 {"libarchive-ppmd8_multi.zipx", 3},
                 {"sharpcompress-Zip.ppmd.zip", 3},
                 {"sharpcompress-Zip.ppmd.dd.zip", 3}};
    if (OutsideArchive("").empty()) GTEST_SKIP() << "no archives from other projects";
    for (const Case &c : cases) {
        std::vector<ZipFixtureEntry> entries;
        std::string error;
        ASSERT_TRUE(ParseZip(ReadFileBytes(OutsideArchive(c.file)), &entries, &error))
            << c.file << ": " << error;
        int decoded = 0;
        for (const ZipFixtureEntry &e : entries) {
            if (e.method != 98) continue;
            PpmdRunResult r = RunPpmd(e.data);
            EXPECT_EQ(r.code, 0) << c.file << " " << e.name;
            EXPECT_EQ(r.output.size(), e.uncompressedSize) << c.file << " " << e.name;
            EXPECT_EQ(r.crc, e.crc) << c.file << " " << e.name;
            ++decoded;
        }
        EXPECT_EQ(decoded, c.entries) << c.file;
    }
}

} // namespace
