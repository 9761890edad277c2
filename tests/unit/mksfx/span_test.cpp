// Spanned sets (--span): the volume files, read back the way the program reads them, must give
// every entry byte for byte whatever record a disk's end cuts; no disk may hold more than its
// capacity; the program's file on disk 1 must be a finished self-extractor marked as spanned;
// and peers that know split archives must read the set.
#include <gtest/gtest.h>

#include <set>

#include "mksfx_runner.h"
#include "sfx_checks.h"
#include "span_walk.h"

namespace {

constexpr uint32_t SfxSpanned = 0x1000, SfxExeVolumes = 0x8000;
constexpr uint32_t SpanningMarker = 0x08074b50u;

// The two kinds of set: ".ZIP" volumes beside the program, or ".EXE" volumes that start with the
// program itself.
enum class Volumes { Zip, Exe };

std::string KindName(Volumes kind) {
    return kind == Volumes::Zip ? "ZipVolumes" : "ExeVolumes";
}
void PrintTo(Volumes kind, std::ostream *out) {
    *out << KindName(kind);
}

// A set as written for out.exe: the volume files in the order the program opens them, and the
// program's own file on disk 1.
struct WrittenSet {
    std::vector<std::vector<uint8_t>> volumes;
    FinishedFile program;
    size_t walkStart = 0; // where the program's walk starts in the first volume
};

// Builds `source` into a set of disks of `capacity` bytes in `dir` (output out.exe).
RunResult BuildSpanned(const std::string &dir, const std::string &source, uint64_t capacity,
                       Volumes kind) {
    std::vector<std::string> args = {"--span", std::to_string(capacity)};
    if (kind == Volumes::Exe) args.push_back("--exe-volumes");
    args.insert(args.end(), {"-o", "out.exe", source});
    return RunMksfx(args, dir);
}

// Reads the set in `dir` disk by disk (disk1/, disk2/, ... until one is missing), checking that
// each disk holds exactly the files it should and no more than `capacity` bytes.
void ReadSet(const std::string &dir, uint64_t capacity, Volumes kind, WrittenSet *set) {
    std::string volumeName = kind == Volumes::Zip ? "out.ZIP" : "out.EXE";
    for (int disk = 1;; ++disk) {
        std::string folder = dir + "/disk" + std::to_string(disk);
        std::vector<std::string> files = ListFolder(folder);
        if (files.empty()) break;
        SCOPED_TRACE(folder);
        std::vector<std::string> expected = {volumeName};
        if (disk == 1)
            expected = kind == Volumes::Zip ? std::vector<std::string>{"out.ZIP", "out.exe"}
                                            : std::vector<std::string>{"out.exe"};
        ASSERT_EQ(files, expected);
        uint64_t used = 0;
        for (const std::string &name : files) used += ReadFileBytes(folder + "/" + name).size();
        EXPECT_LE(used, capacity) << "more on the disk than it holds";
        bool programIsVolume = disk == 1 && kind == Volumes::Exe;
        set->volumes.push_back(
            ReadFileBytes(folder + "/" + (programIsVolume ? "out.exe" : volumeName)));
    }
    ASSERT_FALSE(set->volumes.empty()) << "no disk1/";
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/disk1/out.exe", &set->program, &error)) << error;
    set->walkStart = kind == Volumes::Zip ? 0 : set->program.header.firstLocal;
}

// The program's file on disk 1 is a finished self-extractor of a spanned set: flagged, its CRC
// over the stub and the customization block (from the section table on), its own PE checksum,
// its payload section ending with the file at a multiple of the file alignment, no end record to
// check; a ".ZIP" set's first volume starts with the spanning marker.
void ExpectSpannedProgram(const WrittenSet &set, Volumes kind, uint64_t capacity) {
    const FinishedFile &p = set.program;
    EXPECT_EQ(p.header.flags & (SfxSpanned | SfxExeVolumes),
              kind == Volumes::Zip ? SfxSpanned : SfxSpanned | SfxExeVolumes);
    EXPECT_EQ(p.header.endRecord, 0u);
    EXPECT_EQ(p.header.storedCrc,
              RangeCrc(p.bytes, p.pe.ntHeaders + 248, p.header.firstLocal, p.header.offset + 8));
    EXPECT_EQ(p.pe.checkSum, PeChecksum(p.bytes, p.pe)) << "the checksum of the program's file";
    std::string fields;
    EXPECT_TRUE(InflateExactly(p.bytes, p.header.customization,
                               p.header.firstLocal - p.header.customization, &fields))
        << "the customization block ends where the archive starts";
    const PeSection &payload = p.pe.sections.back();
    EXPECT_EQ(payload.name, "_tarvek_");
    EXPECT_EQ(payload.rawPointer + uint64_t(payload.rawSize), p.bytes.size());
    EXPECT_EQ(p.bytes.size() % p.pe.fileAlignment, 0u);
    if (kind == Volumes::Zip) {
        ASSERT_GE(set.volumes[0].size(), 4u);
        EXPECT_EQ(Read32(set.volumes[0], 0), SpanningMarker);
        EXPECT_LT(p.bytes.size() - p.header.firstLocal, p.pe.fileAlignment)
            << "the program's file holds no archive data";
    }
    EXPECT_LE(p.bytes.size(), capacity);
}

// The central directory and the end record lie on the last disk (where readers of split
// archives look for them), the end record numbering that disk and counting every entry there.
void ExpectDirectoryOnLastDisk(const WrittenSet &set, size_t entries) {
    const std::vector<uint8_t> &last = set.volumes.back();
    uint32_t lastDisk = uint32_t(set.volumes.size() - 1);
    size_t at = last.size() - 22;
    while (at > 0 &&
           !(Read32(last, at) == 0x06054b50u && at + 22 + Read16(last, at + 20) == last.size()))
        --at;
    ASSERT_EQ(Read32(last, at), 0x06054b50u) << "no end record on the last disk";
    EXPECT_EQ(Read16(last, at + 4), lastDisk) << "number of this disk";
    EXPECT_EQ(Read16(last, at + 6), lastDisk) << "disk where the central directory starts";
    EXPECT_EQ(Read16(last, at + 8), entries);
    EXPECT_EQ(Read16(last, at + 10), entries);
    EXPECT_EQ(Read32(last, at + 16) + Read32(last, at + 12), at) << "directory offset and size";
}

// Walks the set like the program and expects exactly `expected`, entries in `skip` without data.
void ExpectReadBack(const WrittenSet &set, std::vector<ZipFixtureEntry> expected,
                    const std::set<std::string> &skip = {}) {
    SpanWalk walk = WalkSpannedSet(set.volumes, set.walkStart, skip);
    ASSERT_EQ(walk.failure, "");
    for (ZipFixtureEntry &e : expected)
        if (skip.count(e.name)) e.data.clear();
    ExpectSameEntries(expected, walk.entries);
}

std::vector<ZipFixtureEntry> EntriesOf(const std::string &zipPath) {
    std::vector<ZipFixtureEntry> entries;
    std::string error;
    EXPECT_TRUE(ParseZip(ReadFileBytes(zipPath), &entries, &error)) << error;
    return entries;
}

// Size of the program's file on disk 1 of a ".ZIP" set with the tests' default options: the stub
// and its customization block, aligned.  Disks are sized from it.
uint64_t ProgramFileSize() {
    static uint64_t size = 0;
    if (size == 0) {
        std::string dir = FixtureTempDir("mksfx-span-probe");
        EXPECT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > x.txt && zip -q in.zip x.txt"),
                  0);
        EXPECT_EQ(BuildSpanned(dir, "in.zip", 1 << 30, Volumes::Zip).exitCode, 0);
        size = ReadFileBytes(dir + "/disk1/out.exe").size();
    }
    return size;
}

