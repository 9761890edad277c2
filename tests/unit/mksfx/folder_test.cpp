// Folders zipped by the builder: one entry per file and folder in name order, Deflate or stored
// by what is smaller, MS-DOS local times and UTC times in extended-timestamp extra fields, the
// 260-byte name limit, and symbolic links.
#include <gtest/gtest.h>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Central headers of a finished file with the fields the folder zipper sets.
struct CentralView {
    std::string name;
    uint32_t method, flags, commentLength, size;
    std::string extra, localExtra; // the extra fields of the central and the local header
};

constexpr uint32_t TimestampExtraId = 0x5455;

// The modification time of an extended-timestamp extra field that holds only that, or -1.
long long TimestampOf(const std::string &extra) {
    std::vector<uint8_t> b(extra.begin(), extra.end());
    if (b.size() != 9 || Read16(b, 0) != TimestampExtraId || Read16(b, 2) != 5 || b[4] != 1)
        return -1;
    return int32_t(Read32(b, 5));
}

std::vector<CentralView> CentralHeaders(const std::vector<uint8_t> &b) {
    std::vector<CentralView> views;
    size_t end = b.size() - 22;
    while (Read32(b, end) != 0x06054b50u) --end;
    size_t at = Read32(b, end + 16);
    for (uint32_t i = 0; i < Read16(b, end + 10); ++i) {
        CentralView v;
        uint32_t nameLength = Read16(b, at + 28);
        v.name.assign(reinterpret_cast<const char *>(&b[at + 46]), nameLength);
        v.flags = Read16(b, at + 8);
        v.method = Read16(b, at + 10);
        v.size = Read32(b, at + 24);
        uint32_t extraLength = Read16(b, at + 30);
        v.commentLength = Read16(b, at + 32);
        v.extra.assign(reinterpret_cast<const char *>(&b[at + 46 + nameLength]), extraLength);
        size_t local = Read32(b, at + 42);
        v.localExtra.assign(reinterpret_cast<const char *>(&b[local + 30 + Read16(b, local + 26)]),
                            Read16(b, local + 28));
        views.push_back(v);
        at += 46 + nameLength + extraLength + v.commentLength;
    }
    return views;
}

class FolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = FixtureTempDir("mksfx-folder");
        ASSERT_FALSE(dir.empty());
    }
    void Make(const std::string &commands) {
        ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + commands), 0) << commands;
    }
    // Builds out.exe from the folder src and reads it (*file stays empty on a failure).
    void BuildFromSrc(FinishedFile *file) {
        RunResult run = RunMksfx({"-o", "out.exe", "src"}, dir);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        std::string error;
        ASSERT_TRUE(ReadFinished(dir + "/out.exe", file, &error)) << error;
    }
    std::string dir;
};

TEST_F(FolderTest, EntriesSortedWithFoldersMethodsAndTimestamps) {
    Make("mkdir -p src/b/deep/deeper src/empty src/a-b && seq 1 20000 > src/b/deep/deeper/n.txt"
         " && head -c 30000 /dev/urandom > src/noise.bin && : > src/zero.txt"
         " && echo x > src/a-b/x.txt && echo top > src/a.txt");
    FinishedFile file;
    ASSERT_NO_FATAL_FAILURE(BuildFromSrc(&file));
    std::string error;
    std::vector<ZipFixtureEntry> walked;
    ASSERT_TRUE(WalkLikeTheProgram(file, &walked, &error)) << error;

    std::vector<std::string> names;
    for (const auto &e : walked) names.push_back(e.name);
    std::vector<std::string> expected = {
        "a-b/",           "a-b/x.txt",           "a.txt",  "b/",        "b/deep/",
        "b/deep/deeper/", "b/deep/deeper/n.txt", "empty/", "noise.bin", "zero.txt"};
    EXPECT_EQ(names, expected) << "byte order of the full names";

    for (const CentralView &v : CentralHeaders(file.bytes)) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.commentLength, 0u);
        EXPECT_GT(TimestampOf(v.extra), 0) << "the only extra field is the UTC time";
        EXPECT_EQ(v.localExtra, v.extra);
        EXPECT_EQ(v.method, v.name == "b/deep/deeper/n.txt" ? 8u : 0u)
            << "Deflate only where it makes the data smaller";
        EXPECT_EQ(v.flags, v.method == 8 ? 2u : 0u) << "bit 1: Deflate at maximum compression";
        if (v.name.back() == '/') {
            EXPECT_EQ(v.size, 0u);
        }
    }
    EXPECT_EQ(file.header.totalSize, 30000u + 108894u + 2u + 4u);
    EXPECT_EQ(file.header.flags & 0x100, 0u);

    Make("unzip -q out.exe -d unpacked && diff -r src unpacked");
    RunResult test = RunCommand("cd " + ShellQuote(dir) + " && 7zz t -tzip out.exe");
    EXPECT_EQ(test.exitCode, 0) << test.output;
}

