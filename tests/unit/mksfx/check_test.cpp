// mksfx --check: finished files that are good pass with a table of their entries; every kind of
// damage is found and named, without Wine, by the program's own decoders and record checks.
#include <gtest/gtest.h>

#include <functional>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Builds self-extracting files from one small source folder and runs the real mksfx binary with
// --check on them, judging it by exit code and printed text. CheckGoodTest leaves the built file
// as it is and looks for table lines. CheckDamageTest parses the built file, lets its case edit
// the bytes in memory, writes them back and expects exit code 1 with a given message. The damage
// functions take their offsets from the FinishedFile parsed before the edit, and from
// LocalHeaderOf and DataOf, which walk the archive's own records. The last two tests cover a wrong
// password and wrong usage, where the message must differ from the one for damage.
RunResult Check(const std::string &dir, const std::string &file, const std::string &extra = "") {
    // Only the folder and the binary are quoted: `file` must be a plain name, and `extra` must
    // begin with a blank, as in " --password secret". Changing into the folder first keeps
    // messages to the bare name, which the tests match as "mksfx: out.exe: ".
    return RunCommand("cd " + ShellQuote(dir) + " && " + ShellQuote(MKSFX_BINARY) + " --check " +
                      file + extra);
}

// A source folder with a compressible file, noise that is stored, and a folder.
std::string SourceFolder() {
    // Made on the first call and kept for the process, so the random noise is the same for each
    // test that runs in it. Tests copy the folder and work on the copy.
    static std::string dir;
    if (dir.empty()) {
        dir = FixtureTempDir("mksfx-check-source");
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns a string.
        EXPECT_EQ(RunShell("cd " + ShellQuote(dir) +
                           " && mkdir -p src/sub && seq 1 60000 > src/sub/n.txt"
                           " && head -c 5000 /dev/urandom > src/noise.bin && echo hi > src/a.txt"),
                  0);
    }
    return dir + "/src";
}

struct GoodCase {
    const char *name;
    const char *make;                 // makes in.zip from src (empty: build from src itself)
    std::vector<std::string> options; // for the build
    // Appended to the command line as it stands, so a non-empty value starts with a blank.
    const char *checkOptions;         // for the check
    // Matched as substrings, with the exact run of blanks between the columns; a change to the
    // table's layout breaks them.
    std::vector<std::string> shown;   // lines of the table that must appear
};

class CheckGoodTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(CheckGoodTest, PassesWithATableOfEntries) {
    const GoodCase &c = GetParam();
    std::string dir = FixtureTempDir("mksfx-check-good");
    ASSERT_EQ(RunShell("cp -a " + ShellQuote(SourceFolder()) + " " + ShellQuote(dir)), 0);
    std::string input = "src";
    // An empty command string means that no archive is made and the builder zips the folder
    // itself.
    if (*c.make) {
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + c.make), 0) << c.make;
        input = "in.zip";
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "out.exe", input});
    RunResult build = RunMksfx(args, dir);
    ASSERT_EQ(build.exitCode, 0) << build.output;
    RunResult check = Check(dir, "out.exe", c.checkOptions);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // The total is the unpacked size: 348,894 bytes of numbers, 5,000 of noise and 3 for "hi" with
    // its newline. The folder sub/ is the fourth entry and adds nothing. Other contents in
    // SourceFolder change this line and the sizes in the cases below.
    EXPECT_NE(check.output.find("out.exe: 4 entries, 353,897 bytes: good"), std::string::npos)
        << check.output;
    EXPECT_EQ(check.output.find("DAMAGED"), std::string::npos) << check.output;
    for (const std::string &line : c.shown)
        EXPECT_NE(check.output.find(line), std::string::npos) << line << "\n" << check.output;
}