// A folder with a text that deflates well, noise larger than a disk (deflated first, then cut
// back and stored across volumes), an empty file and an empty folder.
void MakeSourceFolder(const std::string &dir) {
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) +
                       " && mkdir -p src/sub src/empty && seq 1 40000 > src/sub/n.txt"
                       " && head -c 300000 /dev/urandom > src/noise.bin && : > src/zero.txt"),
              0);
}

struct SourceCase {
    const char *name;
    const char *command; // makes in.zip from src/; empty: the folder src itself is the input
    uint64_t extra;      // disk capacity beyond the program's file
};

void PrintTo(const SourceCase &c, std::ostream *out) {
    *out << c.name;
}

class SpannedSourceTest : public ::testing::TestWithParam<std::tuple<SourceCase, Volumes>> {};

// Every kind of input, spread over several disks, reads back entry for entry.
TEST_P(SpannedSourceTest, ReadsBackLikeTheInput) {
    const SourceCase &c = std::get<0>(GetParam());
    Volumes kind = std::get<1>(GetParam());
    std::string dir = FixtureTempDir("mksfx-span");
    MakeSourceFolder(dir);
    std::vector<ZipFixtureEntry> expected;
    std::string source = "in.zip";
    if (*c.command) {
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + c.command), 0) << c.command;
        expected = EntriesOf(dir + "/in.zip");
    } else {
        // A folder is zipped the same way into a single file, which shows what to expect.
        source = "src";
        RunResult single = RunMksfx({"-o", "single.exe", "src"}, dir);
        ASSERT_EQ(single.exitCode, 0) << single.output;
        expected = EntriesOf(dir + "/single.exe");
    }
    uint64_t capacity = ProgramFileSize() + c.extra;
    RunResult run = BuildSpanned(dir, source, capacity, kind);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    WrittenSet set;
    ASSERT_NO_FATAL_FAILURE(ReadSet(dir, capacity, kind, &set));
    EXPECT_GE(set.volumes.size(), 3u) << "the case should cross several disks";
    ExpectSpannedProgram(set, kind, capacity);
    ExpectReadBack(set, expected);
    ExpectDirectoryOnLastDisk(set, expected.size());
}

