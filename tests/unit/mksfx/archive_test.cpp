// Zip files from peer tools and other projects, re-laid into finished files: every entry keeps
// its data byte for byte, the program's front-to-back walk finds real sizes and descriptors, and
// the peers test the finished file as a Zip archive.
#include <gtest/gtest.h>

#include "mksfx_runner.h"
#include "sfx_checks.h"

namespace {

// A folder with text, noise, an empty file and an empty folder, made once for all archive cases.
std::string SourceDir() {
    static std::string dir;
    if (dir.empty()) {
        dir = FixtureTempDir("mksfx-archive");
        std::string make = "cd " + ShellQuote(dir) +
                           " && mkdir -p src/sub/deeper src/empty && seq 1 40000 > src/sub/n.txt"
                           " && head -c 70000 /dev/urandom > src/noise.bin && : > src/zero.txt"
                           " && echo deep > src/sub/deeper/d.txt";
        EXPECT_EQ(RunShell(make), 0);
    }
    return dir;
}

// Builds `zip` (a path relative to `dir`) into out.exe with `options`; returns mksfx's result.
RunResult BuildFrom(const std::string &dir, const std::string &zip,
                    std::vector<std::string> options = {}) {
    options.insert(options.end(), {"-o", "out.exe", zip});
    return RunMksfx(options, dir);
}

// The checks every re-laid archive must pass: same entries and data as the input, read both
// from the finished file's central directory and by the program's walk; encryption flag set
// exactly when an entry is encrypted.
void ExpectFaithfulRelay(const std::string &zipPath, const std::string &exePath) {
    std::vector<ZipFixtureEntry> input, central, walked;
    std::string error;
    ASSERT_TRUE(ParseZip(ReadFileBytes(zipPath), &input, &error)) << error;
    FinishedFile file;
    ASSERT_TRUE(ReadFinished(exePath, &file, &error)) << error;
    ASSERT_TRUE(ParseZip(file.bytes, &central, &error)) << "central directory: " << error;
    ASSERT_TRUE(WalkLikeTheProgram(file, &walked, &error)) << error;
    ExpectSameEntries(input, central);
    ExpectSameEntries(input, walked);
    bool encrypted = false;
    uint64_t total = 0;
    for (const auto &e : input) {
        encrypted |= (e.flags & 1) != 0;
        total += e.uncompressedSize;
    }
    EXPECT_EQ((file.header.flags & 0x100) != 0, encrypted);
    EXPECT_EQ(file.header.totalSize, total);
}

// Info-ZIP's and 7-Zip's own tests of the finished file, which must be clean (no warnings about
// offsets or headers).
void ExpectPeersPass(const std::string &dir, const std::string &password = "none") {
    RunResult unzip =
        RunCommand("cd " + ShellQuote(dir) + " && unzip -t -P " + password + " out.exe");
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_EQ(unzip.output.find("warning"), std::string::npos) << unzip.output;
    RunResult sevenZip =
        RunCommand("cd " + ShellQuote(dir) + " && 7zz t -tzip -p" + password + " out.exe");
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
    EXPECT_NE(sevenZip.output.find("Everything is Ok"), std::string::npos) << sevenZip.output;
    EXPECT_EQ(sevenZip.output.find("WARNING"), std::string::npos) << sevenZip.output;
    EXPECT_EQ(RunCommand("cd " + ShellQuote(dir) + " && 7zz t out.exe").exitCode, 0);
}

struct PeerCase {
    const char *name;    // test name
    const char *command; // makes in.zip from src/ (run in the source folder)
    const char *password;
};

class PeerArchiveTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchiveTest, RelaidFaithfullyAndPeersPass) {
    const PeerCase &c = GetParam();
    std::string dir = FixtureTempDir("mksfx-peer");
    ASSERT_EQ(RunShell("cp -a " + ShellQuote(SourceDir() + "/src") + " " + ShellQuote(dir)), 0);
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && " + c.command), 0) << c.command;
    RunResult run = BuildFrom(dir, "in.zip");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectFaithfulRelay(dir + "/in.zip", dir + "/out.exe");
    ExpectPeersPass(dir, c.password);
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
// zipfile writing to a pipe cannot seek back, so it sets flag bit 3 and writes descriptors.
const char PythonStreamed[] =
    "/usr/bin/python3 -c \"import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
    "z.write('src/sub/n.txt'); z.write('src/noise.bin'); z.write('src/zero.txt')\n"
    "z.close()\" | cat > in.zip";

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerArchiveTest,
    ::testing::Values(
        PeerCase{"InfoZip", "zip -qr in.zip src", "none"},
        PeerCase{"InfoZipStored", "zip -qr0 in.zip src", "none"},
        PeerCase{"InfoZipStreamed", "zip -qr - src | cat > in.zip", "none"},
        PeerCase{"InfoZipEncrypted", "zip -qr -P secret in.zip src", "secret"},
        PeerCase{"InfoZipEncryptedStreamed", "zip -qr -P secret - src | cat > in.zip", "secret"},
        PeerCase{"SevenZip", "7zz a -tzip -bso0 in.zip src", "none"},
        PeerCase{"SevenZipDeflate64", "7zz a -tzip -mm=Deflate64 -bso0 in.zip src", "none"},
        PeerCase{"PythonMixed", PythonMixed, "none"},
        PeerCase{"PythonStreamed", PythonStreamed, "none"}),
    [](const ::testing::TestParamInfo<PeerCase> &param) { return param.param.name; });

