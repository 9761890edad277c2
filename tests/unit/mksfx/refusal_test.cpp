// What the builder refuses: input the self-extractor cannot read, stubs it cannot extend, and
// bad usage.  Every refusal names the file and the fault, exits with 1 (input) or 2 (usage) and
// leaves no output file and no temporary file behind.
#include <gtest/gtest.h>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Runs a Python snippet (zipfile imported, writing into the current folder) in `dir`.
void MakeWithPython(const std::string &dir, const std::string &code) {
    // Several snippets do not call close(): CPython drops the ZipFile at the end of the statement,
    // and its destructor then writes the central directory. Without that the file would have no
    // end record.
    std::string script = "import zipfile, struct\n" + code;
    ASSERT_TRUE(
        WriteFileBytes(dir + "/make.py", std::vector<uint8_t>(script.begin(), script.end())));
    // The script is removed only after Python succeeds, so that make.py is not among the files a
    // test starts from. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + PythonPath + " make.py && rm make.py"),
              0);
}

// Expects mksfx with `args` (output out.exe) in `dir` to fail with `exitCode` and `message`,
// leaving the folder as it was.
void ExpectRefused(const std::string &dir, std::vector<std::string> args, int exitCode,
                   const std::string &message, bool withStub = true) {
    // Taken before the run, so files the test made itself, even an out.exe, do not count as left
    // behind. The lists hold names only: a test that cares about contents has to compare them
    // itself, as OutputIsInputTest does.
    std::vector<std::string> before = ListFolder(dir);
    RunResult run = RunMksfx(args, dir, withStub);
    EXPECT_EQ(run.exitCode, exitCode) << run.output;
    // A substring is enough, so a case may give just the start of a long message. The output is
    // printed on failure because it shows which other check spoke up first.
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    EXPECT_EQ(ListFolder(dir), before) << "output or temporary file left behind";
}

// One archive to refuse. `name` becomes part of the test's name through the generator at the end
// of the list, so it has to be unique and made of letters and digits.
struct InputCase {
    const char *name;
    const char *python; // writes in.zip
    // A std::string, unlike the other two fields, since NameOver260 puts a run of 261 letters into
    // its text.
    std::string message;
};

class InputRefusalTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRefusalTest, RefusedWithMessage) {
    std::string dir = FixtureTempDir("mksfx-refuse");
    // The snippet has to leave its archive under the name in.zip, which the command line and the
    // messages share.
    MakeWithPython(dir, GetParam().python);
    ExpectRefused(dir, {"-o", "out.exe", "in.zip"}, 1, GetParam().message);
}