const char PythonMixed[] = "/usr/bin/python3 -c \"import zipfile\n"
                           "z = zipfile.ZipFile('in.zip', 'w')\n"
                           "z.write('src/sub/n.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
                           "z.write('src/noise.bin', compress_type=zipfile.ZIP_STORED)\n"
                           "z.writestr(zipfile.ZipInfo('src/empty/'), b'')\n"
                           "i = zipfile.ZipInfo('commented.txt'); i.comment = b'entry comment'\n"
                           "z.writestr(i, b'x' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
                           "z.comment = b'archive comment'\n"
                           "z.close()\"";

INSTANTIATE_TEST_SUITE_P(
    Sources, SpannedSourceTest,
    ::testing::Combine(
        ::testing::Values(
            SourceCase{"Folder", "", 60000},
            SourceCase{"InfoZipEncryptedStreamed", "zip -qr -P secret - src | cat > in.zip", 50000},
            SourceCase{"SevenZipDeflate64", "7zz a -tzip -mm=Deflate64 -bso0 in.zip src", 50000},
            SourceCase{"PythonMixed", PythonMixed, 70000}),
        ::testing::Values(Volumes::Zip, Volumes::Exe)),
    [](const ::testing::TestParamInfo<std::tuple<SourceCase, Volumes>> &param) {
        return std::string(std::get<0>(param.param).name) + KindName(std::get<1>(param.param));
    });

// Small encrypted entries with data descriptors (and a folder and an empty file among them),
// then a stored file of about a disk, then small entries again: as the capacity grows byte by
// byte, the end of a disk passes every offset of several small records (the signature, the
// header, the name, the encryption header, the data, the descriptor, and exactly between
// records).  With ".ZIP" volumes disk 1's end moves through the first small records; with
// ".EXE" volumes disk 1 holds only the program (it may end only at its file alignment) and disk
// 2's end moves through the second.
class SpannedCutTest : public ::testing::TestWithParam<Volumes> {};

