// The finished file's head: the StubHeader fields, the flags per option, the stored CRC, the
// customization block, the payload section and the PE checksum.
#include <gtest/gtest.h>

#include <random>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

class LayoutTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Dir = FixtureTempDir("mksfx-layout");
        ASSERT_FALSE(Dir.empty());
        std::string make = "cd " + ShellQuote(Dir) +
                           " && mkdir src && seq 1 30000 > src/numbers.txt"
                           " && head -c 20000 /dev/urandom > src/noise.bin && echo hi > src/hi.txt"
                           " && zip -qr in.zip src";
        ASSERT_EQ(RunShell(make), 0);
        Stub = ReadFileBytes(StubPath());
        ASSERT_FALSE(Stub.empty()) << "no stub at " << StubPath();
        ASSERT_TRUE(ReadPe(Stub, &StubPe));
    }

    // Builds in.zip with `options` and reads the result.
    static FinishedFile Build(std::vector<std::string> options) {
        options.insert(options.end(), {"-o", "out.exe", "in.zip"});
        RunResult run = RunMksfx(options, Dir);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        FinishedFile file;
        std::string error;
        EXPECT_TRUE(ReadFinished(Dir + "/out.exe", &file, &error)) << error;
        return file;
    }

    static std::string Dir;
    static std::vector<uint8_t> Stub;
    static PeFile StubPe;
};
std::string LayoutTest::Dir;
std::vector<uint8_t> LayoutTest::Stub;
PeFile LayoutTest::StubPe;

TEST_F(LayoutTest, HeaderPointsAtBlockArchiveAndEndRecord) {
    FinishedFile file = Build({});
    const StubFields &h = file.header;
    EXPECT_EQ(h.customization, Stub.size()) << "the block starts right after the stub";
    ASSERT_GT(h.firstLocal, h.customization);
    std::string block;
    EXPECT_TRUE(InflateExactly(file.bytes, h.customization, h.firstLocal - h.customization, &block))
        << "the block must end exactly at the first local header";
    EXPECT_EQ(Read32(file.bytes, h.firstLocal), 0x04034b50u);
    EXPECT_EQ(Read32(file.bytes, h.endRecord), 0x06054b50u);
    EXPECT_EQ(h.endRecord + 22 + Read16(file.bytes, h.endRecord + 20), file.bytes.size());
    EXPECT_EQ(h.entryPoint, file.pe.entryPoint);
    EXPECT_EQ(h.entryPoint, StubPe.entryPoint);
    EXPECT_NE(h.completion, 0);

    std::vector<ZipFixtureEntry> input;
    std::string error;
    ASSERT_TRUE(ParseZip(ReadFileBytes(Dir + "/in.zip"), &input, &error)) << error;
    uint32_t total = 0;
    for (const auto &e : input) total += e.uncompressedSize;
    EXPECT_EQ(h.totalSize, total);
}

// Everything of the stub outside the fields the builder owns stays as it was: the program's code
// and data must not be touched.
TEST_F(LayoutTest, StubBytesChangeOnlyInPatchedFields) {
    FinishedFile file = Build({"--overwrite"});
    ASSERT_GE(file.bytes.size(), Stub.size());
    size_t nt = StubPe.ntHeaders;
    size_t slot = nt + 248 + 40 * StubPe.sections.size();
    auto owned = [&](size_t at) {
        auto inField = [&](size_t field, size_t width) {
            return at >= field && at < field + width;
        };
        return inField(nt + 6, 2) || inField(nt + 24 + 8, 4) || inField(nt + 24 + 56, 4) ||
               inField(nt + 24 + 64, 4) || inField(slot, 40) || inField(file.header.offset + 8, 50);
    };
    for (size_t at = 0; at < Stub.size(); ++at)
        if (!owned(at)) {
            ASSERT_EQ(file.bytes[at], Stub[at]) << "changed byte at " << at;
        }
}

struct FlagCase {
    std::vector<std::string> options;
    uint32_t flags;
};

TEST_F(LayoutTest, FlagsFollowOptions) {
    // Bit 11 (the self-check leaves the headers out, so that the file can be signed) is the
    // default.
    const FlagCase cases[] = {
        {{}, 0x800},
        {{"--overwrite"}, 0x802},
        {{"--title", "T"}, 0x810},
        {{"--auto"}, 0xA00},
        {{"--crc-from-sections"}, 0x800},
        {{"--check-whole-file"}, 0},
        {{"--install-verb"}, 0x20800},
        {{"--title-caption"}, 0x40800},
        {{"--ask", "yesno"}, 0x80800},
        {{"--ask", "okcancel"}, 0x180800},
        {{"--hidden"}, 0x400800},
        {{"--no-crc", "--message", "m", "--folder", "."}, 0x800},
        {{"--overwrite", "--title=T", "--auto", "--install-verb", "--title-caption",
          "--ask=okcancel", "--hidden", "--check-whole-file"},
         0x5E0212},
    };
    for (const FlagCase &c : cases) {
        std::string shown;
        for (const auto &o : c.options) shown += o + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(Build(c.options).header.flags, c.flags);
    }
}