// Many cases build a good archive and then patch bytes at the offsets of the Zip format. In
// EndRecordCountsFewer the third central record is left over: 46 fixed bytes and a one-letter name
// make 47. In LocalRecordsOverlap the data of 'a' begins at 30 + 1 = 31 and is itself a local
// record for 'b', to which a second central record points. DataPastTheEnd changes the compressed
// size in both headers (18 in the local, 20 in the central), so that they still agree.
// DescriptorDiffers writes to an object that cannot seek, which makes zipfile put the CRC after
// the data.
INSTANTIATE_TEST_SUITE_P(
    Inputs, InputRefusalTest,
    ::testing::Values(
        InputCase{"NameOver260", "zipfile.ZipFile('in.zip', 'w').writestr('n' * 261, b'x')",
                  "mksfx: in.zip: entry '" + std::string(261, 'n') +
                      "': name of 261 bytes; the self-extractor takes at most 260"},
        InputCase{"Zip64Entry",
                  "z = zipfile.ZipFile('in.zip', 'w')\n"
                  "with z.open('big.txt', 'w', force_zip64=True) as f: f.write(b'x')\n"
                  "z.close()",
                  "mksfx: in.zip: entry 'big.txt': Zip64 extra field in its local header"},
        InputCase{"Zip64Archive",
                  "z = zipfile.ZipFile('in.zip', 'w')\n"
                  "for i in range(65536): z.writestr('%d' % i, b'')\n"
                  "z.close()",
                  "mksfx: in.zip: Zip64 archive"},
        InputCase{"LzmaMethod",
                  "zipfile.ZipFile('in.zip', 'w', zipfile.ZIP_LZMA).writestr('a.txt', b'x')",
                  "mksfx: in.zip: entry 'a.txt': compression method 14; the self-extractor reads "
                  "stored (0), Deflate (8), Deflate64 (9) and PPMd (98) only"},
        InputCase{"NotAZip", "open('in.zip', 'wb').write(b'just text ' * 100)",
                  "mksfx: in.zip: no end-of-central-directory record"},
        InputCase{"LocalHeaderMissing",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', b'x'); z.close()\n"
                  "b = bytearray(open('in.zip', 'rb').read()); b[0] = 0x51\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: entry 'a': no local header at offset 0"},
        InputCase{"DataPastTheEnd",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', b'x' * 100); z.close()\n"
                  "b = bytearray(open('in.zip', 'rb').read())\n"
                  "c = b.find(b'PK\\x01\\x02'); b[c + 20:c + 24] = struct.pack('<I', 100000)\n"
                  "b[18:22] = struct.pack('<I', 100000)\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: entry 'a': data runs past the end of the file"},
        // The program would read the folder's data as the next record.
        InputCase{"FolderEntryWithData",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('d/', b'abc')\n"
                  "z.writestr('d/a.txt', b'1'); z.close()",
                  "mksfx: in.zip: entry 'd/': a folder entry that holds 3 bytes of data; the "
                  "self-extractor passes over a folder's data only when its uncompressed size "
                  "is 0, which is 3 here"},
        // Built in, the comment would hide the archive's end from Zip programs.
        InputCase{"EndRecordSignatureInTheComment",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', b'1')\n"
                  "z.comment = b'see PK\\x05\\x06 here'; z.close()",
                  "mksfx: in.zip: the archive comment holds an end-of-central-directory "
                  "signature (\"PK\" 5 6), which Zip programs would take for the end of the "
                  "finished file's archive"},
        InputCase{"NoEntries", "zipfile.ZipFile('in.zip', 'w').close()",
                  "mksfx: in.zip: a Zip archive without files; the program would unzip nothing "
                  "(give an archive that holds the files to unzip)"},
        InputCase{"OnlyFolders",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr(zipfile.ZipInfo('d/'), b'')\n"
                  "z.close()",
                  "mksfx: in.zip: a Zip archive without files (only folders)"},
        InputCase{"NamesDifferInCase",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('d/a.txt', b'1')\n"
                  "z.writestr('D/A.TXT', b'2'); z.close()",
                  "mksfx: in.zip: 'd/a.txt' and 'D/A.TXT' are the same file on Windows, which "
                  "does not tell upper from lower case (or \\ from /); rename one of them and "
                  "make the Zip again"},
        InputCase{"NamesDifferInSeparator",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('d/a.txt', b'1')\n"
                  "z.writestr(zipfile.ZipInfo('d\\\\a.txt'), b'2'); z.close()",
                  "mksfx: in.zip: 'd/a.txt' and 'd\\a.txt' are the same file on Windows"},
        InputCase{"FileWhereAFolderGoes",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('Setup', b'1')\n"
                  "z.writestr('setup/run.exe', b'2'); z.close()",
                  "mksfx: in.zip: 'Setup' and 'setup/' are the same name on Windows"},
        InputCase{"EndRecordCountsFewer",
                  "z = zipfile.ZipFile('in.zip', 'w')\n"
                  "for n in 'abc': z.writestr(n, n.encode())\n"
                  "z.close(); b = bytearray(open('in.zip', 'rb').read())\n"
                  "e = b.rfind(b'PK\\x05\\x06'); b[e + 8:e + 12] = struct.pack('<HH', 2, 2)\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: the end record counts 2 entries, but the central directory "
                  "holds 47 bytes more after them; the archive is damaged or has been tampered "
                  "with (make the Zip again from its files, or pass the folder instead)"},
        InputCase{
            "CentralRecordsShareALocalHeader",
            "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', b'x' * 50); z.close()\n"
            "b = bytearray(open('in.zip', 'rb').read())\n"
            "c = b.find(b'PK\\x01\\x02'); e = b.rfind(b'PK\\x05\\x06')\n"
            "central = bytes(b[c:e]) * 300\n"
            "end = b[e:e + 8] + struct.pack('<HHII', 300, 300, len(central), c) + b[e + 20:]\n"
            "open('in.zip', 'wb').write(b[:c] + central + end)",
            "mksfx: in.zip: entries 'a' and 'a' have the same local header (at offset 0)"},
        InputCase{"LocalRecordsOverlap",
                  "import io\n"
                  "inner = io.BytesIO(); z = zipfile.ZipFile(inner, 'w'); z.writestr('b', b'y')\n"
                  "z.close(); i = inner.getvalue(); record = i[:i.find(b'PK\\x01\\x02')]\n"
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', record); z.close()\n"
                  "b = bytearray(open('in.zip', 'rb').read())\n"
                  "c = b.find(b'PK\\x01\\x02'); e = b.rfind(b'PK\\x05\\x06')\n"
                  "ib = i[i.find(b'PK\\x01\\x02'):i.rfind(b'PK\\x05\\x06')]\n"
                  "inside = bytearray(ib); inside[42:46] = struct.pack('<I', 31)\n"
                  "central = bytes(b[c:e]) + bytes(inside)\n"
                  "end = b[e:e + 8] + struct.pack('<HHII', 2, 2, len(central), c) + b[e + 20:]\n"
                  "open('in.zip', 'wb').write(b[:c] + central + end)",
                  "mksfx: in.zip: entries 'a' and 'b' have local records that overlap (at offset "
                  "31)"},
        InputCase{"LocalNameDiffers",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a.txt', b'x'); z.close()\n"
                  "b = bytearray(open('in.zip', 'rb').read()); b[30] = ord('z')\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: entry 'a.txt': its local header names it 'z.txt'; the archive "
                  "is damaged"},
        InputCase{"LocalSizeDiffers",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', b'x' * 100); z.close()\n"
                  "b = bytearray(open('in.zip', 'rb').read()); b[22:26] = struct.pack('<I', 99)\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: entry 'a': its local header gives CRC "},
        InputCase{"DescriptorDiffers",
                  "class Pipe:\n"
                  "    data = bytearray()\n"
                  "    def write(self, d): self.data += d; return len(d)\n"
                  "    def flush(self): pass\n"
                  "out = Pipe(); z = zipfile.ZipFile(out, 'w')\n"
                  "z.writestr('a', b'x' * 100); z.close(); b = out.data\n"
                  "d = b.find(b'PK\\x07\\x08'); b[d + 4] ^= 1\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: entry 'a': its data descriptor gives CRC "},
        // Names the program refuses to unzip, as it will see them: the user would never get
        // the file, and only the other files would appear.
        InputCase{"NameLeavesTheFolder",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a.txt', b'1')\n"
                  "z.writestr('../evil.txt', b'2'); z.close()",
                  "mksfx: in.zip: '../evil.txt' is a name that the self-extractor refuses to "
                  "unzip (it would leave the target folder, or it holds a ':', a device name "
                  "such as CON or COM1, a part of only dots and blanks, or bytes that are not "
                  "UTF-8), so the user would never get it; rename it and make the Zip again"},
        InputCase{"DeviceName", "zipfile.ZipFile('in.zip', 'w').writestr('a/CON.txt', b'1')",
                  "mksfx: in.zip: 'a/CON.txt' is a name that the self-extractor refuses"},
        InputCase{"StreamName", "zipfile.ZipFile('in.zip', 'w').writestr('b/x:ads', b'1')",
                  "mksfx: in.zip: 'b/x:ads' is a name that the self-extractor refuses"},
        InputCase{"DotsOnlyPart", "zipfile.ZipFile('in.zip', 'w').writestr('a/. ./b', b'1')",
                  "mksfx: in.zip: 'a/. ./b' is a name that the self-extractor refuses"},
        // Byte 0xB9 of an unflagged name is a superscript one in code page 1252: COM1 to the
        // program.
        InputCase{"SuperscriptPortInAnAnsiName",
                  "class Raw(zipfile.ZipInfo):\n"
                  "    def _encodeFilenameFlags(self): return b'com\\xb9.txt', self.flag_bits\n"
                  "zipfile.ZipFile('in.zip', 'w').writestr(Raw('com1.txt'), b'1')",
                  "mksfx: in.zip: 'com\u00b9.txt' is a name that the self-extractor refuses"},
        // The Unicode Path block's name is the one the program creates, whatever the header's.
        InputCase{"UnicodePathLeavesTheFolder",
                  "import zlib\n"
                  "i = zipfile.ZipInfo('safe.txt'); u = '../up.txt'.encode()\n"
                  "i.extra = struct.pack('<HHBI', 0x7075, 5 + len(u), 1, "
                  "zlib.crc32(b'safe.txt')) + u\n"
                  "zipfile.ZipFile('in.zip', 'w').writestr(i, b'1')",
                  "mksfx: in.zip: '../up.txt' is a name that the self-extractor refuses"},
        InputCase{"MultiVolume",
                  "z = zipfile.ZipFile('in.zip', 'w'); z.writestr('a', b'x'); z.close()\n"
                  "b = bytearray(open('in.zip', 'rb').read())\n"
                  "e = b.rfind(b'PK\\x05\\x06'); b[e + 4:e + 6] = b'\\x01\\x00'\n"
                  "open('in.zip', 'wb').write(b)",
                  "mksfx: in.zip: one volume of a multi-volume archive"}),
    [](const ::testing::TestParamInfo<InputCase> &param) { return param.param.name; });