TEST_P(SpannedCutTest, EveryCutOfSmallRecordsReadsBack) {
    Volumes kind = GetParam();
    std::string dir = FixtureTempDir("mksfx-span-cut");
    uint64_t program = ProgramFileSize();
    std::string make = "cd " + ShellQuote(dir) +
                       " && mkdir a b && for i in 1 2 3 4 5 6; do seq 1 $((i * 3)) > a/$i.txt;"
                       " seq 1 $((i * 5)) > b/$i.txt; done && : > a/0.txt && mkdir a/f"
                       " && head -c " +
                       std::to_string(program - 900) +
                       " /dev/urandom > big.bin"
                       " && zip -q -r -P secret -n .bin - a big.bin b | cat > in.zip";
    ASSERT_EQ(RunShell(make), 0);
    std::vector<ZipFixtureEntry> expected = EntriesOf(dir + "/in.zip");
    for (uint64_t extra = 4; extra < 264; ++extra) {
        SCOPED_TRACE("disk capacity: program + " + std::to_string(extra));
        ASSERT_EQ(RunShell("rm -rf " + ShellQuote(dir) + "/disk*"), 0);
        RunResult run = BuildSpanned(dir, "in.zip", program + extra, kind);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        WrittenSet set;
        ASSERT_NO_FATAL_FAILURE(ReadSet(dir, program + extra, kind, &set));
        ASSERT_NO_FATAL_FAILURE(ExpectReadBack(set, expected));
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpannedCutTest, ::testing::Values(Volumes::Zip, Volumes::Exe),
                         [](const ::testing::TestParamInfo<Volumes> &param) {
                             return KindName(param.param);
                         });

// An entry whose data crosses two disk boundaries, passed over as the program passes an entry
// answered No, leaves the walk at the next record.
TEST(SpannedSkip, EntryOverTwoBoundariesIsPassed) {
    std::string dir = FixtureTempDir("mksfx-span-skip");
    MakeSourceFolder(dir);
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && zip -q -r -n .bin in.zip src"), 0);
    uint64_t capacity = ProgramFileSize() + 20000;
    ASSERT_EQ(BuildSpanned(dir, "in.zip", capacity, Volumes::Zip).exitCode, 0);
    WrittenSet set;
    ASSERT_NO_FATAL_FAILURE(ReadSet(dir, capacity, Volumes::Zip, &set));
    std::vector<ZipFixtureEntry> expected = EntriesOf(dir + "/in.zip");
    ExpectReadBack(set, expected, {"src/noise.bin"});
    SpanWalk walk = WalkSpannedSet(set.volumes, 0, {"src/noise.bin"});
    for (size_t i = 0; i + 1 < walk.entries.size(); ++i) {
        if (walk.entries[i].name != "src/noise.bin") continue;
        EXPECT_GE(walk.entryVolume[i + 1], walk.entryVolume[i] + 2)
            << "the skipped data should cross two boundaries";
    }
}

// Info-ZIP's zip joins the set (its volumes named as a split archive, the last one .zip) into
// the input's entries, and 7-Zip tests the split archive clean.
class SpannedPeerTest : public ::testing::TestWithParam<Volumes> {};

TEST_P(SpannedPeerTest, PeersReadTheSet) {
    std::string dir = FixtureTempDir("mksfx-span-peer");
    MakeSourceFolder(dir);
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && zip -qr in.zip src"), 0);
    uint64_t capacity = ProgramFileSize() + 60000;
    ASSERT_EQ(BuildSpanned(dir, "in.zip", capacity, GetParam()).exitCode, 0);
    WrittenSet set;
    ASSERT_NO_FATAL_FAILURE(ReadSet(dir, capacity, GetParam(), &set));
    ASSERT_GE(set.volumes.size(), 3u);
    for (size_t i = 0; i < set.volumes.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, i + 1 < set.volumes.size() ? "set.z%02zu" : "set.zip",
                      i + 1);
        ASSERT_TRUE(WriteFileBytes(dir + "/" + name, set.volumes[i]));
    }
    RunResult join = RunCommand("cd " + ShellQuote(dir) + " && zip -s 0 set.zip --out joined.zip");
    ASSERT_EQ(join.exitCode, 0) << join.output;
    ExpectSameEntries(EntriesOf(dir + "/in.zip"), EntriesOf(dir + "/joined.zip"));
    RunResult test = RunCommand("cd " + ShellQuote(dir) + " && 7zz t set.zip");
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_NE(test.output.find("Everything is Ok"), std::string::npos) << test.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpannedPeerTest, ::testing::Values(Volumes::Zip, Volumes::Exe),
                         [](const ::testing::TestParamInfo<Volumes> &param) {
                             return KindName(param.param);
                         });