// Built in two time zones, the MS-DOS times differ by the zones' offset and the UTC times in the
// extra fields do not; files and folders alike.  Info-ZIP's unzip, which reads that field, then
// restores the source's times in any zone.
TEST_F(FolderTest, UtcTimesDoNotDependOnTheBuildersZone) {
    const long long when = 1614834368; // 2021-03-04 05:06:08 UTC; 06:06:08 in Berlin
    Make("mkdir -p src/d && echo a > src/d/f && touch -d @" + std::to_string(when) +
         " src/d/f src/d");
    for (const char *zone : {"UTC", "Europe/Berlin"}) {
        RunResult run =
            RunCommand("cd " + ShellQuote(dir) + " && TZ=" + zone + " " + ShellQuote(MKSFX_BINARY) +
                       " --stub " + ShellQuote(StubPath()) + " -o " + zone[0] + ".exe src");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    for (const char *exe : {"U.exe", "E.exe"}) {
        SCOPED_TRACE(exe);
        std::vector<CentralView> views = CentralHeaders(ReadFileBytes(dir + "/" + exe));
        ASSERT_EQ(views.size(), 2u);
        for (const CentralView &v : views) {
            EXPECT_EQ(TimestampOf(v.extra), when) << v.name;
            EXPECT_EQ(TimestampOf(v.localExtra), when) << v.name;
        }
        Make(std::string("rm -rf x && TZ=Asia/Tokyo unzip -q ") + exe +
             " -d x && test $(stat -c %Y x/d/f) = " + std::to_string(when) +
             " && test $(stat -c %Y x/d) = " + std::to_string(when));
    }
    FinishedFile utc, berlin;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/U.exe", &utc, &error)) << error;
    ASSERT_TRUE(ReadFinished(dir + "/E.exe", &berlin, &error)) << error;
    std::vector<ZipFixtureEntry> utcEntries, berlinEntries;
    ASSERT_TRUE(WalkLikeTheProgram(utc, &utcEntries, &error)) << error;
    ASSERT_TRUE(WalkLikeTheProgram(berlin, &berlinEntries, &error)) << error;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(utcEntries[i].time, uint16_t((5 << 11) | (6 << 5) | 4));
        EXPECT_EQ(berlinEntries[i].time, uint16_t((6 << 11) | (6 << 5) | 4));
    }
}

TEST_F(FolderTest, SameFolderGivesSameBytes) {
    Make("mkdir -p src/x && seq 1 5000 > src/x/n.txt && echo a > src/a");
    ASSERT_EQ(RunMksfx({"-o", "one.exe", "src"}, dir).exitCode, 0);
    ASSERT_EQ(RunMksfx({"-o", "two.exe", "src"}, dir).exitCode, 0);
    EXPECT_TRUE(ReadFileBytes(dir + "/one.exe") == ReadFileBytes(dir + "/two.exe"));
}