// Bzip2 is method 12, which is not among the four that the LzmaMethod message lists. The option
// has to lift that check and still leave the method number as it was.
TEST(MethodRefusal, AllowAnyMethodWritesTheEntryAnyway) {
    std::string dir = FixtureTempDir("mksfx-method");
    MakeWithPython(dir,
                   "zipfile.ZipFile('in.zip', 'w', zipfile.ZIP_BZIP2).writestr('a', b'x' * 99)");
    RunResult run = RunMksfx({"--allow-any-method", "-o", "out.exe", "in.zip"}, dir);
    // Fatal, since the steps below read the out.exe that this run makes.
    ASSERT_EQ(run.exitCode, 0) << run.output;
    FinishedFile file;
    std::vector<ZipFixtureEntry> walked;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
    ASSERT_TRUE(WalkLikeTheProgram(file, &walked, &error)) << error;
    // Checked with ASSERT because the next line indexes the first element.
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].method, 12);
}

// The accepted side of the limit: 260 bytes pass here, and 261 are refused in the NameOver260
// case.
TEST(NameLimit, ZipEntryOf260BytesAccepted) {
    std::string dir = FixtureTempDir("mksfx-name");
    MakeWithPython(dir, "zipfile.ZipFile('in.zip', 'w').writestr('n' * 260, b'x')");
    RunResult run = RunMksfx({"-o", "out.exe", "in.zip"}, dir);
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// The end record's comment must hold the archive comment and the alignment padding: the longest
// comment that still lets the file end aligned is accepted, one byte more is refused.
TEST(CommentLimit, LongestCommentThatLeavesRoomForPadding) {
    std::string dir = FixtureTempDir("mksfx-comment-limit");
    MakeWithPython(dir, "z = zipfile.ZipFile('short.zip', 'w'); z.writestr('a', b'x'); z.close()");
    // This build with an empty comment measures where the end record falls. The archives built
    // below hold the same entry, so their end record is expected at the same offset and the limit
    // can be computed from the probe.
    ASSERT_EQ(RunMksfx({"-o", "probe.exe", "short.zip"}, dir).exitCode, 0);
    FinishedFile probe;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/probe.exe", &probe, &error)) << error;
    // The fixed part of an end record is 22 bytes; the comment follows it.
    uint64_t commentStart = probe.header.endRecord + 22;
    uint32_t alignment = probe.pe.fileAlignment;
    // The comment length is a 16-bit field, so the file can end at most 65535 bytes after
    // commentStart. Rounding that end down to the alignment gives the last aligned size. With
    // commentStart 10000 and alignment 512, 75535 rounds down to 75264 and the longest comment is
    // 65264; one byte more would need the end at 75776, a comment of 65776 bytes.
    uint64_t longest = (commentStart + 65535) / alignment * alignment - commentStart;

    MakeWithPython(dir, "z = zipfile.ZipFile('long.zip', 'w'); z.writestr('a', b'x')\n"
                        "z.comment = b'c' * " +
                            std::to_string(longest) + "; z.close()");
    RunResult run = RunMksfx({"-o", "long.exe", "long.zip"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    FinishedFile file;
    ASSERT_TRUE(ReadFinished(dir + "/long.exe", &file, &error)) << error;
    EXPECT_EQ(file.bytes.size() % alignment, 0u);
    // The length field at offset 20 equals the archive's own comment, which shows that no padding
    // was added: this length already ends the file on the boundary.
    EXPECT_EQ(Read16(file.bytes, file.header.endRecord + 20), longest);

    // This happens when commentStart + 65535 is itself a multiple of the alignment. The 16-bit
    // length field could not hold one byte more.
    if (longest == 65535) return; // no longer comment can exist
    MakeWithPython(dir, "z = zipfile.ZipFile('over.zip', 'w'); z.writestr('a', b'x')\n"
                        "z.comment = b'c' * " +
                            std::to_string(longest + 1) + "; z.close()");
    // The comment is still a valid one for a Zip file, at most 65535 bytes; what it lacks is space
    // for the padding up to the next aligned size.
    ExpectRefused(dir, {"-o", "over.exe", "over.zip"}, 1,
                  "mksfx: over.zip: archive comment of " + std::to_string(longest + 1) +
                      " bytes leaves no room");
}

// One source folder to refuse, with the options that matter for it. `message` may be any part of
// the output, so FolderPathPastTheLimit gives only the computed length.
struct FolderCase {
    const char *name;
    std::string make; // shell commands that make src/ in the test folder
    // Placed before "-o out.exe src", so an option and its value stay side by side.
    std::vector<std::string> options;
    std::string message;
};

class FolderRefusalTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRefusalTest, RefusedWithMessage) {
    std::string dir = FixtureTempDir("mksfx-refuse-folder");
    // Runs inside the test folder; a `make` that fails stops the test here, before mksfx could
    // report a missing src instead of the expected fault.
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + GetParam().make), 0);
    // A copy, because the parameter is const and the common arguments are appended to it.
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"-o", "out.exe", "src"});
    ExpectRefused(dir, args, 1, GetParam().message);
}

