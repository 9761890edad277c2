// Zip entries written by other programs: Deflate64 and Deflate made by 7-Zip at test time, and
// the archives of other projects' test suites.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/inflate_corpus.h"
#include "tests/support/inflate_runner.h"
#include "tests/support/zip_fixture.h"

namespace {

// Holds the inflater to what each zip entry says about itself: ParseZip yields the compressed
// bytes, method, size and CRC, and ExpectEntryDecodes compares the decoded output with the last
// two. Both tests gather archives, parse them and pass the entries to that helper, and skip
// themselves when the tool or the folder they need is absent. The helper uses non-fatal checks, so
// one bad entry does not hide the next, and the label tells which one failed.
constexpr uint16_t MethodDeflate = 8;
constexpr uint16_t MethodDeflate64 = 9;
// Decodes one entry in memory mode and in file mode with two chunk sizes; checks size and CRC.
void ExpectEntryDecodes(const ZipFixtureEntry &entry, const std::string &label) {
    // Any method but 9 is decoded as plain Deflate, so callers must first drop stored and
    // encrypted entries.
    const bool deflate64 = entry.method == MethodDeflate64;
    InflateRun memory = InflateMemoryMode(entry.data, deflate64, entry.uncompressedSize);
    EXPECT_EQ(memory.result, 0) << label;
    EXPECT_FALSE(memory.overflow) << label;
    EXPECT_EQ(memory.output.size(), entry.uncompressedSize) << label;
    // Here zlib computes the CRC from the output bytes; the file-mode runs below compare the CRC
    // that the run itself reports.
    EXPECT_EQ(uint32_t(crc32(0, memory.output.data(), uInt(memory.output.size()))), entry.crc)
        << label;
    // 777 does not divide 28672, so the two passes break the compressed data at different places.
    for (size_t chunk : {size_t(28672), size_t(777)}) {
        InflateRun file = InflateFileMode(entry.data, deflate64, chunk);
        EXPECT_EQ(file.result, 0) << label << ", chunk " << chunk;
        EXPECT_EQ(file.output.size(), entry.uncompressedSize) << label << ", chunk " << chunk;
        EXPECT_EQ(file.crc, entry.crc) << label << ", chunk " << chunk;
    }
}

// Content that makes a Deflate64 encoder use what only Deflate64 has: matches longer than 258
// bytes and distances beyond 32 KiB.
std::vector<uint8_t> FarRepeats() {
    std::vector<uint8_t> block = SampleRandom(50000, 9);
    std::vector<uint8_t> data;
    for (int i = 0; i < 4; ++i) {
        data.insert(data.end(), block.begin(), block.end());
        // The runs are 20000, 21000, 22000 and 23000 bytes of one value each, far past 258, which
        // brings the whole to 286000 bytes.
        data.insert(data.end(), 20000 + i * 1000, uint8_t('z' + i));
    }
    return data;
}

TEST(InflateZipEntries, SevenZipDeflate64AndDeflate) {
    if (RunShell("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz not installed";
    const std::string dir = FixtureTempDir("inflate-7z");
    ASSERT_FALSE(dir.empty());
    const struct {
        const char *name;
        std::vector<uint8_t> data;
    } files[] = {{"text.txt", SampleText(600000)},
                 {"binary.bin", SampleBinary(600000)},
                 {"random.bin", SampleRandom(70000, 3)},
                 {"repeats.bin", FarRepeats()},
                 {"runs.bin", SampleRepetitive(400000)}};
    // Each name brings its own leading blank and is not quoted for the shell, so the names in the
    // table must hold no blanks.
    std::string names;
    for (const auto &f : files) {
        ASSERT_TRUE(WriteFileBytes(dir + "/" + f.name, f.data));
        names += std::string(" ") + f.name;
    }
    for (const char *method : {"Deflate64", "Deflate"})
        for (const char *level : {"1", "9"}) {
            // Method and level together keep the four archives apart; "7zz a" would add to one
            // that already exists.
            const std::string zip = dir + "/" + method + level + ".zip";
            ASSERT_EQ(RunShell("cd '" + dir + "' && 7zz a -bso0 -bsp0 -mmt=2 -tzip -mm=" + method +
                               " -mx=" + level + " '" + zip + "'" + names),
                      0);
            std::vector<ZipFixtureEntry> entries;
            std::string error;
            ASSERT_TRUE(ParseZip(ReadFileBytes(zip), &entries, &error)) << error;
            // The loop below sees only the entries present, so a missing one would otherwise pass
            // unnoticed.
            ASSERT_EQ(entries.size(), std::size(files));
            for (const ZipFixtureEntry &entry : entries) {
                // Random bytes do not shrink, so this one file may be stored; any other stored
                // entry fails the method check.
                if (entry.method == 0 && entry.name == "random.bin") continue; // stored
                EXPECT_EQ(entry.method,
                          std::string(method) == "Deflate64" ? MethodDeflate64 : MethodDeflate);
                ExpectEntryDecodes(entry, std::string(method) + " -mx=" + level + " " + entry.name);
            }
        }
}

TEST(InflateZipEntries, OtherProjectsArchives) {
    std::string base = OutsideArchive("");
    DIR *folder = base.empty() ? nullptr : opendir(base.c_str());
    if (!folder) GTEST_SKIP() << "no archives from other projects";
    std::vector<std::string> archives;
    while (dirent *e = readdir(folder)) {
        std::string name = e->d_name;
        if (name.find(".zip") != std::string::npos) archives.push_back(name);
    }
    closedir(folder);
    // readdir promises no order; sorting keeps the failure output comparable between runs.
    std::sort(archives.begin(), archives.end());
    int deflate64Entries = 0;
    for (const std::string &name : archives) {
        std::vector<ZipFixtureEntry> entries;
        std::string error;
        if (!ParseZip(ReadFileBytes(OutsideArchive(name)), &entries, &error))
            continue; // the damaged archives
        for (const ZipFixtureEntry &entry : entries) {
            if (entry.flags & 1) continue; // encrypted
            if (entry.method != MethodDeflate && entry.method != MethodDeflate64) continue;
            deflate64Entries += entry.method == MethodDeflate64;
            ExpectEntryDecodes(entry, name + ": " + entry.name);
        }
    }
    // Archives that do not parse are passed over silently, so this minimum keeps the test from
    // succeeding with little or no Deflate64 decoded.
    EXPECT_GE(deflate64Entries, 5);
}

} // namespace