// The finished end record keeps the archive comment; the alignment padding follows it.
TEST(ArchiveComment, KeptInFrontOfThePadding) {
    std::string dir = FixtureTempDir("mksfx-comment");
    ASSERT_EQ(RunShell("cp -a " + ShellQuote(SourceDir() + "/src") + " " + ShellQuote(dir)), 0);
    ASSERT_EQ(RunShell(std::string("cd ") + ShellQuote(dir) + " && " + PythonMixed), 0);
    ASSERT_EQ(BuildFrom(dir, "in.zip").exitCode, 0);
    FinishedFile file;
    std::string error;
    ASSERT_TRUE(ReadFinished(dir + "/out.exe", &file, &error)) << error;
    size_t commentAt = file.header.endRecord + 22;
    std::string comment(file.bytes.begin() + long(commentAt), file.bytes.end());
    EXPECT_EQ(comment.substr(0, 15), "archive comment");
    EXPECT_EQ(comment.find_first_not_of('\0', 15), std::string::npos) << "padding is NUL bytes";
}

// An archive behind other data (its stored offsets counting from its own start) and a finished
// self-extractor given as input again are both re-laid with correct absolute offsets.
TEST(ShiftedArchive, ReLaidWithAbsoluteOffsets) {
    std::string dir = FixtureTempDir("mksfx-shifted");
    ASSERT_EQ(RunShell("cp -a " + ShellQuote(SourceDir() + "/src") + " " + ShellQuote(dir)), 0);
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) +
                       " && zip -qr plain.zip src && (head -c 1234 /dev/urandom; cat plain.zip) > "
                       "in.zip"),
              0);
    RunResult run = BuildFrom(dir, "in.zip");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectFaithfulRelay(dir + "/plain.zip", dir + "/out.exe");
    ExpectPeersPass(dir);

    ASSERT_EQ(RunShell("cd " + ShellQuote(dir) + " && mv out.exe first.exe"), 0);
    run = BuildFrom(dir, "first.exe", {"--auto"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectFaithfulRelay(dir + "/plain.zip", dir + "/out.exe");
    ExpectPeersPass(dir);
}

struct OutsideCase {
    const char *file;
    const char *password;          // what the peers are given; "none" where it is not published
    const char *refused = nullptr; // the refusal of an archive whose names the program refuses
};

class OutsideArchiveTest : public ::testing::TestWithParam<OutsideCase> {};

// Archives from other projects' test suites.  The peers must judge the finished file as they
// judge the input (PPMd and wrong passwords make some of them fail either way).
TEST_P(OutsideArchiveTest, RelaidFaithfullyAndJudgedLikeTheInput) {
    const OutsideCase &c = GetParam();
    std::string dir = FixtureTempDir("mksfx-outside");
    std::string input = OutsideArchive(c.file);
    if (input.empty()) GTEST_SKIP() << "no archives from other projects";
    ASSERT_EQ(RunShell("cp " + ShellQuote(input) + " " + ShellQuote(dir + "/in.zip")), 0);
    RunResult run = BuildFrom(dir, "in.zip");
    if (c.refused) {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.refused), std::string::npos) << run.output;
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectFaithfulRelay(dir + "/in.zip", dir + "/out.exe");
    std::string in = ShellQuote(dir + "/in.zip"), out = ShellQuote(dir + "/out.exe");
    std::string p = c.password;
    EXPECT_EQ(RunCommand("7zz t -tzip -p" + p + " " + out).exitCode,
              RunCommand("7zz t -tzip -p" + p + " " + in).exitCode);
    EXPECT_EQ(RunCommand("unzip -t -P " + p + " " + out).exitCode,
              RunCommand("unzip -t -P " + p + " " + in).exitCode);
    // The builder's own check decodes every entry with the program's decoders (encrypted ones
    // where the password is published).
    RunResult check = RunCommand(ShellQuote(MKSFX_BINARY) + " --check " + out +
                                 (p == "none" ? "" : " --password " + p));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output.find("DAMAGED"), std::string::npos) << check.output;
}