// Times are the local modification times in MS-DOS form; an odd second rounds up, so that an
// extracted file is never older than its source.
TEST_F(FolderTest, TimesAreMsDosLocalTime) {
    Make("mkdir -p src/d && echo a > src/even && echo b > src/odd"
         " && touch -d '2021-03-04 05:06:08' src/even src/d"
         " && touch -d '2021-12-31 23:59:59' src/odd");
    ASSERT_EQ(RunMksfx({"-o", "out.exe", "src"}, dir).exitCode, 0);
    FinishedFile file;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
    std::vector<ZipFixtureEntry> walked;
    ASSERT_TRUE(WalkLikeTheProgram(file, &walked, &error)) << error;
    ASSERT_EQ(walked.size(), 3u);
    uint16_t date = uint16_t(((2021 - 1980) << 9) | (3 << 5) | 4);
    uint16_t time = uint16_t((5 << 11) | (6 << 5) | 4);
    EXPECT_EQ(walked[0].name, "d/");
    EXPECT_EQ(walked[0].date, date);
    EXPECT_EQ(walked[0].time, time);
    EXPECT_EQ(walked[1].date, date);
    EXPECT_EQ(walked[1].time, time);
    EXPECT_EQ(walked[2].name, "odd");
    EXPECT_EQ(walked[2].date, uint16_t(((2022 - 1980) << 9) | (1 << 5) | 1));
    EXPECT_EQ(walked[2].time, 0);
}

// An empty folder is refused (refusal_test); tests of the program's side get one with
// --allow-empty.
TEST_F(FolderTest, EmptyFolderGivesEmptyArchiveWithAllowEmpty) {
    Make("mkdir src");
    ASSERT_EQ(RunMksfx({"--allow-empty", "-o", "out.exe", "src"}, dir).exitCode, 0);
    FinishedFile file;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
    EXPECT_EQ(file.header.firstLocal, file.header.endRecord);
    EXPECT_EQ(file.header.totalSize, 0u);
    std::vector<ZipFixtureEntry> walked;
    ASSERT_TRUE(WalkLikeTheProgram(file, &walked, &error)) << error;
    EXPECT_TRUE(walked.empty());
    // Info-ZIP and 7-Zip do not accept an empty archive behind a program at all; Python's
    // zipfile does, and finds no entries.
    RunResult test =
        RunCommand("cd " + ShellQuote(dir) + " && " + PythonPath +
                   " -c \"import zipfile; print(zipfile.ZipFile('out.exe').namelist())\"");
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_EQ(test.output, "[]\n");
}

struct NameCase {
    const char *what;
    std::string path; // made under src; a trailing "/" makes a folder
    bool accepted;
};

// File systems allow 255 bytes per name, so long entry names are made of two components.  A
// folder's entry name counts its trailing "/".  (The file f keeps the folder from being empty.)
TEST_F(FolderTest, NamesUpTo260BytesAccepted) {
    const NameCase cases[] = {
        {"file of 260", std::string(200, 'a') + "/" + std::string(59, 'b'), true},
        {"file of 261", std::string(200, 'a') + "/" + std::string(60, 'b'), false},
        {"folder of 260", std::string(200, 'a') + "/" + std::string(58, 'c') + "/", true},
        {"folder of 261", std::string(200, 'a') + "/" + std::string(59, 'c') + "/", false},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        Make("rm -rf src out.exe && mkdir -p src/" + std::string(200, 'a') + " && : > src/f");
        if (c.path.back() == '/')
            Make("mkdir src/" + c.path);
        else
            Make("echo x > src/" + c.path);
        RunResult run = RunMksfx({"-o", "out.exe", "src"}, dir);
        if (c.accepted) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find("entry name of 261 bytes; the self-extractor takes at most 260"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"src"});
    }
}

// Names from a folder are UTF-8 on this system: those that are not ASCII are marked so with flag
// bit 11, ASCII ones stay unmarked as before, and a name that is no UTF-8 (which no platform name
// stands for) is refused with its path.
TEST_F(FolderTest, NamesThatAreNotAsciiAreMarkedUtf8) {
    Make("mkdir -p 'src/\xd0\x9f\xd1\x80\xd0\xb8/empty' && seq 1 3000 > "
         "'src/\xd0\x9f\xd1\x80\xd0\xb8/"
         "\xe6\x97\xa5.txt' && echo x > src/plain.txt && echo y > 'src/\xf0\x9f\x93\xa6.bin'");
    FinishedFile file;
    ASSERT_NO_FATAL_FAILURE(BuildFromSrc(&file));
    std::vector<CentralView> views = CentralHeaders(file.bytes);
    ASSERT_EQ(views.size(), 5u);
    for (const CentralView &v : views) {
        SCOPED_TRACE(v.name);
        bool ascii = v.name == "plain.txt";
        EXPECT_EQ(v.flags & 0x800u, ascii ? 0u : 0x800u);
        EXPECT_EQ(v.flags & ~0x800u, v.method == 8 ? 2u : 0u) << "the other flags as before";
    }
    // 7-Zip reads the marked names as the Unicode names they are.
    Make("7zz x -tzip -y -bd -ounpacked out.exe > /dev/null && diff -r src unpacked");

    Make("rm -rf src out.exe && mkdir src && echo x > src/ok.txt && echo y > 'src/caf\xe9.txt'");
    RunResult run = RunMksfx({"-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("caf\xe9.txt: a name that is not UTF-8"), std::string::npos)
        << run.output;
    EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"src", "unpacked"}));
}