struct SpanRefusal {
    const char *name;
    std::vector<std::string> options; // before -o out.exe in.zip
    int exitCode;
    std::string message;
};

void PrintTo(const SpanRefusal &c, std::ostream *out) {
    *out << c.name;
}

class SpanRefusalTest : public ::testing::TestWithParam<SpanRefusal> {};

// Bad --span values and disks too small for the program are refused before anything is
// written.
TEST_P(SpanRefusalTest, RefusedAndNothingWritten) {
    const SpanRefusal &c = GetParam();
    std::string dir = FixtureTempDir("mksfx-span-refuse");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && echo x > x.txt && zip -q in.zip x.txt"), 0);
    std::vector<std::string> before = ListFolder(dir);
    std::vector<std::string> args = c.options;
    for (std::string &arg : args)
        if (arg == "PROGRAM-1")
            arg = std::to_string(ProgramFileSize() - 1);
        else if (arg == "PROGRAM+3")
            arg = std::to_string(ProgramFileSize() + 3);
    args.insert(args.end(), {"-o", "out.exe", "in.zip"});
    RunResult run = RunMksfx(args, dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(ListFolder(dir), before) << "something was written";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SpanRefusalTest,
    ::testing::Values(
        SpanRefusal{"ExeVolumesAlone", {"--exe-volumes"}, 2, "--exe-volumes needs --span"},
        SpanRefusal{"NotANumber", {"--span", "1.44M"}, 2, "--span takes a number of bytes"},
        SpanRefusal{"Zero", {"--span", "0"}, 2, "--span takes a number of bytes, not '0'"},
        SpanRefusal{"Negative", {"--span", "-1"}, 2, "--span takes a number of bytes"},
        SpanRefusal{"OverTwoGibibytes",
                    {"--span", "2147483648"},
                    1,
                    "a disk of more than 2147483647 bytes"},
        SpanRefusal{"ProgramDoesNotFit",
                    {"--span", "PROGRAM-1", "--exe-volumes"},
                    1,
                    "disk 1 must hold the self-extractor"},
        SpanRefusal{"NoRoomForTheMarker",
                    {"--span", "PROGRAM+3"},
                    1,
                    "disk 1 must hold the self-extractor"}),
    [](const ::testing::TestParamInfo<SpanRefusal> &param) { return param.param.name; });

// A spanned build that is interrupted leaves no volume file behind, finished or temporary.
TEST(SpannedInterrupt, LeavesNoVolumeFiles) {
    std::string dir = FixtureTempDir("mksfx-span-interrupt");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) +
                       " && mkdir src && head -c 60000000 /dev/urandom > src/noise.bin"),
              0);
    std::string command = "cd " + ShellQuote(dir) + " && timeout -s TERM 0.5 " +
                          ShellQuote(MKSFX_BINARY) + " --stub " + ShellQuote(StubPath()) +
                          " --span " + std::to_string(ProgramFileSize() + 4096) + " -o out.exe src";
    EXPECT_EQ(RunCommand(command).exitCode, 124) << "the build ended before the signal";
    RunResult left = RunCommand("cd " + ShellQuote(dir) + " && find . -path './disk*' -type f");
    EXPECT_EQ(left.output, "") << "volume files left behind";
}

} // namespace