// The program checks the range [0 or e_lfanew + 248, first local header) with the CRC field as
// zero; the CRC here comes from the program's own routine, not from the builder's zlib.
TEST_F(LayoutTest, StoredCrcCoversTheRangeTheFlagSelects) {
    FinishedFile whole = Build({"--check-whole-file"});
    const StubFields &h = whole.header;
    EXPECT_EQ(h.storedCrc, RangeCrc(whole.bytes, 0, h.firstLocal, h.offset + 8));
    EXPECT_NE(h.storedCrc,
              RangeCrc(whole.bytes, whole.pe.ntHeaders + 248, h.firstLocal, h.offset + 8));

    for (const char *sectionsOption : {"", "--crc-from-sections"}) {
        SCOPED_TRACE(sectionsOption);
        FinishedFile sections = Build(*sectionsOption ? std::vector<std::string>{sectionsOption}
                                                      : std::vector<std::string>{});
        const StubFields &s = sections.header;
        EXPECT_EQ(s.storedCrc, RangeCrc(sections.bytes, sections.pe.ntHeaders + 248, s.firstLocal,
                                        s.offset + 8));
    }

    EXPECT_EQ(Build({"--no-crc"}).header.storedCrc, 0u);
}

// The finished file carries the checksum of all its bytes, the stored CRC included.  Only a
// whole-file self-check, whose range holds the checksum, leaves it zero: each would have to
// cover the other.  The checksum lies in the NT headers, outside the default's range, where
// signing rewrites it.
TEST_F(LayoutTest, PeChecksumCoversTheFinishedFile) {
    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
             {}, {"--no-crc"}, {"--crc-from-sections", "--message", "m"}}) {
        SCOPED_TRACE(options.empty() ? "default" : options[0]);
        FinishedFile file = Build(options);
        EXPECT_NE(file.pe.checkSum, 0u);
        EXPECT_EQ(file.pe.checkSum, PeChecksum(file.bytes, file.pe));
        EXPECT_LT(file.pe.ntHeaders + 24 + 64, file.pe.ntHeaders + 248u);
    }
    EXPECT_EQ(Build({"--check-whole-file"}).pe.checkSum, 0u);
}

TEST_F(LayoutTest, WholeFileCheckContradictingOtherChecksIsBadUsage) {
    for (const char *other : {"--no-crc", "--crc-from-sections"}) {
        SCOPED_TRACE(other);
        RunResult run = RunMksfx({"--check-whole-file", other, "-o", "refused.exe", "in.zip"}, Dir);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.output.find("--check-whole-file goes with neither"), std::string::npos)
            << run.output;
        EXPECT_EQ(RunShell("test ! -e " + ShellQuote(Dir + "/refused.exe")), 0);
    }
}

TEST_F(LayoutTest, CustomizationBlockHoldsEightFieldsInOrder) {
    std::string eightBit = "caf\xe9 \\n stays";
    FinishedFile file =
        Build({"--folder", "C:\\Out dir", "--command", "setup.exe", "--args", "-q  /x", "--message",
               eightBit, "--title", "Title", "--about", "About text", "--info", "built today"});
    std::string block;
    ASSERT_TRUE(InflateExactly(file.bytes, file.header.customization,
                               file.header.firstLocal - file.header.customization, &block));
    ASSERT_EQ(block.back(), '\0');
    std::vector<std::string> expected = {"C:\\Out dir", "setup.exe", "-q  /x",     "",
                                         eightBit,      "Title",     "About text", "built today"};
    EXPECT_EQ(SplitFields(block), expected);

    FinishedFile plain = Build({});
    ASSERT_TRUE(InflateExactly(plain.bytes, plain.header.customization,
                               plain.header.firstLocal - plain.header.customization, &block));
    EXPECT_EQ(block, std::string(8, '\0'));
}

struct FieldCase {
    const char *option;
    size_t capacity; // characters including the terminator
    int field;       // index in the block
};

TEST_F(LayoutTest, FieldsTakeCapacityMinusOneAndRefuseMore) {
    const FieldCase cases[] = {{"--folder", 261, 0},  {"--command", 257, 1}, {"--args", 257, 2},
                               {"--message", 514, 4}, {"--title", 65, 5},    {"--about", 516, 6},
                               {"--info", 512, 7}};
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.option);
        std::string longest(c.capacity - 1, 'x');
        FinishedFile file = Build({c.option, longest});
        std::string block;
        ASSERT_TRUE(InflateExactly(file.bytes, file.header.customization,
                                   file.header.firstLocal - file.header.customization, &block));
        EXPECT_EQ(SplitFields(block).at(size_t(c.field)), longest);

        RunResult run = RunMksfx({c.option, longest + "x", "-o", "refused.exe", "in.zip"}, Dir);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find(std::string(c.option) + ": text of " +
                                  std::to_string(c.capacity) +
                                  " bytes; the self-extractor takes "
                                  "at most " +
                                  std::to_string(c.capacity - 1)),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(RunShell("test ! -e " + ShellQuote(Dir + "/refused.exe")), 0);

        // Tests of the self-extractor's internal error need a field that fills its buffer.
        FinishedFile full = Build({"--allow-full-fields", c.option, longest + "x"});
        ASSERT_TRUE(InflateExactly(full.bytes, full.header.customization,
                                   full.header.firstLocal - full.header.customization, &block));
        EXPECT_EQ(SplitFields(block).at(size_t(c.field)), longest + "x");
    }
}