struct LinkCase {
    const char *name;
    const char *make;    // shell commands run in the test folder; src/real/f holds "data"
    bool follow;         // with --follow-links
    const char *message; // the refusal, or what the build packs as the file src/real/f
};

class LinkTest : public FolderTest, public ::testing::WithParamInterface<LinkCase> {};

// A symbolic link is packed only with --follow-links and only when it points inside the folder,
// and then as what it points to; anything else is refused with a message naming the link.
TEST_P(LinkTest, PackedAsTheTargetOnlyWhenAskedAndInside) {
    const LinkCase &c = GetParam();
    Make(std::string("mkdir -p src/real && echo data > src/real/f && echo out > outside.txt && ") +
         c.make);
    std::vector<std::string> args = {"-o", "out.exe", "src"};
    if (c.follow) args.insert(args.begin(), "--follow-links");
    std::vector<std::string> before = ListFolder(dir);
    RunResult run = RunMksfx(args, dir);
    if (std::string(c.message).find("mksfx: ") != 0) {
        ASSERT_EQ(run.exitCode, 0) << run.output;
        Make(std::string("unzip -q out.exe -d unpacked && test ! -L unpacked/link && grep -qx data "
                         "unpacked/") +
             c.message);
        return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(ListFolder(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkTest,
    ::testing::Values(
        LinkCase{"LinkRefusedWithoutTheOption", "ln -s real/f src/link", false,
                 "mksfx: src/link: a symbolic link (to real/f); pass --follow-links to pack what "
                 "it points to, or put a copy in its place"},
        LinkCase{"LinkToAFileInside", "ln -s real/f src/link", true, "link"},
        LinkCase{"FolderLinkInside", "ln -s real src/link", true, "link/f"},
        LinkCase{"FolderLinkRefusedWithoutTheOption", "ln -s real src/link", false,
                 "mksfx: src/link: a symbolic link (to real); pass --follow-links"},
        LinkCase{"AbsoluteLinkOutside", "ln -s /etc/hostname src/abs.txt", true,
                 "mksfx: src/abs.txt: a symbolic link to /etc/hostname, which lies outside the "
                 "folder; put a copy of it into the folder instead"},
        LinkCase{"RelativeLinkOutside", "ln -s ../../outside.txt src/real/up.txt", true,
                 "mksfx: src/real/up.txt: a symbolic link to ../../outside.txt, which lies "
                 "outside the folder"},
        LinkCase{"FolderLinkOutside", "ln -s /etc src/etc", true,
                 "mksfx: src/etc: a symbolic link to /etc, which lies outside the folder"},
        LinkCase{"BrokenLink", "ln -s nowhere src/broken", true,
                 "mksfx: src/broken: a symbolic link to nowhere, which does not exist; remove "
                 "it or make it point into the folder"},
        LinkCase{"LinkToAFolderAbove", "ln -s .. src/real/up", true,
                 "mksfx: src/real/up: a symbolic link to .., a folder that holds the link "
                 "itself; remove the link"},
        LinkCase{"LinkToItsOwnFolder", "ln -s . src/self", true,
                 "mksfx: src/self: a symbolic link to ., a folder that holds the link itself"},
        LinkCase{"Pipe", "mkfifo src/pipe", true, "mksfx: src/pipe: neither a file nor a folder"}),
    [](const ::testing::TestParamInfo<LinkCase> &param) { return param.param.name; });

} // namespace