INSTANTIATE_TEST_SUITE_P(
    Outside, OutsideArchiveTest,
    ::testing::Values(OutsideCase{"commons-COMPRESS-380-deflate64-dd.zip", "none"},
                      OutsideCase{"commons-COMPRESS-380-deflate64.zip", "none"},
                      OutsideCase{"commons-COMPRESS-380-readbeyondmemory.zip", "none"},
                      OutsideCase{"commons-lorem-ipsum-deflate64.zip", "none"},
                      OutsideCase{"commons-password-encrypted.zip", "none"},
                      OutsideCase{"dotnet-WindowsInvalid_FromUnix.zip", "none"},
                      OutsideCase{"dotnet-WindowsInvalid_FromWindows.zip", "none"},
                      OutsideCase{"dotnet-backslashes_FromUnix.zip", "none"},
                      OutsideCase{"dotnet-backslashes_FromWindows.zip", "none"},
                      OutsideCase{"dotnet-dataDescriptor.zip", "none"},
                      OutsideCase{"dotnet-deflate64.zip", "none"},
                      OutsideCase{"dotnet-encrypted_entries_weak.zip", "none"},
                      // Names that leave the target folder: the user would get none of them.
                      OutsideCase{"dotnet-nameRooted.zip", "none",
                                  "'../ka.txt' is a name that the self-extractor refuses"},
                      OutsideCase{"infozip-testmake.zip", "none"},
                      OutsideCase{"infozip-testmake_ppmd.zip", "none"},
                      OutsideCase{"libarchive-ppmd8.zipx", "none"},
                      OutsideCase{"libarchive-ppmd8_multi.zipx", "none"},
                      OutsideCase{"libarchive-traditional_encryption_data.zip", "12345678"},
                      OutsideCase{"libarchive-length_at_end.zip", "none"},
                      OutsideCase{"libzip-encrypt-foo.zip", "foo"},
                      OutsideCase{"libzip-encrypt-1234.zip", "1234"},
                      OutsideCase{"sharpcompress-Zip.ppmd.zip", "none"},
                      OutsideCase{"sharpcompress-Zip.ppmd.dd.zip", "none"},
                      OutsideCase{"sharpcompress-Zip.deflate64.zip", "none"},
                      OutsideCase{"sharpcompress-Zip.none.datadescriptors.zip", "none"},
                      OutsideCase{"sharpcompress-Zip.Evil.zip", "none",
                                  "\\Temp\\evil.txt' is a name that the self-extractor refuses"}),
    [](const ::testing::TestParamInfo<OutsideCase> &param) {
        std::string name;
        for (const char *p = param.param.file; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// AES entries (method 99) are refused unless asked for; with --allow-any-method they are laid
// out like any other, and their flag bit 0 marks the archive as encrypted.
TEST(OutsideArchive, AesEntriesNeedAllowAnyMethod) {
    std::string dir = FixtureTempDir("mksfx-aes");
    std::string input = OutsideArchive("sharpcompress-Zip.none.encrypted.zip");
    if (input.empty()) GTEST_SKIP() << "no archives from other projects";
    ASSERT_EQ(RunShell("cp " + ShellQuote(input) + " " + ShellQuote(dir + "/in.zip")), 0);
    RunResult refused = BuildFrom(dir, "in.zip");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("in.zip: entry 'first.txt': compression method 99"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"in.zip"});

    RunResult run = BuildFrom(dir, "in.zip", {"--allow-any-method"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectFaithfulRelay(dir + "/in.zip", dir + "/out.exe");
}

// The damaged archives of the collection have no central directory to take sizes from: they are
// refused, and nothing is written.
TEST(OutsideArchive, DamagedOnesAreRefused) {
    for (const char *name : {"libarchive-malformed1.zip", "libarchive-ppmd8_crash_1.zipx",
                             "libarchive-ppmd8_crash_2.zipx"}) {
        SCOPED_TRACE(name);
        std::string dir = FixtureTempDir("mksfx-damaged");
        std::string input = OutsideArchive(name);
        if (input.empty()) GTEST_SKIP() << "no archives from other projects";
        ASSERT_EQ(RunShell("cp " + ShellQuote(input) + " " + ShellQuote(dir + "/in.zip")), 0);
        RunResult run = BuildFrom(dir, "in.zip");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find("mksfx: in.zip: no end-of-central-directory record"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(ListFolder(dir), std::vector<std::string>{"in.zip"});
    }
}

} // namespace
