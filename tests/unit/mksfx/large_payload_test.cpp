// A payload of 1.5 GiB: the finished file must still be one that Windows can map, so the payload
// section claims one page of address space however large its raw data.  The input is a stored
// entry of zeros written as a sparse file.  Slow (it writes 1.5 GiB): runs only with
// TARVEK_SLOW_TESTS=1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Builds a self-extractor from a 1.5 GiB archive and checks its headers, its end record and its
// readability, then interrupts a second such build to see that nothing is left behind.
// WriteSparseZip makes the input with Put, and ReadPart fetches the two ends of the result, so the
// whole output is never held in memory. Both tests are skipped unless TARVEK_SLOW_TESTS is exactly
// 1.
constexpr uint32_t PayloadBytes = 1536u << 20; // 1.5 GiB

// Appends the low `width` bytes of `value`, lowest first, as Zip stores numbers: 0x04034b50
// becomes 50 4b 03 04.
void Put(std::vector<uint8_t> *b, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) b->push_back(uint8_t(value >> (8 * i)));
}

// Writes a Zip file holding one stored entry of `size` zero bytes; the data is a hole.
bool WriteSparseZip(const std::string &path, uint32_t size) {
    // One block of 1 MiB is fed to the CRC again and again, 1536 times for 1.5 GiB, instead of
    // allocating the whole payload.
    std::vector<uint8_t> zeros(1 << 20, 0);
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint32_t done = 0; done < size; done += uint32_t(zeros.size()))
        crc =
            crc32(crc, zeros.data(), uInt(std::min<uint32_t>(size - done, uint32_t(zeros.size()))));
    const std::string name = "zeros.bin";
    std::vector<uint8_t> local, central;
    Put(&local, 0x04034b50u, 4);
    // Version needed, flags, method 0 (stored), time and date; the date 0x21 is month 1 << 5 | day
    // 1, the first of January 1980.
    for (uint32_t v : {10u, 0u, 0u, 0u, 0x21u}) Put(&local, v, 2);
    Put(&local, uint32_t(crc), 4);
    Put(&local, size, 4);
    Put(&local, size, 4);
    Put(&local, uint32_t(name.size()), 2);
    Put(&local, 0, 2);
    local.insert(local.end(), name.begin(), name.end());
    Put(&central, 0x02014b50u, 4);
    for (uint32_t v : {20u, 10u, 0u, 0u, 0u, 0x21u}) Put(&central, v, 2);
    Put(&central, uint32_t(crc), 4);
    Put(&central, size, 4);
    Put(&central, size, 4);
    for (uint32_t v : {uint32_t(name.size()), 0u, 0u, 0u, 0u}) Put(&central, v, 2);
    Put(&central, 0, 4);
    Put(&central, 0, 4);
    central.insert(central.end(), name.begin(), name.end());
    // Both values must be taken here, before the end record is appended to the same buffer, or the
    // directory size would include it. With a 9-letter name the local header takes 30 + 9 = 39
    // bytes, so the directory starts at 39 + size.
    uint32_t directoryOffset = uint32_t(local.size()) + size;
    uint32_t directorySize = uint32_t(central.size());
    Put(&central, 0x06054b50u, 4);
    for (uint32_t v : {0u, 0u, 1u, 1u}) Put(&central, v, 2);
    Put(&central, directorySize, 4);
    Put(&central, directoryOffset, 4);
    Put(&central, 0, 2);

    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Seeking over the data instead of writing it leaves the hole, which reads back as zeros.
    bool ok = std::fwrite(local.data(), 1, local.size(), f) == local.size() &&
              fseeko(f, off_t(directoryOffset), SEEK_SET) == 0 &&
              std::fwrite(central.data(), 1, central.size(), f) == central.size();
    // fclose comes first so that the file is closed even after a failed write; its result counts
    // because buffered bytes may fail to reach the disk there.
    return std::fclose(f) == 0 && ok;
}