// Each archive holds the same four entries, so one summary line fits all cases. Where zip runs
// inside src, it writes to the folder above, which keeps the archive out of its own input.
// "Streamed" goes through a pipe, where zip cannot seek back to fill in the local header and puts
// CRC and sizes after the data instead. An encrypted entry that is not decoded still counts as
// good.
INSTANTIATE_TEST_SUITE_P(
    Files, CheckGoodTest,
    ::testing::Values(
        GoodCase{"Folder",
                 "",
                 {},
                 "",
                 {"self-check CRC-32", "Deflate         348,894", "Stored            5,000",
                  "ok         sub/n.txt", "ok         sub/"}},
        GoodCase{"HeadersOutsideTheSelfCheck",
                 "",
                 {"--crc-from-sections", "--product-name", "X"},
                 "",
                 {}},
        GoodCase{"NoSelfCheck", "", {"--no-crc"}, "", {"no self-check (stored CRC 0)"}},
        GoodCase{"Deflate64",
                 "7zz a -tzip -mm=Deflate64 -bso0 in.zip ./src/*",
                 {},
                 "",
                 {"Deflate64       348,894"}},
        GoodCase{"Ppmd",
                 "7zz a -tzip -mm=PPMd -bso0 in.zip ./src/*",
                 {},
                 "",
                 {"PPMd            348,894"}},
        GoodCase{"EncryptedWithoutPassword",
                 "cd src && zip -qr -P secret ../in.zip .",
                 {},
                 "",
                 {"encrypted, not decoded (give --password)"}},
        GoodCase{"EncryptedWithPassword",
                 "cd src && zip -qr -P secret ../in.zip .",
                 {},
                 " --password secret",
                 {"decrypted, ok"}},
        GoodCase{"Streamed",
                 "cd src && zip -qr - . | cat > ../in.zip",
                 {},
                 "",
                 {"ok         sub/n.txt"}}),
    [](const ::testing::TestParamInfo<GoodCase> &param) { return param.param.name; });

// A damage done to a good finished file (built from the source folder, or with `options`).
struct DamageCase {
    const char *name;
    std::vector<std::string> options;
    // Edits `bytes` only; the parsed header and section fields keep their values from before the
    // damage, so they stay usable as offsets even after a resize.
    std::function<void(FinishedFile &)> damage;
    const char *checkOptions;
    // The text right after "mksfx: out.exe: ". It may stop early where the rest varies: a changed
    // Deflate byte can break the decoding or only give another CRC-32.
    const char *message;
};

class CheckDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The offset of `name`'s local header, found through the central directory.
size_t LocalHeaderOf(const FinishedFile &f, const std::string &name) {
    // The end record's field at 16 is used directly as an index into the whole file, so the
    // archive's offsets count from the start of the program, not from the first local header.
    const std::vector<uint8_t> &b = f.bytes;
    size_t at = Read32(b, f.header.endRecord + 16);
    // Ends at the first record without the central header signature, normally the end record.
    while (Read32(b, at) == 0x02014b50u) {
        size_t nameLength = Read16(b, at + 28);
        if (std::string(b.begin() + long(at + 46), b.begin() + long(at + 46 + nameLength)) == name)
            return Read32(b, at + 42);
        // A central header is 46 fixed bytes followed by name, extra field and comment, whose
        // lengths stand at 28, 30 and 32.
        at += 46 + nameLength + Read16(b, at + 30) + Read16(b, at + 32);
    }
    // Zero is the start of the program, not a local header, so callers must name an entry that
    // exists.
    return 0;
}

// Takes both lengths from the local header, since its extra field may differ in length from the
// central one. The data follows the 30 fixed bytes, the name and that field.
size_t DataOf(const FinishedFile &f, const std::string &name) {
    size_t local = LocalHeaderOf(f, name);
    return local + 30 + Read16(f.bytes, local + 26) + Read16(f.bytes, local + 28);
}