// Makes one empty file whose name inside src/ has 200 + 1 + 49 = 250 characters. The path tests
// below count on this number. It is split in two because common Linux file systems take at most
// 255 bytes in one name, and this leaves each part well below that.
const std::string LongFolder = "mkdir -p src/" + std::string(200, 'a') + " && : > src/" +
                               std::string(200, 'a') + "/" + std::string(49, 'b');

// A path is the folder, a separator and the name. "C:\Program Files\Example" has 24 characters, so
// 24 + 1 + 250 = 275; the server path has 15 + 10 = 25, so 276. The cases whose names differ in
// case need a file system that tells upper from lower case, or the two names would be one file and
// nothing would be refused.
INSTANTIATE_TEST_SUITE_P(
    Folders, FolderRefusalTest,
    ::testing::Values(
        FolderCase{"Empty",
                   "mkdir src",
                   {},
                   "mksfx: src: a folder without files; the program would unzip nothing (put "
                   "the files to unzip into it)"},
        FolderCase{"OnlyEmptyFolders",
                   "mkdir -p src/a/b src/c",
                   {},
                   "mksfx: src: a folder without files (only empty folders)"},
        FolderCase{"FilesDifferInCase",
                   "mkdir src && echo 1 > src/Readme.txt && echo 2 > src/README.TXT",
                   {},
                   "mksfx: src: 'README.TXT' and 'Readme.txt' are the same file on Windows, "
                   "which does not tell upper from lower case (or \\ from /); rename one of "
                   "them"},
        FolderCase{"FoldersDifferInCase",
                   "mkdir -p src/Docs src/docs && : > src/Docs/a && : > src/docs/a",
                   {},
                   "mksfx: src: 'Docs/a' and 'docs/a' are the same file on Windows"},
        FolderCase{"FileWhereAFolderGoes",
                   "mkdir -p src/x && : > src/X && : > src/x/y",
                   {},
                   "mksfx: src: 'X' and 'x/' are the same name on Windows"},
        FolderCase{"DeviceName",
                   "mkdir -p src/a && : > src/a/ok.txt && : > src/a/aux.c",
                   {},
                   "mksfx: src: 'a/aux.c' is a name that the self-extractor refuses to unzip "
                   "(it would leave the target folder, or it holds a ':', a device name such "
                   "as CON or COM1, a part of only dots and blanks, or bytes that are not "
                   "UTF-8), so the user would never get it; rename it"},
        FolderCase{"PathPastTheLimit",
                   LongFolder,
                   {"--folder", "C:\\Program Files\\Example"},
                   "mksfx: src: '" + std::string(200, 'a') + "/" + std::string(49, 'b') +
                       "' unzipped into --folder 'C:\\Program Files\\Example' makes a path of "
                       "275 characters; the self-extractor takes at most 259 (shorten the folder "
                       "or the name)"},
        FolderCase{"FolderPathPastTheLimit",
                   LongFolder,
                   {"--folder", "\\\\server\\share\\" + std::string(10, 'x')},
                   "makes a path of 276 characters"}),
    [](const ::testing::TestParamInfo<FolderCase> &param) { return param.param.name; });