// The first `count` bytes and the last `count` bytes of a file.
std::vector<uint8_t> ReadPart(const std::string &path, bool fromEnd, size_t count, off_t *size) {
    std::vector<uint8_t> part(count);
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    fseeko(f, 0, SEEK_END);
    *size = ftello(f);
    fseeko(f, fromEnd ? *size - off_t(count) : 0, SEEK_SET);
    part.resize(std::fread(part.data(), 1, count, f));
    std::fclose(f);
    return part;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(LargePayload, OneAndAHalfGibibytesMapOnePage) {
    const char *slow = std::getenv("TARVEK_SLOW_TESTS");
    if (!slow || std::string(slow) != "1") GTEST_SKIP() << "set TARVEK_SLOW_TESTS=1";
    std::string dir = FixtureTempDir("mksfx-large");
    ASSERT_TRUE(WriteSparseZip(dir + "/in.zip", PayloadBytes));

    auto start = std::chrono::steady_clock::now();
    RunResult run = RunMksfx({"-o", "out.exe", "in.zip"}, dir);
    double buildSeconds = SecondsSince(start);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::printf("[ timing ] mksfx wrote the 1.5 GiB file in %.1f s\n", buildSeconds);

    off_t size = 0;
    std::vector<uint8_t> stub = ReadFileBytes(StubPath());
    // The extra 4096 bytes must reach past the customization block to the first local header,
    // where the range of the CRC check below ends.
    std::vector<uint8_t> head = ReadPart(dir + "/out.exe", false, stub.size() + 4096, &size);
    PeFile pe, stubPe;
    StubFields header;
    ASSERT_TRUE(ReadPe(head, &pe));
    ASSERT_TRUE(ReadPe(stub, &stubPe));
    ASSERT_TRUE(ReadStubFields(head, &header));
    const PeSection &payload = pe.sections.back();
    EXPECT_EQ(payload.name, "_tarvek_");
    EXPECT_EQ(payload.rawPointer + uint64_t(payload.rawSize), uint64_t(size));
    EXPECT_GT(payload.rawSize, PayloadBytes);
    EXPECT_EQ(payload.virtualSize, pe.sectionAlignment);
    EXPECT_EQ(pe.sizeOfImage, stubPe.sizeOfImage + pe.sectionAlignment)
        << "the image grows by one page, not by the payload";
    EXPECT_EQ(header.totalSize, PayloadBytes);
    EXPECT_EQ(header.storedCrc,
              RangeCrc(head, pe.ntHeaders + 248, header.firstLocal, header.offset + 8));

    std::vector<uint8_t> tail = ReadPart(dir + "/out.exe", true, 65536, &size);
    // endRecord is an offset in the whole file, so the tail's own start is subtracted to index
    // into `tail`.
    size_t endAt = header.endRecord - size_t(size - off_t(tail.size()));
    EXPECT_EQ(Read32(tail, endAt), 0x06054b50u);
    // Directory offset plus directory size must land on the end record, which holds only if
    // offsets count from the start of the program file and not of the archive within it.
    EXPECT_EQ(Read32(tail, endAt + 16) + Read32(tail, endAt + 12), header.endRecord);

    start = std::chrono::steady_clock::now();
    RunResult test = RunCommand("cd " + ShellQuote(dir) + " && 7zz t -tzip out.exe");
    std::printf("[ timing ] 7zz t took %.1f s\n", SecondsSince(start));
    EXPECT_EQ(test.exitCode, 0) << test.output;
}

// A build that is interrupted leaves neither the output nor its temporary file.
TEST(LargePayload, InterruptedBuildLeavesNothing) {
    const char *slow = std::getenv("TARVEK_SLOW_TESTS");
    if (!slow || std::string(slow) != "1") GTEST_SKIP() << "set TARVEK_SLOW_TESTS=1";
    std::string dir = FixtureTempDir("mksfx-interrupt");
    ASSERT_TRUE(WriteSparseZip(dir + "/in.zip", PayloadBytes));
    std::string command = "cd " + ShellQuote(dir) + " && timeout -s TERM 0.5 " +
                          ShellQuote(MKSFX_BINARY) + " --stub " + ShellQuote(StubPath()) +
                          " -o out.exe in.zip";
    // timeout exits with 124 when it had to send the signal, so any other code means the
    // interruption was not tested.
    EXPECT_EQ(RunCommand(command).exitCode, 124) << "the build ended before the signal";
    EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"in.zip"});
}

} // namespace
