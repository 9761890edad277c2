// Folders zipped by the builder: one entry per file and folder in name order, Deflate or stored
// by what is smaller, MS-DOS local times, no extra fields, and the 260-byte name limit.
#include <gtest/gtest.h>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// Central headers of a finished file with the fields the folder zipper sets.
struct CentralView {
    std::string name;
    uint32_t method, flags, extraLength, localExtraLength, size;
};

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
        v.extraLength = Read16(b, at + 30) + Read16(b, at + 32);
        v.localExtraLength = Read16(b, Read32(b, at + 42) + 28);
        views.push_back(v);
        at += 46 + nameLength + v.extraLength;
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
    std::string dir;
};

TEST_F(FolderTest, EntriesSortedWithFoldersMethodsAndNoExtraFields) {
    Make("mkdir -p src/b/deep/deeper src/empty src/a-b && seq 1 20000 > src/b/deep/deeper/n.txt"
         " && head -c 30000 /dev/urandom > src/noise.bin && : > src/zero.txt"
         " && echo x > src/a-b/x.txt && echo top > src/a.txt");
    RunResult run = RunMksfx({"-o", "out.exe", "src"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    FinishedFile file;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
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
        EXPECT_EQ(v.extraLength, 0u);
        EXPECT_EQ(v.localExtraLength, 0u);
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

TEST_F(FolderTest, EmptyFolderGivesEmptyArchive) {
    Make("mkdir src");
    ASSERT_EQ(RunMksfx({"-o", "out.exe", "src"}, dir).exitCode, 0);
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
// folder's entry name counts its trailing "/".
TEST_F(FolderTest, NamesUpTo260BytesAccepted) {
    const NameCase cases[] = {
        {"file of 260", std::string(200, 'a') + "/" + std::string(59, 'b'), true},
        {"file of 261", std::string(200, 'a') + "/" + std::string(60, 'b'), false},
        {"folder of 260", std::string(200, 'a') + "/" + std::string(58, 'c') + "/", true},
        {"folder of 261", std::string(200, 'a') + "/" + std::string(59, 'c') + "/", false},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        Make("rm -rf src out.exe && mkdir -p src/" + std::string(200, 'a'));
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

// A link to a file is zipped as the file; a link to a folder could loop and is refused, as is
// anything that is neither file nor folder.
TEST_F(FolderTest, LinksAndSpecialFiles) {
    Make("mkdir -p src/real && echo data > src/real/f && ln -s real/f src/link");
    ASSERT_EQ(RunMksfx({"-o", "out.exe", "src"}, dir).exitCode, 0);
    Make("unzip -p out.exe link | grep -qx data");

    Make("rm out.exe && ln -s real src/folderlink");
    RunResult run = RunMksfx({"-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("src/folderlink: a symbolic link to a folder"), std::string::npos)
        << run.output;

    Make("rm src/folderlink && mkfifo src/pipe");
    run = RunMksfx({"-o", "out.exe", "src"}, dir);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("src/pipe: neither a file nor a folder"), std::string::npos)
        << run.output;
    EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"src"});
}

} // namespace