// Output paths are checked only against an absolute default folder: a relative one, ".", or an
// empty one (a temporary folder) is known only when the program runs.
TEST(PathLimit, RelativeAndRuntimeFoldersAreNotChecked) {
    std::string dir = FixtureTempDir("mksfx-path-limit");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + LongFolder), 0);
    // The last folder has 30 characters, so with the separator and the 250 of the name it would
    // make 281, past the limit of 259, if relative folders were counted. Each round writes over
    // the out.exe of the round before.
    for (const char *folder : {".", "", "relative\\folder\\of\\some\\length"}) {
        RunResult run = RunMksfx({"--folder", folder, "-o", "out.exe", "src"}, dir);
        EXPECT_EQ(run.exitCode, 0) << folder << ": " << run.output;
    }
    // The folder that PathPastTheLimit has refused with 275 characters; here the option lets the
    // same path through.
    RunResult allowed = RunMksfx(
        {"--allow-bad-names", "--folder", "C:\\Program Files\\Example", "-o", "out.exe", "src"},
        dir);
    EXPECT_EQ(allowed.exitCode, 0) << "the tests' way past the check: " << allowed.output;
    // Fills the path up to the limit: "C:\" is 3, the separator 1 and the name 250, which leaves 5
    // letters. The folder is then 8 characters long and 8 + 1 + 250 = 259.
    std::string longest = "C:\\" + std::string(259 - 3 - 1 - 250, 'f');
    RunResult run = RunMksfx({"--folder", longest, "-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 0) << "a path of exactly 259 characters: " << run.output;
}

// Output paths count characters as the platform does (UTF-16 units), not the bytes of UTF-8:
// a Cyrillic letter is two bytes and one character.
TEST(PathLimit, CountsTheCharactersOfUtf8Names) {
    // The same path is accepted by its count of characters although its count of bytes is over
    // 259, then a longer folder takes the characters one past the limit.
    std::string dir = FixtureTempDir("mksfx-path-characters");
    std::string zhe = "\xd0\xb6"; // Ж in lower case
    std::string first, second;
    // The name is 100 + 1 + 29 = 130 characters but 200 + 1 + 58 = 259 bytes. As a single part,
    // 129 of these letters would take 258 bytes, more than the 255 that common Linux file systems
    // allow.
    for (int i = 0; i < 100; ++i) first += zhe;
    for (int i = 0; i < 29; ++i) second += zhe;
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && mkdir -p src/" + first + " && : > src/" +
                       first + "/" + second),
              0);
    // 8 characters in 13 bytes: "C:\" and five letters of two bytes. With the separator that makes
    // the 9 in the message below.
    std::string folder = "C:\\\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0"; // C:\Папка
    RunResult run = RunMksfx({"--folder", folder, "-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 0) << "9 + 130 characters, 273 bytes: " << run.output;
    // 8 + 1 + 120 = 129 characters; with the separator and the 130 of the name the path has 260,
    // one more than allowed.
    std::string deeper = folder + "\\" + std::string(120, 'x');
    run = RunMksfx({"--folder", deeper, "-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("makes a path of 260 characters"), std::string::npos) << run.output;
}

// Another way to reach in.zip. `make` is joined to the setup command with &&, so in.zip exists by
// the time it runs.
struct SamePathCase {
    const char *name;
    const char *make; // makes the other path to in.zip, named out.exe
};

class OutputIsInputTest : public ::testing::TestWithParam<SamePathCase> {};

// The output is written beside its path and renamed over it at the end: the same file as the
// input, under any path, would replace the input with the program.
TEST_P(OutputIsInputTest, RefusedAndTheInputKept) {
    std::string dir = FixtureTempDir("mksfx-same");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > f && zip -q in.zip f && " +
                       GetParam().make),
              0);
    // Read before the run. out.exe is already in the folder, so the comparison of names in
    // ExpectRefused would not notice that the archive behind it had been replaced.
    std::vector<uint8_t> input = ReadFileBytes(dir + "/in.zip");
    ExpectRefused(dir, {"-o", "out.exe", "in.zip"}, 1,
                  "mksfx: in.zip: the output -o out.exe is the input itself, which it would "
                  "replace; write the program to another file");
    EXPECT_TRUE(ReadFileBytes(dir + "/in.zip") == input);
}

// None of these can be found by comparing the text of the paths. A hard link has no target to
// follow either: it is a second name for the same file, which only the file's identity (device and
// inode) gives away. In the last case `here` leads back to the same folder, so a link to
// here/in.zip ends at in.zip.
INSTANTIATE_TEST_SUITE_P(
    Paths, OutputIsInputTest,
    ::testing::Values(SamePathCase{"SymbolicLink", "ln -s in.zip out.exe"},
                      SamePathCase{"HardLink", "ln in.zip out.exe"},
                      SamePathCase{"ThroughAFolderLink",
                                   "ln -s . here && ln -s here/in.zip out.exe"}),
    [](const ::testing::TestParamInfo<SamePathCase> &param) { return param.param.name; });

// Here no link is involved: first both paths are spelled alike, then the same file is written in
// two ways.
TEST(OutputIsInput, SamePathRefused) {
    std::string dir = FixtureTempDir("mksfx-same-path");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > f && zip -q in.zip f"), 0);
    ExpectRefused(dir, {"-o", "in.zip", "in.zip"}, 1,
                  "mksfx: in.zip: the output -o in.zip is the input itself");
    // The last part of `dir` is used to leave the folder and come back: for /tmp/abc the input is
    // ../abc/in.zip. The message is cut to its end because the start repeats these spellings.
    ExpectRefused(dir, {"-o", "./in.zip", "../" + dir.substr(dir.rfind('/') + 1) + "/in.zip"}, 1,
                  "is the input itself");
}

// One faulty command line. `args` is all that follows the "--stub" pair that RunMksfx puts in
// front, so NoArguments still runs with a stub and lacks just the output and the input.
struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitsWithTwo) {
    std::string dir = FixtureTempDir("mksfx-usage");
    // A good in.zip is there for all the cases, so the arguments are what is at fault, and exit
    // status 2 can be told from the 1 that bad input gives.
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > f && zip -q in.zip f"), 0);
    ExpectRefused(dir, GetParam().args, 2, GetParam().message);
}