// The texts are marked as UTF-8 (SfxFlags bit 23) only when one of them is not ASCII and all of
// them are UTF-8: ASCII texts read the same in every code page, and bytes that are no UTF-8 are
// a text in the target's ANSI code page, which must stay unmarked to be shown as it was meant.
TEST_F(LayoutTest, TextsAreMarkedUtf8OnlyWhenTheyAreAndNeedIt) {
    constexpr uint32_t Utf8Texts = 1u << 23;
    const struct {
        std::vector<std::string> options;
        bool marked;
    } cases[] = {
        {{}, false},
        {{"--title", "Setup", "--folder", "C:\\Program Files\\x"}, false},
        {{"--message", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}, true}, // Привет
        {{"--folder", "C:\\\xe6\x97\xa5\xe6\x9c\xac"}, true},                      // C:\日本
        {{"--about", "caf\xe9"}, false}, // café in code page 1252
        {{"--about", "caf\xe9", "--title", "\xc5\x81\xc3\xb3\x64\xc5\xba"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "no texts" : c.options[1]);
        FinishedFile file = Build(c.options);
        EXPECT_EQ((file.header.flags & Utf8Texts) != 0, c.marked);
        if (c.options.empty()) continue;
        std::string block;
        ASSERT_TRUE(InflateExactly(file.bytes, file.header.customization,
                                   file.header.firstLocal - file.header.customization, &block));
        EXPECT_NE(block.find(c.options[1]), std::string::npos) << "the text is kept as given";
    }
}

// A text of characters that take more than one byte each is refused by its bytes, and the
// message says how many characters it has, which is what its writer counted.
TEST_F(LayoutTest, ByteLimitOfATextInUtf8IsExplained) {
    std::string cyrillic;
    for (int i = 0; i < 40; ++i) cyrillic += "\xd0\x96"; // Ж, two bytes
    Build({"--title", cyrillic.substr(0, 64)});
    RunResult run = RunMksfx({"--title", cyrillic, "-o", "refused.exe", "in.zip"}, Dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("--title: text of 80 bytes (40 characters in UTF-8); the "
                              "self-extractor takes at most 64 bytes"),
              std::string::npos)
        << run.output;
}

// Fields that each fit but together do not compress below the block limit are refused before
// anything is written.
TEST_F(LayoutTest, BlockOverCompressedLimitIsRefused) {
    std::mt19937 random(5);
    auto noise = [&](size_t length) {
        std::string text;
        while (text.size() < length) text += char('!' + random() % 90);
        return text;
    };
    RunResult run = RunMksfx({"--message", noise(513), "--about", noise(515), "--info", noise(511),
                              "--folder", noise(260), "-o", "refused.exe", "in.zip"},
                             Dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("customization block of "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("at most 1256"), std::string::npos) << run.output;
    EXPECT_EQ(RunShell("test ! -e " + ShellQuote(Dir + "/refused.exe")), 0);
}

TEST_F(LayoutTest, PayloadSectionFollowsTheStub) {
    FinishedFile file = Build({});
    const PeFile &pe = file.pe;
    ASSERT_EQ(pe.sections.size(), StubPe.sections.size() + 1);
    const PeSection &payload = pe.sections.back();
    const PeSection &previous = pe.sections[pe.sections.size() - 2];
    uint32_t alignment = pe.sectionAlignment;
    EXPECT_EQ(payload.name, "_tarvek_");
    EXPECT_EQ(payload.rawPointer, Stub.size()) << "raw data at the stub's old end";
    EXPECT_EQ(payload.rawPointer + payload.rawSize, file.bytes.size()) << "file ends with it";
    EXPECT_EQ(payload.rawSize % pe.fileAlignment, 0u);
    EXPECT_EQ(payload.virtualSize, alignment) << "only one page of the payload is mapped";
    uint32_t previousEnd = previous.virtualAddress + previous.virtualSize;
    EXPECT_EQ(payload.virtualAddress, (previousEnd + alignment - 1) / alignment * alignment);
    EXPECT_EQ(pe.sizeOfImage, payload.virtualAddress + alignment);
    EXPECT_EQ(payload.characteristics, 0x42000040u);
    EXPECT_LE(pe.ntHeaders + 248 + 40 * pe.sections.size(), pe.sizeOfHeaders);
}

// Without --stub the builder takes the cross build's stub beside its own build tree.
TEST_F(LayoutTest, DefaultStubIsTheCrossBuildsOutput) {
    if (std::getenv("TARVEK_STUB")) GTEST_SKIP() << "TARVEK_STUB names another stub";
    ASSERT_EQ(RunMksfx({"-o", "default.exe", "in.zip"}, Dir, false).exitCode, 0);
    Build({});
    EXPECT_TRUE(ReadFileBytes(Dir + "/default.exe") == ReadFileBytes(Dir + "/out.exe"));
}

} // namespace