TEST_P(CheckDamageTest, FoundAndNamed) {
    const DamageCase &c = GetParam();
    std::string dir = FixtureTempDir("mksfx-check-damage");
    ASSERT_EQ(RunShell("cp -a " + ShellQuote(SourceFolder()) + " " + ShellQuote(dir)), 0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", "out.exe", "src"});
    RunResult build = RunMksfx(args, dir);
    ASSERT_EQ(build.exitCode, 0) << build.output;
    FinishedFile file;
    std::string error;
    // Must come before the damage: the offsets the cases use are parsed from the file while it is
    // still whole.
    ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
    c.damage(file);
    ASSERT_TRUE(WriteFileBytes(dir + "/out.exe", file.bytes));
    RunResult check = Check(dir, "out.exe", c.checkOptions);
    EXPECT_EQ(check.exitCode, 1) << check.output;
    EXPECT_NE(check.output.find(std::string("mksfx: out.exe: ") + c.message), std::string::npos)
        << check.output;
    // The closing sentence for damage, which a wrong password must not bring up (see
    // CheckPassword).
    EXPECT_NE(check.output.find("the file is damaged or has been changed since it was built"),
              std::string::npos)
        << check.output;
}

// Most cases build with --no-crc, so that the self-check over the file cannot be what fails and
// the check for that one record or entry has to find the change. XOR with a non-zero value is sure
// to alter the byte, whatever the build put there. In "TotalChanged" it turns the odd 353,897 into
// 353,896.
INSTANTIATE_TEST_SUITE_P(
    Damages, CheckDamageTest,
    ::testing::Values(
        DamageCase{"StoredByteChanged",
                   {"--no-crc"},
                   [](FinishedFile &f) { f.bytes[DataOf(f, "noise.bin") + 100] ^= 1; },
                   "",
                   "entry 'noise.bin': CRC-32 "},
        DamageCase{"DeflateByteChanged",
                   {"--no-crc"},
                   [](FinishedFile &f) { f.bytes[DataOf(f, "sub/n.txt") + 40] ^= 0x55; },
                   "",
                   "entry 'sub/n.txt': "},
        DamageCase{"ProgramByteChanged",
                   {},
                   [](FinishedFile &f) { f.bytes[f.pe.sections[0].rawPointer + 10] ^= 1; },
                   "",
                   "the self-check's CRC-32 over bytes "},
        DamageCase{"HeaderByteChangedInAWholeFileCheck",
                   {"--check-whole-file"},
                   [](FinishedFile &f) { f.bytes[f.pe.ntHeaders + 8] ^= 1; },
                   "",
                   "the self-check's CRC-32 over bytes 0 to "},
        DamageCase{"CustomizationChanged",
                   {"--no-crc", "--about", "about this"},
                   [](FinishedFile &f) { f.bytes[f.header.customization] ^= 0xFF; },
                   "",
                   "the customization block does not inflate"},
        DamageCase{"CutShort",
                   {},
                   [](FinishedFile &f) { f.bytes.resize(f.header.endRecord + 10); },
                   "",
                   "no end-of-central-directory record at offset "},
        DamageCase{"EndRecordCountsFewer",
                   {"--no-crc"},
                   [](FinishedFile &f) {
                       // The record holds the entry count twice, for this disk and in total. Both
                       // go from 4 to 3, so they still agree and the fourth central header is the
                       // only contradiction.
                       f.bytes[f.header.endRecord + 8] -= 1;
                       f.bytes[f.header.endRecord + 10] -= 1;
                   },
                   "",
                   "the central directory holds more than the 3 entries"},
        DamageCase{"CentralNameChanged",
                   {"--no-crc"},
                   [](FinishedFile &f) {
                       // The first central header belongs to a.txt, as entries are in name order.
                       // Only this copy of the name changes, to X.txt; the local header keeps
                       // a.txt.
                       size_t at = Read32(f.bytes, f.header.endRecord + 16);
                       f.bytes[at + 46] = 'X';
                   },
                   "",
                   "entry 'X.txt': its local header names another entry"},
        DamageCase{"LocalSizeChanged",
                   {"--no-crc"},
                   [](FinishedFile &f) { f.bytes[LocalHeaderOf(f, "a.txt") + 22] ^= 1; },
                   "",
                   "entry 'a.txt': its local header's method, CRC or sizes differ"},
        // A bomb: the stream goes on past the size both headers declare.
        DamageCase{"DeclaredSizeSmallerThanTheStream",
                   {"--no-crc"},
                   [](FinishedFile &f) {
                       size_t at = Read32(f.bytes, f.header.endRecord + 16);
                       // The same walk as in LocalHeaderOf, but here the central header's own
                       // position is needed. There is no end test: the entry must be present.
                       while (std::string(f.bytes.begin() + long(at + 46),
                                          f.bytes.begin() + long(at + 46 + 9)) != "sub/n.txt")
                           at += 46 + Read16(f.bytes, at + 28) + Read16(f.bytes, at + 30) +
                                 Read16(f.bytes, at + 32);
                       // Lowering the low byte is enough: 348,894 ends in 0xDE, so nothing is
                       // borrowed and the size becomes 348,893. The local header gets the same
                       // value, or the comparison of the two headers would report a difference
                       // instead.
                       f.bytes[at + 24] -= 1;
                       f.bytes[LocalHeaderOf(f, "sub/n.txt") + 22] -= 1;
                   },
                   "",
                   "entry 'sub/n.txt': decodes to more than its declared size"},
        // A file renamed into a folder entry: the program would read its data as a record.
        DamageCase{"FolderEntryWithData",
                   {"--no-crc"},
                   [](FinishedFile &f) {
                       size_t central = Read32(f.bytes, f.header.endRecord + 16);
                       // Finds a.txt by its length of 5 and its first letter.
                       while (Read16(f.bytes, central + 28) != 5 || f.bytes[central + 46] != 'a')
                           central += 46 + Read16(f.bytes, central + 28) +
                                      Read16(f.bytes, central + 30) + Read16(f.bytes, central + 32);
                       // Offset 34 is the fifth letter of the name, after 30 fixed bytes; in the
                       // central header it is 46 + 4 = 50. The local header has to be changed
                       // first, because LocalHeaderOf looks up a.txt by its central name, which
                       // the next line turns into a.tx/.
                       f.bytes[LocalHeaderOf(f, "a.txt") + 34] = '/';
                       f.bytes[central + 50] = '/';
                   },
                   "",
                   "entry 'a.tx/': a folder entry with "},
        // A Zip program looking for the end record from the file's end stops in the comment.
        DamageCase{"EndRecordSignatureInTheComment",
                   {"--no-crc"},
                   [](FinishedFile &f) {
                       const uint8_t comment[] = {'x', 'P', 'K', 5, 6};
                       // Cuts the file to the 22 fixed bytes of the end record, so that the
                       // comment added below is the only one and its length field of 5 matches
                       // exactly.
                       f.bytes.resize(f.header.endRecord + 22);
                       f.bytes[f.header.endRecord + 20] = sizeof comment;
                       f.bytes[f.header.endRecord + 21] = 0;
                       f.bytes.insert(f.bytes.end(), comment, comment + sizeof comment);
                   },
                   "",
                   "the archive comment holds an end-of-central-directory signature"},
        DamageCase{"EntryPointChanged",
                   {"--crc-from-sections"},
                   [](FinishedFile &f) { f.bytes[f.pe.ntHeaders + 40] ^= 1; },
                   "",
                   "the entry point "},
        DamageCase{"NotCompleted",
                   {"--no-crc"},
                   [](FinishedFile &f) { f.bytes[f.header.offset + 42] = 0; },
                   "",
                   "its completion word is 0"},
        DamageCase{"TotalChanged",
                   {"--no-crc"},
                   [](FinishedFile &f) { f.bytes[f.header.offset + 24] ^= 1; },
                   "",
                   "the entries hold 353897 bytes, the StubHeader's total says 353896"}),
    [](const ::testing::TestParamInfo<DamageCase> &param) { return param.param.name; });

// A wrong password is not damage: each encrypted entry is named, with what to do.
TEST(CheckPassword, WrongOneIsNamedAsSuch) {
    std::string dir = FixtureTempDir("mksfx-check-password");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) +
                       " && echo x > a.txt && zip -q -P secret in.zip "
                       "a.txt"),
              0);
    ASSERT_EQ(RunMksfx({"-o", "out.exe", "in.zip"}, dir).exitCode, 0);
    RunResult check = Check(dir, "out.exe", " --password guess");
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.output.find("mksfx: out.exe: entry 'a.txt': the password does not fit its "
                                "encryption header; give the right one with --password"),
              std::string::npos)
        << check.output;
    // Exit code 1 is the same as for damage, so only the wording tells the two apart.
    EXPECT_EQ(check.output.find("damaged"), std::string::npos) << check.output;
}

TEST(CheckUsage, NeedsTheFileAlone) {
    std::string dir = FixtureTempDir("mksfx-check-usage");
    // Neither file exists in the new folder. Exit code 2 rather than 1 shows that the arguments
    // are refused before x.exe is looked for.
    RunResult run = RunMksfx({"--check", "x.exe", "-o", "y.exe"}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("mksfx: --check takes the file to check and no -o or INPUT"),
              std::string::npos)
        << run.output;
    // With correct usage a missing file gives exit code 1 and the system's error text.
    run = Check(dir, "absent.exe");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("mksfx: absent.exe: No such file or directory"), std::string::npos)
        << run.output;
}

} // namespace