// The cases that test a single option also give a valid output and input, so neither missing
// argument can be reported in place of the fault. In TwoInputs the file f exists, and the message
// is expected to name the second input.
INSTANTIATE_TEST_SUITE_P(
    Usage, UsageTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "mksfx: no output file (-o OUT.exe)"},
        UsageCase{"NoInput", {"-o", "out.exe"}, "mksfx: no INPUT (a Zip file or a folder)"},
        UsageCase{"TwoInputs", {"-o", "out.exe", "in.zip", "f"}, "mksfx: more than one INPUT: 'f'"},
        UsageCase{"UnknownOption",
                  {"--fast", "-o", "out.exe", "in.zip"},
                  "mksfx: unknown option '--fast'"},
        UsageCase{
            "MissingValue", {"-o", "out.exe", "in.zip", "--title"}, "mksfx: --title needs a value"},
        UsageCase{"BadAsk",
                  {"--ask", "maybe", "-o", "out.exe", "in.zip"},
                  "mksfx: --ask takes yesno or okcancel, not 'maybe'"},
        UsageCase{"Twice",
                  {"--auto", "--auto", "-o", "out.exe", "in.zip"},
                  "mksfx: --auto given more than once"},
        UsageCase{"ValueOnFlag",
                  {"--auto=yes", "-o", "out.exe", "in.zip"},
                  "mksfx: --auto takes no value"}),
    [](const ::testing::TestParamInfo<UsageCase> &param) { return param.param.name; });

// Command lines that look unusual but have to succeed, in contrast to the list above.
TEST(Usage, HelpAndDashDash) {
    std::string dir = FixtureTempDir("mksfx-help");
    // Help is asked for without an output or input, which would otherwise end with status 2 as in
    // NoArguments.
    RunResult help = RunMksfx({"--help"}, dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: mksfx [options] -o OUT.exe INPUT"), std::string::npos);
    // After "--" a name that starts with "-" is the input.
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > f && zip -q ./-in.zip f"), 0);
    // The short option has its value attached, without a blank. The archive was given to zip as
    // ./-in.zip for the same reason that "--" is needed here: a leading dash would be read as
    // options.
    EXPECT_EQ(RunMksfx({"-oout.exe", "--", "-in.zip"}, dir).exitCode, 0);
}

TEST(Output, UnwritableFolderIsReported) {
    std::string dir = FixtureTempDir("mksfx-output");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > f && zip -q in.zip f"), 0);
    // The folder `missing` does not exist, so the temporary file that is later renamed to the
    // output cannot be made. The input is good, which leaves the output path as the one fault.
    ExpectRefused(dir, {"-o", "missing/out.exe", "in.zip"}, 1,
                  "mksfx: missing/out.exe: cannot create a temporary file beside it");
    // The other way round: the output path is usable and the input is absent. The text after the
    // name is the system's own for ENOENT.
    ExpectRefused(dir, {"-o", "out.exe", "absent.zip"}, 1,
                  "mksfx: absent.zip: No such file or directory");
}

// Stubs the builder cannot extend, made by changing the real stub.
class StubRefusalTest : public ::testing::Test {
  protected:
    // Makes a good input and loads the real stub, so a refusal in these tests comes from the
    // change made to the stub.
    void SetUp() override {
        dir = FixtureTempDir("mksfx-stub");
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > f && zip -q in.zip f"), 0);
        stub = ReadFileBytes(StubPath());
        // TableEnd and the tests take their offsets from `pe`, so nothing can go on without it.
        ASSERT_TRUE(ReadPe(stub, &pe));
    }
    // Writes `bytes` as bad.exe and expects the build with it to be refused with `message`.
    void ExpectStubRefused(const std::vector<uint8_t> &bytes, const std::string &message) {
        // Written before ExpectRefused lists the folder, so bad.exe counts as already there. A
        // second call in the same test writes over it.
        ASSERT_TRUE(WriteFileBytes(dir + "/bad.exe", bytes));
        // The final false keeps RunMksfx from adding the test stub, so that bad.exe is the one
        // --stub on the command line.
        ExpectRefused(dir, {"--stub", "bad.exe", "-o", "out.exe", "in.zip"}, 1,
                      "mksfx: bad.exe: " + message, false);
    }
    // File offset just past the last section header, where one more header would go. The table
    // starts 248 bytes after the NT headers when the optional header has 224 bytes, and a header
    // takes 40: with ntHeaders at 128 and 3 sections this is 128 + 248 + 120 = 496.
    size_t TableEnd() const { return pe.ntHeaders + 248 + 40 * pe.sections.size(); }
    std::string dir;
    // Kept as it was read; the tests change copies, so one test can make several different stubs
    // from it.
    std::vector<uint8_t> stub;
    PeFile pe;
};

TEST_F(StubRefusalTest, MarkerMustOccurOnce) {
    std::vector<uint8_t> twice = stub;
    const uint8_t marker[8] = {'Q', 'J', 'X', 1, 's', 'f', 'x', 2};
    // Bytes 64 to 71 come right after the MS-DOS header. The offset of the NT headers, at 60,
    // stays as it was, so the file still parses and the second marker is what gets it refused.
    std::copy(marker, marker + 8, twice.begin() + 64); // into the MS-DOS stub program
    ExpectStubRefused(twice, "the StubHeader marker occurs more than once");

    std::vector<uint8_t> none = stub;
    StubFields fields;
    ASSERT_TRUE(ReadStubFields(stub, &fields));
    // One changed byte is enough, since a marker counts only when all eight bytes match.
    none[fields.offset] = 'X';
    ExpectStubRefused(none, "no StubHeader marker in it");
}

TEST_F(StubRefusalTest, NothingMayFollowTheLastSection) {
    std::vector<uint8_t> appended = stub;
    // Grows by a full FileAlignment, so the size stays a multiple of it and the alignment check
    // cannot be the one that refuses the file. The message also shows that the sections of the
    // real stub reach exactly to its end.
    appended.resize(stub.size() + pe.fileAlignment, 0);
    ExpectStubRefused(appended, "the file is " + std::to_string(appended.size()) +
                                    " bytes but its sections end at " +
                                    std::to_string(stub.size()));
}

TEST_F(StubRefusalTest, FileEndMustBeAligned) {
    // The section that ends the file loses its last byte, and so does the file.
    std::vector<uint8_t> cut = stub;
    // The file and the section that ends it have to shrink together. With the file alone cut, the
    // section would reach past the end, which is a different fault from the one wanted here.
    cut.pop_back();
    for (size_t i = 0; i < pe.sections.size(); ++i) {
        const PeSection &s = pe.sections[i];
        // Sections that end before the last byte of the file keep their size.
        if (s.rawPointer + s.rawSize != stub.size()) continue;
        // SizeOfRawData lies at offset 16 of a 40-byte section header.
        size_t field = pe.ntHeaders + 248 + 40 * i + 16;
        uint32_t size = s.rawSize - 1;
        // Stored low byte first: a size of 512 becomes 511 (0x1FF), written as FF 01 00 00.
        for (int k = 0; k < 4; ++k) cut[field + size_t(k)] = uint8_t(size >> (8 * k));
    }
    ExpectStubRefused(cut, "the file size is not a multiple of FileAlignment");
}

TEST_F(StubRefusalTest, HeadersNeedRoomForOneMoreSection) {
    std::vector<uint8_t> used = stub;
    // The last byte of the 40 that a new section header would take. Setting just this one shows
    // that the builder looks at the whole space and not only at its start.
    used[TableEnd() + 39] = 1;
    ExpectStubRefused(used, "the space after the section table is in use");

    std::vector<uint8_t> tight = stub;
    // SizeOfHeaders is at offset 60 of the optional header, which begins 24 bytes after the NT
    // headers.
    size_t sizeOfHeaders = pe.ntHeaders + 24 + 60;
    // One byte short of the 40 needed. With a table that ends at 496, a further header needs 536
    // and this allows 535. The space itself is still empty, so the check above does not apply.
    uint32_t tooSmall = uint32_t(TableEnd() + 39);
    for (int k = 0; k < 4; ++k) tight[sizeOfHeaders + size_t(k)] = uint8_t(tooSmall >> (8 * k));
    ExpectStubRefused(tight, "no room in the headers for one more section header");
}

TEST_F(StubRefusalTest, MustBeAPe32Program) {
    // Long enough to hold headers, so the missing "MZ" is the fault and not the size.
    ExpectStubRefused(std::vector<uint8_t>(1024, 'x'), "not a Windows program (no MZ header)");
    std::vector<uint8_t> amd64 = stub;
    // The Machine field follows the 4-byte signature. 0x64, 0x86 is 0x8664 in little-endian order,
    // the value for x64; the rest of the headers still describes a 32-bit program.
    amd64[pe.ntHeaders + 4] = 0x64;
    amd64[pe.ntHeaders + 5] = 0x86;
    ExpectStubRefused(amd64, "not a PE32 program for i386");
    // Calls ExpectRefused directly because ExpectStubRefused would create the file and expect its
    // name, bad.exe, in the message.
    ExpectRefused(dir, {"--stub", "nowhere.exe", "-o", "out.exe", "in.zip"}, 1,
                  "mksfx: nowhere.exe: cannot read the stub", false);
}

} // namespace
